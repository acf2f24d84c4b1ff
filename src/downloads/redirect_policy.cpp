#include "downloads/redirect_policy.hpp"

#include "security/https_url.hpp"

namespace kyv::downloads {

bool redirect_allowed(std::string_view next, std::span<const std::string> visited, bool carries_body) {
  // The same test as any first address, with the ten domains as its host list.
  if (!security::validate_https(next, REDIRECT_DOMAINS)) return false;
  // A body must not be sent again, or turned into a request, to a host it was not meant for: the
  // redirect list spans services of several owners.
  if (carries_body && (visited.empty() || !same_origin(visited.front(), next))) return false;
  return visited.size() < kMaxRedirectAddresses;
}

bool same_origin(std::string_view a, std::string_view b) {
  const auto first = security::validate_https(a, {});
  const auto second = security::validate_https(b, {});
  return first && second && first->host == second->host && first->port == second->port;
}

}  // namespace kyv::downloads
