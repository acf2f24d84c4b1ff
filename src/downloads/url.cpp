/*
 * Builds addresses with curl's URL handle. Each function parses its first address into a fresh
 * handle, changes it, and reads the whole address back. Any step curl rejects gives nothing, never
 * a partial address.
 */
#include "downloads/url.hpp"

#include <curl/curl.h>

#include <memory>

namespace kyv::downloads {
namespace {

// Frees the handle on every return, the early ones included.
struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

}  // namespace

std::optional<std::string> resolve_url(std::string_view base, std::string_view reference) {
  const std::unique_ptr<CURLU, UrlFree> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(base).c_str(), 0) != CURLUE_OK) return std::nullopt;
  // With a base already set, curl resolves a relative reference against it.
  if (curl_url_set(u.get(), CURLUPART_URL, std::string(reference).c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* text = nullptr;
  // curl allocates this text, so it is copied into a std::string and then released with curl_free.
  if (curl_url_get(u.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

std::optional<std::string> append_query_parameter(std::string_view url, std::string_view name, std::string_view value) {
  const std::unique_ptr<CURLU, UrlFree> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return std::nullopt;
  // curl encodes everything but the first "=", so a name holding one would shift the split.
  if (name.find('=') != std::string_view::npos) return std::nullopt;
  const std::string pair = std::string(name) + "=" + std::string(value);
  if (curl_url_set(u.get(), CURLUPART_QUERY, pair.c_str(), CURLU_APPENDQUERY | CURLU_URLENCODE) != CURLUE_OK) {
    return std::nullopt;
  }
  char* text = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace kyv::downloads
