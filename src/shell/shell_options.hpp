#pragma once
// The program's own command-line options (GTK's are taken out before these are read).
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace kyv::shell {

// What the command line asks of the program: its window, or an answer on standard output alone.
enum class Request { run, help, version };

struct ShellOptions {
  Request request = Request::run;
  // Let WebKitWebDriver drive the window; never hand over to a running instance.
  bool automation = false;
  // Load the page from the development server (debug builds only).
  bool dev_server = false;
  // A script run in the page's main frame once its document has loaded, beside the bridge. Only
  // the benchmarks' program sets one (to time the bridge from inside the page); no command-line
  // option reaches it.
  std::string page_script;
};

// The help answered to "--help": only what a player may use. "--automation" is for the window
// tests' driver and stays out of it.
inline constexpr std::string_view kUsage =
    "Usage: kyv-talma-launcher [OPTION]\n"
    "Opens the KYV TALMA Launcher window; started again, brings the open window forward.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n";

// "--help" or "-h" and "--version" answer at once, whatever follows; "--automation" where
// `automation_allowed` (WebKitWebDriver passes it itself; repeating it is harmless) and, in debug
// builds, "--dev-server". Anything else is refused with a text naming it.
[[nodiscard]] std::expected<ShellOptions, std::string> parse_shell_options(std::span<const std::string> args,
                                                                           bool automation_allowed);

}  // namespace kyv::shell
