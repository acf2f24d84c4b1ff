#include "downloads/url.hpp"

#include <curl/curl.h>

#include <charconv>
#include <memory>

namespace kyv::downloads {
namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;

std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags) {
  char* text = nullptr;
  if (curl_url_get(u, which, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

void lower_ascii(std::string& s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

std::optional<UrlParts> read_parts(CURLU* u) {
  auto url = part(u, CURLUPART_URL, 0);
  auto scheme = part(u, CURLUPART_SCHEME, 0);
  auto host = part(u, CURLUPART_HOST, 0);
  auto port = part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!url || !scheme || !host) return std::nullopt;
  UrlParts out{std::move(*url), std::move(*scheme), std::move(*host), 0};
  lower_ascii(out.scheme);
  lower_ascii(out.host);
  if (port) std::from_chars(port->data(), port->data() + port->size(), out.port);
  return out;
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view url) {
  UrlHandle u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return std::nullopt;
  return read_parts(u.get());
}

std::optional<UrlParts> resolve_url(std::string_view base, std::string_view reference) {
  UrlHandle u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(base).c_str(), 0) != CURLUE_OK) return std::nullopt;
  // With a base already set, curl resolves a relative reference against it.
  if (curl_url_set(u.get(), CURLUPART_URL, std::string(reference).c_str(), 0) != CURLUE_OK) return std::nullopt;
  return read_parts(u.get());
}

}  // namespace kyv::downloads
