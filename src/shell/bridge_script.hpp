#pragma once
// The script injected at document start into the page (and only the page): it defines the one
// frozen object window.__KYV_SHELL__ through which the page reaches the shell.
#include <string>
#include <string_view>
#include <vector>

namespace kyv::shell {

// Name of the script message handler the bridge posts to (window.webkit.messageHandlers.<name>).
inline constexpr const char* kBridgeHandlerName = "kyvShell";

[[nodiscard]] std::string_view bridge_script();

// A script that hands one drag-and-drop event to the page's drop listeners.
[[nodiscard]] std::string drop_event_script(std::string_view type, const std::vector<std::string>& paths);

}  // namespace kyv::shell
