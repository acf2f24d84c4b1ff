#include "lib/settings_commands.hpp"

#include <mutex>
#include <utility>

#include "client_preferences/client_preferences.hpp"
#include "lib/app_state.hpp"
#include "lib/snapshot.hpp"

namespace kyv::lib {
namespace {

// Two settings commands overlapping could otherwise leave the game's preference files written by
// one and "settings.json" by the other; one at a time, the files always match the stored settings.
std::mutex& settings_command_mutex() {
  static std::mutex mutex;
  return mutex;
}

// These options are cosmetic: a file that cannot be handled is left as found, with a WARN line.
void apply_preferences(AppState& state, const std::filesystem::path& game_folder,
                       const settings::UserSettings& settings) {
  for (const auto& problem : client_preferences::apply_client_preferences(game_folder, settings)) {
    state.log->write(logging::LogLevel::kWarn, client_preferences::skipped_preference_line(problem));
  }
}

Result<void> apply_and_store(AppState& state, const settings::UserSettings& settings) {
  std::lock_guard lock(settings_command_mutex());
  apply_preferences(state, settings.game_directory, settings);
  // "settings.json" and memory change together under the store's lock, or neither does.
  if (auto stored = state.settings.replace(settings); !stored) return fail(std::move(stored.error()));
  return {};
}

}  // namespace

void apply_current_client_preferences(AppState& state, const std::filesystem::path& game_folder) {
  std::lock_guard lock(settings_command_mutex());
  apply_preferences(state, game_folder, state.settings.current());
}

namespace {

CommandAnswer snapshot_answer(AppState& state) {
  auto snapshot = build_snapshot(state);
  if (!snapshot) return fail(std::move(snapshot.error()));
  return serialize_snapshot(*snapshot);
}

}  // namespace

CommandAnswer save_settings_command(AppState& state, const settings::UserSettings& settings) {
  // Checked before anything is written: a bad game folder must not get preference files.
  if (auto valid = settings::validate_user_settings(settings, state.settings.home()); !valid) {
    return fail(std::move(valid.error()));
  }
  if (auto stored = apply_and_store(state, settings); !stored) return fail(std::move(stored.error()));
  return snapshot_answer(state);
}

CommandAnswer reset_settings_command(AppState& state) {
  const auto defaults = settings::UserSettings::defaults(state.data_dir / settings::kDefaultInstanceFolder);
  if (auto stored = apply_and_store(state, defaults); !stored) return fail(std::move(stored.error()));
  return snapshot_answer(state);
}

}  // namespace kyv::lib
