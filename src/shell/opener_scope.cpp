#include "shell/opener_scope.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <optional>

#include <fmt/format.h>

namespace kyv::shell {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

// The part's text; none when the address has no such part.
std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* raw = nullptr;
  if (curl_url_get(url, which, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  CurlText text(raw);
  return std::string(text.get());
}

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

std::vector<std::string> opener_hosts(std::string_view server_web_host) {
  return {ascii_lower(std::string(server_web_host)), std::string(kMicrosoftWebHost), std::string(kXboxWebHost)};
}

std::expected<std::string, std::string> opener_target(std::string_view url, std::span<const std::string> hosts) {
  const auto refuse = [url](std::string_view why) {
    return std::unexpected(fmt::format("not allowed to open {}: {}", url, why));
  };
  if (std::any_of(url.begin(), url.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f || c == '\\';
      })) {
    return refuse("blanks, control characters and backslashes are not accepted");
  }
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return refuse("out of memory");
  const std::string text(url);
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return refuse("not a valid address");
  if (ascii_lower(part(parsed.get(), CURLUPART_SCHEME).value_or("")) != "https") return refuse("only https is opened");
  if (part(parsed.get(), CURLUPART_USER) || part(parsed.get(), CURLUPART_PASSWORD) ||
      part(parsed.get(), CURLUPART_OPTIONS)) {
    return refuse("addresses with a user name or password are not opened");
  }
  if (const auto port = part(parsed.get(), CURLUPART_PORT); port && *port != "443") {
    return refuse("only the standard https port is opened");
  }
  const std::string host = ascii_lower(part(parsed.get(), CURLUPART_HOST).value_or(""));
  if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) return refuse("the host is not allowed");
  // The browser gets exactly the address that was checked, host as compared.
  if (curl_url_set(parsed.get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK) return refuse("not a valid address");
  auto normalized = part(parsed.get(), CURLUPART_URL);
  if (!normalized) return refuse("not a valid address");
  return *normalized;
}

}  // namespace kyv::shell
