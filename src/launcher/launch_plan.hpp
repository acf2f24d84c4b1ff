#pragma once
// The plan a game is started from: the installed version files read, the class path and the
// command line built, the game ticket put in the environment.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"
#include "error/launcher_error.hpp"
#include "launcher/launch_arguments.hpp"
#include "minecraft/version_metadata.hpp"
#include "settings/user_settings.hpp"

namespace kyv::launcher {

// What the game's Java process is started from, built once per launch.
struct LaunchPlan {
  std::filesystem::path java;
  std::filesystem::path working_folder;  // the game folder
  std::vector<std::string> arguments;    // the command line after the program, given through an argument file
  // Added to the launcher's own environment: empty, or the game ticket.
  std::map<std::string, std::string, std::less<>> environment;
  // Put on the real command line before the launcher's argument file: the player's own argument
  // files, which the JVM expands only there. They carry no secret.
  std::vector<std::string> command_line_arguments;
  // Taken out of the inherited environment first (a ticket the launcher itself was started with).
  std::vector<std::string> removed_environment;
};

// "versions/<id>/<id>.json" of the game folder.
//   IO_ERROR "прочитать установленную версию Minecraft", INVALID_JSON (not UTF-8 included)
[[nodiscard]] Result<minecraft::MinecraftVersion> read_installed_version(const std::filesystem::path& game_folder,
                                                                         std::string_view version_id);

struct LaunchPlanInputs {
  const config::AppConfig& config;
  const std::filesystem::path& game_folder;
  const settings::UserSettings& settings;
  LaunchIdentity account;
  // The token for "${auth_access_token}", asked for only once the class path stands.
  std::function<Result<std::string>()> access_token;
  std::filesystem::path java;
  std::optional<std::string> ticket;
  // The data folder's private folder for the JVM's crash report, made here when missing.
  std::filesystem::path crash_folder;
};

// Errors: those of read_installed_version; IO_ERROR "прочитать профиль NeoForge" and INVALID_JSON
// for the loader profile (text that is not UTF-8 included); MAIN_CLASS_MISSING; those of
// neoforge::check_loader_profile; those of classpath, of the access token, of prepare_crash_folder
// and of build_launch_arguments.
[[nodiscard]] Result<LaunchPlan> build_launch_plan(const LaunchPlanInputs& inputs);

}  // namespace kyv::launcher
