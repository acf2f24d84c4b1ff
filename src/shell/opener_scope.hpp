#pragma once
// Which addresses the page may open in the system browser: https pages of the server's web host
// and of Microsoft's and Xbox's public web sites, matched on the host of the parsed address.
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kyv::shell {

// Microsoft's device sign-in page and Xbox's profile pages live on these hosts.
inline constexpr std::string_view kMicrosoftWebHost = "www.microsoft.com";
inline constexpr std::string_view kXboxWebHost = "www.xbox.com";

// Lower-case host names (the server's comes checked from the deployment's host list).
[[nodiscard]] std::vector<std::string> opener_hosts(std::string_view server_web_host);

// The address as checked and normalised (what the browser is given), or the refusal text for
// the page. Refused: anything but https, another port than 443, a user name or password, a host
// that is not exactly one of `hosts` (case aside), and blanks, control characters or
// backslashes, which a browser and our parser could read differently.
[[nodiscard]] std::expected<std::string, std::string> opener_target(std::string_view url,
                                                                    std::span<const std::string> hosts);

}  // namespace kyv::shell
