#include "config/app_config.hpp"

#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

#include "json/files.hpp"

namespace kyv::config {
namespace {

struct UrlHandleFree {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Parsed with curl's own URL parser, the one the download client fetches with. Any scheme is
// parsed, so a foreign one is reported as insecure rather than as unreadable.
Result<void> check_https_url(const std::string& url) {
  std::unique_ptr<CURLU, UrlHandleFree> handle(curl_url());
  if (!handle) return fail(invalid_config_url(curl_url_strerror(CURLUE_OUT_OF_MEMORY)));
  if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK) {
    return fail(invalid_config_url(curl_url_strerror(rc)));
  }
  char* scheme = nullptr;
  if (CURLUcode rc = curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0); rc != CURLUE_OK) {
    return fail(invalid_config_url(curl_url_strerror(rc)));
  }
  const bool https = ascii_lower(scheme) == "https";
  curl_free(scheme);
  if (!https) {
    return fail(
        LauncherError::make("INSECURE_CONFIG_URL", "URL конфигурации должен использовать HTTPS").with_detail_str(url));
  }
  return {};
}

}  // namespace

std::expected<AppConfig, error::JsonError> parse_app_config(std::string_view text) {
  return json::read<AppConfig>(text);
}

LauncherError invalid_config_url(std::string_view parser_error) {
  return LauncherError::make("INVALID_CONFIG_URL", "Некорректный URL в конфигурации").with_detail_str(parser_error);
}

Result<void> validate_app_config(const AppConfig& config) {
  if (config.minecraft_version != "1.21.1" || ascii_lower(config.loader) != "neoforge") {
    return fail(
        LauncherError::make("UNSUPPORTED_PROFILE", "Конфигурация содержит неподдерживаемый игровой профиль")
            .with_detail_string(fmt::format("Minecraft {}, loader {}", config.minecraft_version, config.loader)));
  }
  for (const std::string* url : {&config.site_url, &config.registration_url, &config.auth_api_url,
                                 &config.endpoints.mojang_version_manifest, &config.endpoints.neo_forge_maven_base}) {
    if (auto checked = check_https_url(*url); !checked) return checked;
  }
  return {};
}

Result<AppConfig> load_app_config(const std::filesystem::path& data_folder) {
  auto builtin = parse_app_config(builtin_config_text());
  if (!builtin) return fail(LauncherError::from(builtin.error()));

  AppConfig candidate = std::move(*builtin);
  const auto file = data_folder / kConfigFileName;
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (!ec && std::filesystem::exists(status)) {
    auto text = json::read_text_file(file);
    if (!text) return fail(error::io_error("прочитать launcher.config.json", text.error()));
    auto parsed = parse_app_config(*text);
    if (!parsed) return fail(LauncherError::from(parsed.error()));
    candidate = std::move(*parsed);
  }
  if (auto checked = validate_app_config(candidate); !checked) return fail(std::move(checked.error()));
  return candidate;
}

}  // namespace kyv::config
