/*
 * Decides whether a redirect is followed and words the refusal for the player. redirect_refusal
 * runs its checks in a fixed order (scheme and host through validate_https, then a body's origin,
 * then the chain's length), so the first rule broken names the reason. redirect_allowed only
 * negates it. refused_redirect_text parses the address again to name its host, and same_origin
 * compares host and port of two parsed addresses.
 */
#include "downloads/redirect_policy.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "security/https_url.hpp"

namespace kyv::downloads {

std::optional<RedirectRefusal> redirect_refusal(std::string_view next, std::span<const std::string> visited,
                                                bool carries_body) {
  // The same test as any first address, with the ten domains as its host list.
  if (auto checked = security::validate_https(next, REDIRECT_DOMAINS); !checked) {
    // Only these two error codes are told apart; any other validation failure counts as an
    // unreadable address.
    if (checked.error().code == "INSECURE_URL") return RedirectRefusal::not_https;
    if (checked.error().code == "HOST_NOT_ALLOWED") return RedirectRefusal::host_not_allowed;
    return RedirectRefusal::unreadable;
  }
  // A body must not be sent again, or turned into a request, to a host it was not meant for: the
  // redirect list spans services of several owners.
  if (carries_body && (visited.empty() || !same_origin(visited.front(), next))) return RedirectRefusal::body_elsewhere;
  // Below the limit any address is followed, even one already visited: with 9 addresses requested,
  // a tenth is still allowed.
  if (visited.size() < kMaxRedirectAddresses) return std::nullopt;
  // At the limit, an address already requested is reported as a loop and any other as too many.
  return std::ranges::find(visited, next) != visited.end() ? RedirectRefusal::loop : RedirectRefusal::too_many;
}

bool redirect_allowed(std::string_view next, std::span<const std::string> visited, bool carries_body) {
  return !redirect_refusal(next, visited, carries_body);
}

std::string refused_redirect_text(std::string_view next, RedirectRefusal why) {
  const auto reason = [&]() -> std::string {
    switch (why) {
      case RedirectRefusal::unreadable:
        return "адрес не читается";
      case RedirectRefusal::not_https:
        return "адрес не HTTPS";
      case RedirectRefusal::host_not_allowed: {
        // Parsed again with an empty host list, only to name the host; when that fails, the whole
        // address is shown.
        const auto parsed = security::validate_https(next, {});
        return fmt::format("сервер {} не из списка разрешённых", parsed ? parsed->host : std::string(next));
      }
      case RedirectRefusal::body_elsewhere:
        return "запрос с данными не передаётся на другой сервер";
      case RedirectRefusal::loop:
        return "переадресации идут по кругу";
      case RedirectRefusal::too_many:
        // Ten addresses hold nine redirects, so the text reads "больше 9".
        return fmt::format("больше {} переадресаций подряд", kMaxRedirectAddresses - 1);
    }
    return "переадресация запрещена";
  }();
  return fmt::format("переадресация на {} не выполнена: {}", next, reason);
}

bool same_origin(std::string_view a, std::string_view b) {
  const auto first = security::validate_https(a, {});
  const auto second = security::validate_https(b, {});
  // An address that does not parse never shares an origin, so a request with a body is refused a
  // redirect to it.
  return first && second && first->host == second->host && first->port == second->port;
}

}  // namespace kyv::downloads
