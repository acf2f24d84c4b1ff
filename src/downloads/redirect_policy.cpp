#include "downloads/redirect_policy.hpp"

#include "security/https_url.hpp"

namespace kyv::downloads {

bool redirect_allowed(std::string_view next, std::span<const std::string> visited) {
  // The same test as any first address, with the ten domains as its host list.
  if (!security::validate_https(next, REDIRECT_DOMAINS)) return false;
  return visited.size() < kMaxRedirectAddresses;
}

}  // namespace kyv::downloads
