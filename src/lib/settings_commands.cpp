#include "lib/settings_commands.hpp"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client_preferences/client_preferences.hpp"
#include "common/files.hpp"
#include "common/utf8.hpp"
#include "lib/app_state.hpp"
#include "lib/snapshot.hpp"

namespace kyv::lib {
namespace {

std::string error_line(const LauncherError& e) {
  return e.detail ? fmt::format("{} ({})", e.message, *e.detail) : e.message;
}

// These options are cosmetic: a file that cannot be handled is left as found, with a WARN line.
void apply_preferences(AppState& state, const std::filesystem::path& game_folder,
                       const settings::UserSettings& settings) {
  for (const auto& problem : client_preferences::apply_client_preferences(game_folder, settings)) {
    state.log->write(logging::LogLevel::kWarn, client_preferences::skipped_preference_line(problem));
  }
}

// "settings.json", memory and then the preference files change in one update of the store, so an
// install or a launch writing the files meanwhile waits for it (see apply_current_client_preferences).
// Settings that cannot be stored reach none of the game's files.
Result<void> apply_and_store(AppState& state, const settings::UserSettings& settings, bool whole) {
  const auto effect = [&state](const settings::UserSettings& next) {
    apply_preferences(state, next.game_directory, next);
  };
  // A save changes what the player changed on the page; a reset changes everything.
  auto stored = whole ? state.settings.overwrite(settings, effect) : state.settings.replace(settings, effect);
  if (!stored) {
    state.log->write(logging::LogLevel::kWarn,
                     fmt::format("Settings not saved, nothing changed: {}", error_line(stored.error())));
    return fail(std::move(stored.error()));
  }
  // The player has seen the settings the launcher started with.
  state.settings_notice.replace(std::nullopt);
  return {};
}

}  // namespace

void apply_current_client_preferences(AppState& state, const std::filesystem::path& game_folder) {
  state.settings.with_current(
      [&](const settings::UserSettings& current) { apply_preferences(state, game_folder, current); });
}

void remove_stale_settings_parts(AppState& state) {
  state.settings.with_current([&state](const settings::UserSettings& current) {
    auto removed = common::remove_stale_part_files(state.data_dir / settings::kSettingsFileName);
    for (auto& name : client_preferences::remove_stale_preference_parts(current.game_directory)) {
      removed.push_back(fmt::format("{}/{}", common::lossy_utf8(current.game_directory), name));
    }
    if (removed.empty()) return;
    state.log->write(logging::LogLevel::kInfo,
                     fmt::format("Removed what interrupted settings writes left: {}", fmt::join(removed, ", ")));
  });
}

CommandAnswer save_settings_command(AppState& state, const settings::UserSettings& settings) {
  // Checked before anything is written: a bad game folder must not get preference files.
  if (auto valid = settings::validate_user_settings(settings, state.settings.home()); !valid) {
    return fail(std::move(valid.error()));
  }
  if (auto stored = apply_and_store(state, settings, false); !stored) return fail(std::move(stored.error()));
  return snapshot_answer(state);
}

CommandAnswer reset_settings_command(AppState& state) {
  const auto defaults = settings::UserSettings::defaults(state.data_dir / settings::kDefaultInstanceFolder);
  if (auto stored = apply_and_store(state, defaults, true); !stored) return fail(std::move(stored.error()));
  return snapshot_answer(state);
}

}  // namespace kyv::lib
