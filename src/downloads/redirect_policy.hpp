#pragma once
// Which redirects the shared client follows: https only, to one of ten domains (or a subdomain),
// while fewer than ten addresses have been requested in the chain; and a request that carries a
// body (a password, a code, a token) only to its own origin, whatever the redirect's status.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kyv/deployment.hpp"

namespace kyv::downloads {

inline constexpr std::size_t kMaxRedirectAddresses = 10;

inline constexpr std::array<std::string_view, 10> REDIRECT_DOMAINS = {
    deployment::server_web_host,  // the server's site, account API, manifest and mod files
    "mojang.com",                 // the game publisher
    "minecraft.net",              // the game: libraries and asset objects
    "neoforged.net",              // the mod loader's repository and installers
    "adoptium.net",               // the Java vendor's release API
    "github.com",                 // where the Java vendor publishes its packages
    "githubusercontent.com",      // release-asset downloads of those packages
    "live.com",                   // Microsoft account sign-in (device code and token endpoints)
    "xboxlive.com",               // Xbox Live user and XSTS authorisation
    "minecraftservices.com",      // game login and player profile
};

// Why a redirect is not followed.
enum class RedirectRefusal {
  unreadable,        // no address can be made of it
  not_https,         // another scheme
  host_not_allowed,  // a host outside the ten domains
  body_elsewhere,    // a request with a body, to another origin
  loop,              // the chain is at its limit and goes back to an address it requested
  too_many,          // the chain is at its limit
};

// `next`: the absolute address a redirect points to; `visited`: every address requested so far
// in this request, the first included; `carries_body`: the first request had a body. None: the
// redirect is followed.
[[nodiscard]] std::optional<RedirectRefusal> redirect_refusal(std::string_view next,
                                                              std::span<const std::string> visited,
                                                              bool carries_body = false);
[[nodiscard]] bool redirect_allowed(std::string_view next, std::span<const std::string> visited,
                                    bool carries_body = false);

// What the player reads after the status of a redirect that was not followed: where it led and
// why ("переадресация на https://x/ не выполнена: адрес не HTTPS").
[[nodiscard]] std::string refused_redirect_text(std::string_view next, RedirectRefusal why);

// Both https addresses name the same host and port.
[[nodiscard]] bool same_origin(std::string_view a, std::string_view b);

}  // namespace kyv::downloads
