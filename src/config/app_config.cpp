/*
 * Reads and checks the deployment configuration. The built-in text is always parsed first, a
 * launcher.config.json found in the data folder then replaces it, and whichever configuration is
 * chosen passes validate_app_config before it is returned. URL failures from the shared https
 * check are renamed to the configuration's own error codes.
 */
#include "config/app_config.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/ascii.hpp"
#include "common/files.hpp"
#include "error/error_codes.hpp"
#include "security/https_url.hpp"

namespace kyv::config {
namespace {

// The same check every download passes (curl's own parser, https only), with the
// configuration's own error codes.
Result<void> check_https_url(const std::string& url) {
  // Called with no extra options. INSECURE_URL keeps the URL itself as detail, while any other
  // failure carries the checker's detail, or empty text when it gives none.
  auto parsed = security::validate_https(url, {});
  if (parsed) return {};
  if (parsed.error().code == "INSECURE_URL") {
    return fail(listed_error("INSECURE_CONFIG_URL").with_detail_str(url));
  }
  return fail(invalid_config_url(parsed.error().detail.value_or("")));
}

}  // namespace

std::expected<AppConfig, error::JsonError> parse_app_config(std::string_view text) {
  return json::read<AppConfig>(text);
}

LauncherError invalid_config_url(std::string_view parser_error) {
  return listed_error("INVALID_CONFIG_URL").with_detail_str(parser_error);
}

Result<void> validate_app_config(const AppConfig& config) {
  // The loader is compared without regard to ASCII case ("NeoForge" passes), but the version must
  // match exactly.
  if (config.minecraft_version != "1.21.1" || common::ascii_lower(config.loader) != "neoforge") {
    return fail(listed_error("UNSUPPORTED_PROFILE")
                    .with_detail_str(fmt::format("Minecraft {}, loader {}", config.minecraft_version, config.loader)));
  }
  // An absent digest passes; a present one must be exactly 64 hex digits, the length of a SHA-256
  // digest written in hex.
  if (const auto& pin = config.loader_installer_sha256;
      pin && (pin->size() != 64 || !std::all_of(pin->begin(), pin->end(), common::is_hex_digit))) {
    return fail(listed_error("INVALID_CONFIG_CHECKSUM").with_detail_str(*pin));
  }
  // Only these five are checked: the optional addresses and the other endpoints reach no check
  // here. The first failure is returned.
  for (const std::string* url : {&config.site_url, &config.registration_url, &config.auth_api_url,
                                 &config.endpoints.mojang_version_manifest, &config.endpoints.neo_forge_maven_base}) {
    if (auto checked = check_https_url(*url); !checked) return checked;
  }
  return {};
}

Result<AppConfig> load_app_config(const std::filesystem::path& data_folder) {
  // The built-in text is parsed even when a file will replace it, so a build whose deployment
  // values break it fails at every start.
  auto builtin = parse_app_config(builtin_config_text());
  if (!builtin) return fail(LauncherError::from(builtin.error()));

  AppConfig candidate = std::move(*builtin);
  const auto file = data_folder / kConfigFileName;
  std::error_code ec;
  // An error reading the file's metadata counts as no file, and the built-in configuration is
  // used.
  const auto status = std::filesystem::status(file, ec);
  if (!ec && std::filesystem::exists(status)) {
    auto text = common::read_text_file(file);
    if (!text) return fail(error::io_error("прочитать launcher.config.json", text.error()));
    auto parsed = parse_app_config(*text);
    if (!parsed) return fail(LauncherError::from(parsed.error()));
    // The file replaces the built-in configuration whole; nothing of the built-in one is merged
    // into it.
    candidate = std::move(*parsed);
  }
  // The built-in configuration is validated too when no file replaced it.
  if (auto checked = validate_app_config(candidate); !checked) return fail(std::move(checked.error()));
  return candidate;
}

}  // namespace kyv::config
