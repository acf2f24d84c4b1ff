#pragma once
// The page's 22 commands: for each name, how its arguments are decoded and which work runs.
// A command is added by giving its name an entry whose `prepare` decodes the arguments (or
// refuses them) and hands back the work with those arguments bound.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/launcher_error.hpp"
#include "lib/arguments.hpp"
#include "lib/command_answer.hpp"

namespace kyv::lib {

struct AppState;

// The command's work with its decoded arguments bound, run on the call's own thread.
using CommandWork = std::function<CommandAnswer(AppState& state)>;
// Decodes the arguments: the work to run, or the refusal text.
using CommandPrepare = std::function<std::expected<CommandWork, Refusal>(const Arguments& args)>;

struct CommandSpec {
  std::string name;
  CommandPrepare prepare;
  // Answered on the caller's thread: the work only copies a small record under a lock that is
  // held just as long. Saves the page's progress poll two thread hops per call.
  bool answers_at_once = false;
};

class CommandTable {
 public:
  explicit CommandTable(std::vector<CommandSpec> specs);

  // The launcher's own table of the 22 commands.
  [[nodiscard]] static const CommandTable& standard();

  // The entry whose name equals `name` byte for byte (case counts, nothing trimmed).
  [[nodiscard]] const CommandSpec* find(std::string_view name) const;
  // The same table with the work of the existing command `name` replaced.
  [[nodiscard]] CommandTable with(std::string_view name, CommandPrepare prepare) const;
  [[nodiscard]] std::vector<std::string> names() const;

 private:
  std::shared_ptr<const std::vector<CommandSpec>> specs_;
};

// For a command without arguments: whatever the page sends, the same work runs.
[[nodiscard]] CommandPrepare without_arguments(CommandWork work);

}  // namespace kyv::lib
