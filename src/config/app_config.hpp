#pragma once
// The deployment configuration: the game profile, the server's addresses and the public
// endpoints. Built once at start-up (built in, or "launcher.config.json" replacing it whole),
// checked, and never changed afterwards.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/launcher_error.hpp"
#include "json/json.hpp"

namespace kyv::config {

struct EndpointConfig {
  std::string mojang_version_manifest;
  std::string mojang_resources_base;
  std::string neo_forge_maven_base;
  std::string adoptium_api_base;
  std::string microsoft_device_code;
  std::string microsoft_token;
  std::string xbox_user_authenticate;
  std::string xsts_authorize;
  std::string minecraft_login;
  std::string minecraft_profile;

  friend bool operator==(const EndpointConfig&, const EndpointConfig&) = default;
};

struct UiConfig {
  std::string default_scene_quality;
  std::string default_motion;
  std::uint32_t max_scene_fps = 0;

  friend bool operator==(const UiConfig&, const UiConfig&) = default;
};

struct AppConfig {
  std::string profile_name;
  std::string minecraft_version;
  std::string loader;
  std::string loader_version;
  // SHA-256 of that version's installer jar: the only one the launcher runs. None: the loader
  // cannot be installed.
  std::optional<std::string> loader_installer_sha256;
  std::string server_address;
  std::optional<std::string> manifest_url;
  std::optional<std::string> news_url;
  std::string site_url;
  std::optional<std::string> discord_url;
  std::string registration_url;
  std::string auth_api_url;
  std::uint32_t java_major_version = 0;
  std::optional<std::string> microsoft_client_id;
  std::string update_channel;
  EndpointConfig endpoints;
  UiConfig ui;

  friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

inline auto describe(json::tag<EndpointConfig>) {
  using namespace json;
  using E = EndpointConfig;
  return record<E>(
      "EndpointConfig", required("mojangVersionManifest", &E::mojang_version_manifest),
      required("mojangResourcesBase", &E::mojang_resources_base),
      required("neoForgeMavenBase", &E::neo_forge_maven_base), required("adoptiumApiBase", &E::adoptium_api_base),
      required("microsoftDeviceCode", &E::microsoft_device_code), required("microsoftToken", &E::microsoft_token),
      required("xboxUserAuthenticate", &E::xbox_user_authenticate), required("xstsAuthorize", &E::xsts_authorize),
      required("minecraftLogin", &E::minecraft_login), required("minecraftProfile", &E::minecraft_profile));
}

inline auto describe(json::tag<UiConfig>) {
  using namespace json;
  return record<UiConfig>("UiConfig", required("defaultSceneQuality", &UiConfig::default_scene_quality),
                          required("defaultMotion", &UiConfig::default_motion),
                          required("maxSceneFps", &UiConfig::max_scene_fps));
}

inline auto describe(json::tag<AppConfig>) {
  using namespace json;
  using A = AppConfig;
  return record<A>(
      "AppConfig", required("profileName", &A::profile_name), required("minecraftVersion", &A::minecraft_version),
      required("loader", &A::loader), required("loaderVersion", &A::loader_version),
      optional("loaderInstallerSha256", &A::loader_installer_sha256), required("serverAddress", &A::server_address),
      optional("manifestUrl", &A::manifest_url), optional("newsUrl", &A::news_url), required("siteUrl", &A::site_url),
      optional("discordUrl", &A::discord_url), required("registrationUrl", &A::registration_url),
      required("authApiUrl", &A::auth_api_url), required("javaMajorVersion", &A::java_major_version),
      optional("microsoftClientId", &A::microsoft_client_id), required("updateChannel", &A::update_channel),
      required("endpoints", &A::endpoints), required("ui", &A::ui));
}

// Name of the file in the data folder that replaces the built-in configuration.
inline constexpr std::string_view kConfigFileName = "launcher.config.json";

// The configuration built into the program (two-space indented, ending with a line feed), made
// from this build's deployment values.
[[nodiscard]] const std::string& builtin_config_text();

// Reads a configuration text by the strict reading rules.
[[nodiscard]] std::expected<AppConfig, error::JsonError> parse_app_config(std::string_view text);

// Accepts only the supported game profile, https addresses for the site, registration page, account
// API, version manifest and mod-loader repository, and an installer digest of 64 hex digits when
// one is given (INVALID_CONFIG_CHECKSUM).
[[nodiscard]] Result<void> validate_app_config(const AppConfig& config);

// INVALID_CONFIG_URL with the URL parser's description of `parser_error`.
[[nodiscard]] LauncherError invalid_config_url(std::string_view parser_error);

// The configuration of this start: "launcher.config.json" in the data folder when its metadata
// can be read (a bad file stops start-up, never falling back), else the built-in one; checked.
[[nodiscard]] Result<AppConfig> load_app_config(const std::filesystem::path& data_folder);

}  // namespace kyv::config
