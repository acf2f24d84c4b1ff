#include "downloads/redirect_policy.hpp"

namespace kyv::downloads {
namespace {

bool in_domain(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

bool redirect_allowed(const UrlParts& next, std::span<const std::string> visited) {
  if (next.scheme != "https") return false;
  if (next.host.empty()) return false;
  bool known = false;
  for (const auto domain : REDIRECT_DOMAINS) {
    if (in_domain(next.host, domain)) {
      known = true;
      break;
    }
  }
  if (!known) return false;
  return visited.size() < kMaxRedirectAddresses;
}

}  // namespace kyv::downloads
