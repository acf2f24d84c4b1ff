#pragma once
// The check every outgoing address passes before the launcher contacts it.
#include <cstdint>
#include <string>
#include <string_view>

#include "error/launcher_error.hpp"
#include "security/host_lists.hpp"

namespace kyv::security {

// An address as libcurl will fetch it.
struct ParsedUrl {
  std::string scheme;          // always "https"
  std::string host;            // lower-case ASCII name, IPv4 text or bracketed IPv6 text
  std::uint16_t port = 443;    // the port that will be connected to
  std::string path_and_query;  // "/path" or "/path?query", as it will be requested
  std::string text;            // the whole normalised address: hand this to the fetcher
  bool has_userinfo = false;   // a user name or password was given (a browser must never open such an address)

  friend bool operator==(const ParsedUrl&, const ParsedUrl&) = default;
};

// Accepts an https address whose host is an entry of `allowed_hosts` or a subdomain of one
// (any host when the list is empty). Parsed by libcurl's own URL parser, so the host checked is
// the host the fetch connects to. Errors: INVALID_URL, INSECURE_URL, HOST_NOT_ALLOWED.
[[nodiscard]] Result<ParsedUrl> validate_https(std::string_view url, HostList allowed_hosts);

}  // namespace kyv::security
