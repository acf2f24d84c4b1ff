#pragma once
// The launch from "play" to a running game, as a list of steps: account check, pre-launch modpack
// check (with the automatic update), game-side preferences, Java, game ticket, plan, start. The
// neighbours it calls are handed in, so the sequence is the same whoever supplies them.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "error/launcher_error.hpp"
#include "launcher/game_ticket.hpp"
#include "launcher/launch_arguments.hpp"
#include "manifests/manifest.hpp"
#include "models/operation_context.hpp"
#include "processes/launch_plan.hpp"
#include "settings/user_settings.hpp"

namespace kyv::launcher {

struct LaunchAccount {
  LaunchIdentity identity;
  bool authenticated = false;
};

// What the launch needs of the rest of the launcher. Every member is required.
struct LaunchServices {
  const config::AppConfig& config;
  // The running operation: the launch's stages (total 0) and its log line go there.
  models::OperationContext& operation;
  // The signed-in account, none when nobody is.
  std::function<Result<std::optional<LaunchAccount>>()> load_account;
  std::function<void()> clear_cancel;
  std::function<Result<manifests::ModpackManifest>()> fetch_remote_manifest;
  // Makes a fetched manifest the current one.
  std::function<void(const manifests::ModpackManifest&)> make_current;
  std::function<Result<std::optional<manifests::ModpackManifest>>(const std::filesystem::path& game_folder)>
      read_installed_manifest;
  std::function<Result<void>(const std::filesystem::path& game_folder, const manifests::ModpackManifest& target)>
      apply_modpack_update;
  // Writes the game-side preference files into the game folder from the settings in force at this
  // step, not the launch's early copy: a save made meanwhile must not be undone by the launch.
  std::function<Result<void>(const std::filesystem::path& game_folder)> apply_client_preferences;
  // The Java 21 executable to start.
  std::function<Result<std::filesystem::path>(const settings::UserSettings& settings)> ensure_java;
  std::function<Result<std::optional<std::string>>()> request_game_ticket;
  std::function<Result<std::string>(const LaunchAccount& account)> access_token;
  std::function<Result<void>(const processes::LaunchPlan& plan)> start_game;
  // The data folder's private folder for the JVM's crash report.
  std::filesystem::path crash_folder;
};

inline constexpr std::string_view kStageChecking = "Проверка обновлений сборки";
inline constexpr std::string_view kStageUpToDate = "Сборка актуальна";
inline constexpr std::string_view kStageUpdatingTo = "Обновление сборки до ";
inline constexpr std::string_view kStageUpdated = "Сборка обновлена";
inline constexpr std::string_view kStagePreparing = "Подготовка к запуску";
inline constexpr std::string_view kStageUpdateFailed = "Ошибка обновления";

// The launch with the settings copy and game folder the caller took when it started (the caller
// holds the operation lock). Errors made here: ACCOUNT_REQUIRED, UPDATE_CHECK_FAILED,
// UPDATE_REQUIRED, and those of build_launch_plan and apply_early_window_setting; every other
// step's error is answered unchanged.
[[nodiscard]] Result<void> launch_game_pipeline(const LaunchServices& services,
                                                const std::filesystem::path& game_folder,
                                                const settings::UserSettings& settings);

// Fetches the server's manifest, makes it current and compares its packVersion with the
// installed record's; out of date, it updates (autoUpdate) or refuses with UPDATE_REQUIRED.
[[nodiscard]] Result<void> prelaunch_modpack_check(const LaunchServices& services,
                                                   const std::filesystem::path& game_folder,
                                                   const settings::UserSettings& settings);

}  // namespace kyv::launcher
