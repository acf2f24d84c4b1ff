#pragma once
// The script injected at document start into the page (and only the page): it defines the one
// frozen object window.__KYV_SHELL__ through which the page reaches the shell.
#include <string>
#include <string_view>
#include <vector>

namespace kyv::shell {

// Name of the script message handler the bridge posts to (window.webkit.messageHandlers.<name>).
inline constexpr const char* kBridgeHandlerName = "kyvShell";

// The bridge for one view: `token` marks its calls as the main frame's (frames other than the top
// one get no bridge, and their own message handler has no token).
[[nodiscard]] std::string bridge_script(std::string_view token);

// A fresh random token for a view's bridge.
[[nodiscard]] std::string new_bridge_token();

// A script that hands one drag-and-drop event to the page's drop listeners.
[[nodiscard]] std::string drop_event_script(std::string_view type, const std::vector<std::string>& paths);

}  // namespace kyv::shell
