#include "lib/mod_commands.hpp"

#include <filesystem>

#include "lib/app_state.hpp"
#include "lib/current_pack.hpp"
#include "lib/operation.hpp"
#include "mods/mod_commands.hpp"

namespace kyv::lib {
namespace {

// The long-operation frame, then the game folder and the current pack.
template <class Work>
CommandAnswer run_mod_command(AppState& state, Work work) {
  CommandAnswer answer = nullptr;
  auto done = run_operation(state, OperationKind::kModChange, [&](Operation&) -> Result<void> {
    const std::filesystem::path game_folder = game_directory(state);
    // While the installed pack cannot be told, no jar is known to be the player's or the pack's.
    const auto pack = current_pack(state, game_folder);
    if (pack.unknown) return fail(*pack.unknown);
    // The switches move the installed files, also while an update toward the server's pack waits.
    const mods::ModCommandContext context{game_folder,      pack.listed(),   state.clocks.system,
                                          &state.mod_files, state.log.get(), &pack.manifest};
    answer = work(context);
    if (!answer) return fail(answer.error());
    return {};
  });
  // The body may not have run at all (the game folder busy or its lock refused): only the
  // operation's outcome says whether `answer` was ever set.
  if (!done) return fail(std::move(done.error()));
  return answer;
}

CommandAnswer list_answer(Result<std::vector<manifests::ModEntry>> list) {
  if (!list) return fail(std::move(list.error()));
  return manifests::serialize_mod_list(*list);
}

}  // namespace

CommandAnswer add_user_mod_command(AppState& state, const std::string& path) {
  return run_mod_command(state, [&](const mods::ModCommandContext& c) -> CommandAnswer {
    auto entry = mods::add_user_mod(c, path);
    if (!entry) return fail(std::move(entry.error()));
    return manifests::serialize_mod_entry(*entry);
  });
}

CommandAnswer set_mod_enabled_command(AppState& state, const std::string& id, bool enabled) {
  return run_mod_command(
      state, [&](const mods::ModCommandContext& c) { return list_answer(mods::set_mod_enabled(c, id, enabled)); });
}

CommandAnswer delete_user_mod_command(AppState& state, const std::string& id) {
  return run_mod_command(state,
                         [&](const mods::ModCommandContext& c) { return list_answer(mods::delete_user_mod(c, id)); });
}

}  // namespace kyv::lib
