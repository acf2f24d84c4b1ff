# Values of the deployment, not of the code: one place feeds the built-in configuration,
# the server host list and the built-in modpack manifest.
set(KYV_SERVER_WEB_HOST "kyv-talma.example" CACHE STRING "The server's web host (site, account API, manifest)")
set(KYV_SERVER_GAME_ADDRESS "play.kyv-talma.example:25555" CACHE STRING "The game server's host and port")
set(KYV_MICROSOFT_CLIENT_ID "00000000-0000-0000-0000-000000000000" CACHE STRING "Microsoft application (client) id")
# The mod loader's installer runs as the player: only the jar of this digest is run. Empty: none is
# built in, and the loader is installed only once "launcher.config.json" names it.
set(KYV_NEOFORGE_INSTALLER_SHA256 "" CACHE STRING
    "SHA-256 (64 hex digits) of the mod loader's installer jar of the built-in loader version")
set(KYV_APP_IDENTIFIER "example.kyv-talma.launcher" CACHE STRING "Reverse-domain application identifier")

configure_file(${CMAKE_SOURCE_DIR}/cmake/deployment.hpp.in ${CMAKE_BINARY_DIR}/generated/kyv/deployment.hpp @ONLY)
add_library(kyv_deployment INTERFACE)
target_include_directories(kyv_deployment INTERFACE ${CMAKE_BINARY_DIR}/generated)
