#include "shell/opener_scope.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "security/host_lists.hpp"
#include "security/https_url.hpp"

namespace kyv::shell {

std::vector<std::string> opener_hosts(std::string_view server_web_host) {
  return {std::string(server_web_host), std::string(kMicrosoftWebHost), std::string(kXboxWebHost)};
}

std::expected<std::string, std::string> opener_target(std::string_view url, std::span<const std::string> hosts) {
  const auto refuse = [url](std::string_view why) {
    return std::unexpected(fmt::format("not allowed to open {}: {}", url, why));
  };
  // The fetch check takes a raw blank in the path and encodes it; an address for the browser is
  // taken only as written, encoded.
  if (url.find(' ') != std::string_view::npos) return refuse("blank or control character in the address");
  // Any https host parses here; the opener then wants one of its hosts exactly, not a subdomain.
  auto parsed = security::validate_https(url, {});
  if (!parsed) {
    if (parsed.error().code == "INSECURE_URL") return refuse("only https is opened");
    return refuse(parsed.error().detail.value_or(parsed.error().message));
  }
  if (parsed->has_userinfo) return refuse("addresses with a user name or password are not opened");
  if (parsed->port != 443) return refuse("only the standard https port is opened");
  if (std::find(hosts.begin(), hosts.end(), parsed->host) == hosts.end()) return refuse("the host is not allowed");
  return parsed->text;
}

}  // namespace kyv::shell
