#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "kyv/deployment.hpp"

namespace kyv::config {
namespace {

// A deployment value as a JSON string.
std::string json_string(std::string_view value) { return nlohmann::json(std::string(value)).dump(); }

std::string make_builtin_text() {
  const std::string web = fmt::format("https://{}", deployment::server_web_host);
  // Doubled braces are literal braces for fmt, while the single-braced names are filled from the
  // arguments below. An empty installer digest is written as JSON null, which reads as no digest
  // rather than failing the 64-hex check.
  return fmt::format(
      R"({{
  "profileName": "KYV TALMA",
  "minecraftVersion": "1.21.1",
  "loader": "neoforge",
  "loaderVersion": "21.1.238",
  "loaderInstallerSha256": {installer_sha256},
  "serverAddress": {server_address},
  "manifestUrl": {manifest_url},
  "newsUrl": {news_url},
  "siteUrl": {site_url},
  "discordUrl": null,
  "registrationUrl": {registration_url},
  "authApiUrl": {auth_api_url},
  "javaMajorVersion": 21,
  "microsoftClientId": {client_id},
  "updateChannel": "stable",
  "endpoints": {{
    "mojangVersionManifest": "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json",
    "mojangResourcesBase": "https://resources.download.minecraft.net",
    "neoForgeMavenBase": "https://maven.neoforged.net/releases/net/neoforged/neoforge",
    "adoptiumApiBase": "https://api.adoptium.net/v3",
    "microsoftDeviceCode": "https://login.live.com/oauth20_connect.srf",
    "microsoftToken": "https://login.live.com/oauth20_token.srf",
    "xboxUserAuthenticate": "https://user.auth.xboxlive.com/user/authenticate",
    "xstsAuthorize": "https://xsts.auth.xboxlive.com/xsts/authorize",
    "minecraftLogin": "https://api.minecraftservices.com/authentication/login_with_xbox",
    "minecraftProfile": "https://api.minecraftservices.com/minecraft/profile"
  }},
  "ui": {{
    "defaultSceneQuality": "high",
    "defaultMotion": "system",
    "maxSceneFps": 60
  }}
}}
)",
      fmt::arg("server_address", json_string(deployment::server_game_address)),
      fmt::arg("manifest_url", json_string(web + "/launcher/modpack.manifest.json")),
      fmt::arg("news_url", json_string(web + "/launcher/news.json")), fmt::arg("site_url", json_string(web)),
      fmt::arg("registration_url", json_string(web + "/register/")),
      fmt::arg("auth_api_url", json_string(web + "/api/v1")),
      fmt::arg("client_id", json_string(deployment::microsoft_client_id)),
      fmt::arg("installer_sha256", deployment::neoforge_installer_sha256.empty()
                                       ? std::string("null")
                                       : json_string(deployment::neoforge_installer_sha256)));
}

}  // namespace

const std::string& builtin_config_text() {
  // A function-local static: built on the first call, once even when calls race (C++ guarantees a
  // single initialisation), and the same reference on every later call.
  static const std::string text = make_builtin_text();
  return text;
}

}  // namespace kyv::config
