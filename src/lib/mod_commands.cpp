#include "lib/mod_commands.hpp"

#include <filesystem>
#include <mutex>

#include "lib/app_state.hpp"
#include "mods/mod_commands.hpp"

namespace kyv::lib {
namespace {

// Operation lock, then the game folder, then the manifest read lock with a copy; released in
// the reverse order whatever the outcome.
template <class Work>
CommandAnswer run_mod_command(AppState& state, Work work) {
  std::lock_guard operation(state.operation);
  const std::filesystem::path game_folder =
      state.settings.read([](const settings::UserSettings& s) { return std::filesystem::path(s.game_directory); });
  return state.manifest.read([&](const manifests::ModpackManifest& current) -> CommandAnswer {
    const manifests::ModpackManifest copy = current;
    const mods::ModCommandContext context{game_folder, copy, state.clocks.system, nullptr};
    return work(context);
  });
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
