# Debian's usual hardening (what dpkg-buildflags gives with hardening=+all) for what a player runs:
# the program and the project's libraries in a release flavour. The program parses downloaded ZIP,
# TOML and JSON. Sanitizer and fuzz builds instrument instead, and test code is left as it is.
# tests/package/check-package.sh checks the packaged program for it.
if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$" AND NOT KYV_SANITIZE AND NOT KYV_FUZZ)
  set(kyv_hardening_default ON)
else()
  set(kyv_hardening_default OFF)
endif()
option(KYV_HARDENING "Build the program and its libraries with Debian's hardening flags" ${kyv_hardening_default})

# Call once every library and the program exist.
function(kyv_harden_program program)
  if(NOT KYV_HARDENING)
    return()
  endif()
  get_property(targets DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if((target MATCHES "^kyv_" AND type STREQUAL "STATIC_LIBRARY") OR target STREQUAL program)
      # -U first: a compiler that defines its own level would otherwise warn of a redefinition.
      target_compile_options(${target} PRIVATE -fstack-protector-strong -fstack-clash-protection -fcf-protection
                                               -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
      set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE ON)
    endif()
  endforeach()
  target_link_options(${program} PRIVATE -pie -Wl,-z,relro -Wl,-z,now)
endfunction()
