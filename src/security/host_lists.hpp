#pragma once
// The hosts the launcher may contact, one list per purpose. An entry admits the host itself and
// every subdomain of it; an empty list admits any https host.
#include <array>
#include <span>
#include <string_view>

#include "kyv/deployment.hpp"

namespace kyv::security {

using HostList = std::span<const std::string_view>;

// The server's own web host: site, account API, modpack manifest and mod files.
inline constexpr std::array<std::string_view, 1> SERVER_HOSTS = {deployment::server_web_host};
// Microsoft's account sign-in host (device-code and token endpoints).
inline constexpr std::array<std::string_view, 1> MICROSOFT_LOGIN_HOSTS = {"login.live.com"};
// Microsoft's company domain (the device-code verification page).
inline constexpr std::array<std::string_view, 1> MICROSOFT_HOSTS = {"microsoft.com"};
// Xbox Live user authentication and XSTS authorisation.
inline constexpr std::array<std::string_view, 1> XBOX_LIVE_HOSTS = {"xboxlive.com"};
// The game services (login with Xbox, player profile).
inline constexpr std::array<std::string_view, 1> MINECRAFT_SERVICES_HOSTS = {"minecraftservices.com"};
// The Java vendor's release API.
inline constexpr std::array<std::string_view, 1> ADOPTIUM_API_HOSTS = {"adoptium.net"};
// Where the Java vendor publishes its runtime packages.
inline constexpr std::array<std::string_view, 2> JAVA_DOWNLOAD_HOSTS = {"github.com", "adoptium.net"};
// The mod loader's repository (installer and its checksum).
inline constexpr std::array<std::string_view, 1> NEOFORGE_HOSTS = {"neoforged.net"};
// The game publisher: version metadata, client, libraries and assets.
inline constexpr std::array<std::string_view, 2> MOJANG_HOSTS = {"mojang.com", "minecraft.net"};

// An entry must be a plain lower-case DNS name: the check compares bytes, so an upper-case
// letter or a trailing dot in a list would silently admit nothing.
[[nodiscard]] constexpr bool is_host_list_entry(std::string_view host) {
  if (host.empty() || host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos) {
    return false;
  }
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

[[nodiscard]] constexpr bool is_host_list(HostList list) {
  for (std::string_view host : list) {
    if (!is_host_list_entry(host)) return false;
  }
  return true;
}

static_assert(is_host_list(SERVER_HOSTS), "KYV_SERVER_WEB_HOST must be a lower-case host name without port");
static_assert(is_host_list(MICROSOFT_LOGIN_HOSTS) && is_host_list(MICROSOFT_HOSTS) && is_host_list(XBOX_LIVE_HOSTS) &&
              is_host_list(MINECRAFT_SERVICES_HOSTS) && is_host_list(ADOPTIUM_API_HOSTS) &&
              is_host_list(JAVA_DOWNLOAD_HOSTS) && is_host_list(NEOFORGE_HOSTS) && is_host_list(MOJANG_HOSTS));

}  // namespace kyv::security
