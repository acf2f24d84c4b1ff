#include "security/https_url.hpp"

#include <charconv>
#include <expected>
#include <memory>
#include <optional>

#include <curl/curl.h>
#include <fmt/format.h>

#include "common/ascii.hpp"
#include "error/error_codes.hpp"

namespace kyv::security {
namespace {

struct CurlUrlFree {
  void operator()(CURLU* handle) const noexcept { curl_url_cleanup(handle); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlFree>;

struct CurlTextFree {
  void operator()(char* text) const noexcept { curl_free(text); }
};

// One part of a parsed address; none when libcurl says the part is absent (or on any failure).
std::optional<std::string> get_part(CURLU* handle, CURLUPart part, unsigned flags) {
  char* raw = nullptr;
  if (curl_url_get(handle, part, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
  std::unique_ptr<char, CurlTextFree> owned(raw);
  return std::string(raw);
}

LauncherError invalid_url(std::string_view detail) { return listed_error("INVALID_URL").with_detail_str(detail); }

// A browser and libcurl disagree about these, so an address holding one is refused whatever the
// host list: a backslash ends the authority for a browser but not for libcurl
// ("https://evil.com\\@minecraft.net/"), and a browser silently drops control characters that
// libcurl refuses or keeps. A blank in the path, query or fragment is taken and encoded, as a
// browser does; anywhere else (around the address, in the scheme or the authority) it is refused.
// Answers the text to parse, or why it is refused.
std::expected<std::string, std::string_view> unambiguous_text(std::string_view url) {
  std::size_t authority_end = 0;
  if (auto scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
    authority_end = url.find_first_of("/?#", scheme_end + 3);
    if (authority_end == std::string_view::npos) authority_end = url.size();
  }
  std::string out;
  out.reserve(url.size());
  for (std::size_t i = 0; i < url.size(); ++i) {
    const char c = url[i];
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') return std::unexpected("backslash in the address");
    if (byte < 0x20 || byte == 0x7f) return std::unexpected("blank or control character in the address");
    if (c == ' ') {
      if (authority_end == 0 || i < authority_end || i + 1 == url.size()) {
        return std::unexpected("blank or control character in the address");
      }
      out += "%20";
      continue;
    }
    out += c;
  }
  return out;
}

// A host name libcurl reports after percent-decoding, lower-cased. Only plain ASCII DNS names
// and IP addresses pass: libcurl hands a non-ASCII name to IDN conversion at connect time, which
// maps look-alike characters in ways no byte comparison can follow.
bool plain_host(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2)) {
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.';
      if (!ok) return false;
    }
    return true;
  }
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool has_empty_label(std::string_view host) {
  return host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos;
}

bool host_allowed(std::string_view host, HostList allowed_hosts) {
  if (allowed_hosts.empty()) return true;
  // "evil.com..minecraft.net" or ".minecraft.net" end in an entry but name no real host.
  if (has_empty_label(host)) return false;
  for (std::string_view entry : allowed_hosts) {
    if (host == entry) return true;
    if (host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

// Lower-cases the host libcurl reports (after percent-decoding) and writes it back, so the text
// handed on names the checked host literally. libcurl reads some written-back hosts differently
// again (a percent-encoded IPv4 shorthand "%31%32%37.1" decodes to "127.1", which the next parse
// reads as 127.0.0.1), so this repeats until a parse of the text gives the host it was made from.
// `handle` holds the parse of `parsed`. Answers the host, with `handle` holding that last parse;
// or why it failed.
std::expected<std::string, std::string> settle_host(CurlUrl& handle, std::string parsed) {
  for (int round = 0; round < 4; ++round) {
    auto raw_host = get_part(handle.get(), CURLUPART_HOST, 0);
    if (!raw_host) return std::unexpected(curl_url_strerror(CURLUE_NO_HOST));
    if (get_part(handle.get(), CURLUPART_ZONEID, 0)) return std::unexpected("IPv6 zone id in the address");
    std::string host = common::ascii_lower(*raw_host);
    if (!plain_host(host)) return std::unexpected(fmt::format("unsupported host name '{}'", *raw_host));
    if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_HOST, host.c_str(), 0); rc != CURLUE_OK) {
      return std::unexpected(curl_url_strerror(rc));
    }
    auto text = get_part(handle.get(), CURLUPART_URL, 0);
    if (!text) return std::unexpected(curl_url_strerror(CURLUE_MALFORMED_INPUT));
    // The text that was just parsed parses the same again: its host is the one read above. Most
    // addresses come back as given, so they are parsed once.
    if (*text == parsed && *raw_host == host) return host;
    CurlUrl again(curl_url());
    if (!again) return std::unexpected(curl_url_strerror(CURLUE_OUT_OF_MEMORY));
    if (CURLUcode rc = curl_url_set(again.get(), CURLUPART_URL, text->c_str(), CURLU_NON_SUPPORT_SCHEME);
        rc != CURLUE_OK) {
      return std::unexpected(curl_url_strerror(rc));
    }
    auto reread = get_part(again.get(), CURLUPART_HOST, 0);
    if (reread && *reread == host) return host;
    handle = std::move(again);
    parsed = std::move(*text);
  }
  return std::unexpected("the host does not settle");
}

}  // namespace

Result<ParsedUrl> validate_https(std::string_view url, HostList allowed_hosts) {
  auto input = unambiguous_text(url);
  if (!input) return fail(invalid_url(input.error()));

  CurlUrl handle(curl_url());
  if (!handle) return fail(invalid_url(curl_url_strerror(CURLUE_OUT_OF_MEMORY)));
  // Any scheme parses, so a wrong one is reported as such. A user name plays no part in the host
  // test: the host checked is the one libcurl splits off and connects to.
  if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, input->c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK) {
    return fail(invalid_url(curl_url_strerror(rc)));
  }

  std::string scheme = get_part(handle.get(), CURLUPART_SCHEME, 0).value_or("");
  scheme = common::ascii_lower(scheme);
  if (scheme != "https") {
    return fail(listed_error("INSECURE_URL").with_detail_str(url));
  }

  auto settled = settle_host(handle, *input);
  if (!settled) return fail(invalid_url(settled.error()));
  std::string host = std::move(*settled);

  if (!host_allowed(host, allowed_hosts)) {
    return fail(listed_error("HOST_NOT_ALLOWED")
                    .with_detail_str(host)
                    .with_recommendation(fmt::format("Используйте официальный источник или {}.", SERVER_HOSTS[0])));
  }

  ParsedUrl parsed;
  parsed.has_userinfo = get_part(handle.get(), CURLUPART_USER, 0).has_value() ||
                        get_part(handle.get(), CURLUPART_PASSWORD, 0).has_value() ||
                        get_part(handle.get(), CURLUPART_OPTIONS, 0).has_value();
  parsed.scheme = std::move(scheme);
  parsed.host = std::move(host);
  const std::string port = get_part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("443");
  if (auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), parsed.port);
      ec != std::errc{} || end != port.data() + port.size()) {
    return fail(invalid_url(curl_url_strerror(CURLUE_BAD_PORT_NUMBER)));
  }
  parsed.path_and_query = get_part(handle.get(), CURLUPART_PATH, 0).value_or("/");
  if (auto query = get_part(handle.get(), CURLUPART_QUERY, 0)) parsed.path_and_query += "?" + *query;
  auto text = get_part(handle.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
  if (!text) return fail(invalid_url(curl_url_strerror(CURLUE_MALFORMED_INPUT)));
  parsed.text = std::move(*text);
  return parsed;
}

}  // namespace kyv::security
