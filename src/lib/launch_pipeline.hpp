#pragma once
// The launch from "play" to a running game, as one list of steps: account check, pre-launch
// modpack check (with the automatic update), game-side preferences, the mod loader's early window,
// Java, game ticket, plan, start. The pieces (arguments, class path, plan, ticket, the game's
// process and its slot) are in src/launcher.
#include <filesystem>
#include <string_view>

#include "error/launcher_error.hpp"
#include "models/operation_context.hpp"
#include "settings/user_settings.hpp"

namespace kyv::lib {

struct AppState;

inline constexpr std::string_view kStageChecking = "Проверка обновлений сборки";
inline constexpr std::string_view kStageUpToDate = "Сборка актуальна";
inline constexpr std::string_view kStageUpdatingTo = "Обновление сборки до ";
inline constexpr std::string_view kStageUpdated = "Сборка обновлена";
inline constexpr std::string_view kStagePreparing = "Подготовка к запуску";
inline constexpr std::string_view kStageUpdateFailed = "Ошибка обновления";

// Runs the steps in order inside the caller's operation (run_operation, kind kLaunchGame), which
// shows the stages (total 0) and takes the log lines. The run keeps the game folder and settings
// it starts with; a change saved meanwhile counts from the next launch, except for the preference
// files, which follow the settings in force when they are written. The account is looked at
// again after the modpack check and right before the start (every account change waits from that
// look until the game has started): a sign-out meanwhile starts no game. Errors made here:
// ACCOUNT_REQUIRED (or, for a kept account whose sign-in the credential store could not confirm,
// the store's KEYRING_UNAVAILABLE), ACCOUNT_CHANGED (another account signed in meanwhile),
// UPDATE_CHECK_FAILED, UPDATE_REQUIRED, and those of build_launch_plan; every other step's error
// is answered unchanged. A "fml.toml" the early window's step cannot use is left as found with a
// WARN line, and the launch goes on. On success the game is in the state's game slot.
[[nodiscard]] Result<void> launch_game_pipeline(AppState& state, models::OperationContext& op);

// Fetches the server's manifest, makes it current and compares its packVersion with the installed
// record's (an update cut off earlier is finished or undone first); out of date, it updates
// (autoUpdate) or refuses with UPDATE_REQUIRED.
[[nodiscard]] Result<void> prelaunch_modpack_check(AppState& state, models::OperationContext& op,
                                                   const std::filesystem::path& game_folder,
                                                   const settings::UserSettings& settings);

}  // namespace kyv::lib
