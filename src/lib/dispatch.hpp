#pragma once
// The one handler of the page's command calls. It only looks at the name and starts the call on
// a thread of its own, so a command waiting for the operation lock never holds up another call
// (the progress polls in particular); answers arrive in whatever order the calls end. A command
// marked `answers_at_once` (the progress poll) is answered before the handler returns.
#include <memory>
#include <string>

#include "lib/command_table.hpp"
#include "models/command_reply.hpp"

namespace kyv::lib {

struct AppState;

// For a name of `table`: starts the call's thread (or, for `answers_at_once`, runs the call) and returns; the thread
// decodes the arguments (a plain refusal when they do not fit), runs the work and answers compact JSON or the error
// object. Any other name is refused at once with a plain text. Anything thrown by the work is answered as
// INTERNAL_ERROR.
void dispatch_command(const std::shared_ptr<AppState>& state, const CommandTable& table, std::string name,
                      std::string args_json, const models::CommandResponder& reply);

// The handler the window shell is given: dispatch_command over `state` and `table`.
[[nodiscard]] models::CommandHandler command_handler(std::shared_ptr<AppState> state,
                                                     CommandTable table = CommandTable::standard());

}  // namespace kyv::lib
