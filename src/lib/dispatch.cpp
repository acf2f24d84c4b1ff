/*
 * Routes one command call by name to its spec. dispatch_command refuses unknown names, runs
 * answers_at_once specs on the caller's thread and every other spec on a detached thread. run_call
 * decodes the arguments, prepares the work, runs it on the state and turns each outcome into one
 * reply. Refusals carry plain text, errors carry a serialized LauncherError, and values carry
 * compact JSON.
 */
#include "lib/dispatch.hpp"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "error/error_codes.hpp"
#include "json/json.hpp"
#include "lib/app_state.hpp"

namespace kyv::lib {
namespace {

using models::CommandReply;

// The error object is sent as compact JSON text inside the error reply.
CommandReply error_reply(const LauncherError& error) {
  return CommandReply::error(json::dump_compact(error::serialize_launcher_error(error)));
}

LauncherError internal_error(std::string_view what) { return listed_error("INTERNAL_ERROR").with_detail_str(what); }

// Steps of one call after the name is known: decode, run, write the answer.
CommandReply run_call(AppState& state, const CommandSpec& spec, std::string_view args_json) {
  // Parsing and prepare sit inside the try as well, so a throw at any step still yields exactly
  // one reply.
  try {
    auto args = Arguments::parse(spec.name, args_json);
    // Arguments that do not fit and a prepare failure are refusals, not error objects.
    if (!args) return CommandReply::refusal(std::move(args.error()));
    auto work = spec.prepare(*args);
    if (!work) return CommandReply::refusal(std::move(work.error()));
    auto answer = (*work)(state);
    if (!answer) return error_reply(answer.error());
    return CommandReply::value(json::dump_compact(*answer));
  } catch (const std::exception& e) {
    return error_reply(internal_error(e.what()));
  } catch (...) {
    // Catches thrown values that are not std::exception.
    return error_reply(internal_error("unknown exception"));
  }
}

}  // namespace

void dispatch_command(const std::shared_ptr<AppState>& state, const CommandTable& table, std::string name,
                      std::string args_json, const models::CommandResponder& reply) {
  const CommandSpec* spec = table.find(name);
  if (spec == nullptr) {
    reply(CommandReply::refusal(fmt::format("command {} not found", name)));
    return;
  }
  if (spec->answers_at_once) {
    reply(run_call(*state, *spec, args_json));
    return;
  }
  try {
    // The thread owns copies of everything it uses; nothing waits for it.
    std::thread([state, spec = *spec, args_json = std::move(args_json), reply]() mutable {
      reply(run_call(*state, spec, args_json));
    }).detach();
  } catch (const std::system_error& e) {
    // std::thread throws system_error when it cannot start a thread, and the caller is still
    // answered once.
    reply(error_reply(internal_error(fmt::format("the command could not start: {}", e.what()))));
  }
}

models::CommandHandler command_handler(std::shared_ptr<AppState> state, CommandTable table) {
  // The handler owns the state and the table, so the specs that dispatch_command finds live as
  // long as the handler.
  return [state = std::move(state), table = std::move(table)](std::string name, std::string args_json,
                                                              const models::CommandResponder& reply) {
    dispatch_command(state, table, std::move(name), std::move(args_json), reply);
  };
}

}  // namespace kyv::lib
