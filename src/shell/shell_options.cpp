/*
 * Reads the program's own arguments in order into ShellOptions, stopping at the first help or
 * version request or at the first argument it refuses.
 */
#include "shell/shell_options.hpp"

namespace kyv::shell {

std::expected<ShellOptions, std::string> parse_shell_options(std::span<const std::string> args,
                                                             bool automation_allowed) {
  ShellOptions options;
  for (const auto& arg : args) {
    if (arg == "--help" || arg == "-h") {
      options.request = Request::help;
      return options;
    }
    if (arg == "--version") {
      options.request = Request::version;
      return options;
    }
    // Without `automation_allowed`, "--automation" falls through and is refused as unknown. An
    // unknown option before "--help" is refused before the help is reached.
    if (arg == "--automation" && automation_allowed) {
      options.automation = true;
#ifdef KYV_DEV_SERVER_ALLOWED
    } else if (arg == "--dev-server") {
      options.dev_server = true;
#endif
    } else {
      return std::unexpected("unknown option: " + arg);
    }
  }
  return options;
}

}  // namespace kyv::shell
