#pragma once
// The program's own command-line options (GTK's are taken out before these are read).
#include <expected>
#include <span>
#include <string>

namespace kyv::shell {

struct ShellOptions {
  // Let WebKitWebDriver drive the window; never hand over to a running instance.
  bool automation = false;
  // Load the page from the development server (debug builds only).
  bool dev_server = false;
  // A script run in the page's main frame once its document has loaded, beside the bridge. Only
  // the benchmarks' program sets one (to time the bridge from inside the page); no command-line
  // option reaches it.
  std::string page_script;
};

// "--automation" (WebKitWebDriver passes it itself; repeating it is harmless) and, in debug
// builds, "--dev-server". Anything else is refused with a text naming it.
[[nodiscard]] std::expected<ShellOptions, std::string> parse_shell_options(std::span<const std::string> args);

}  // namespace kyv::shell
