#pragma once
// The game's command line after the Java program: memory options, the player's and the version
// files' JVM options, logging, class path, main class, game arguments and the launcher's window and
// auto-connect arguments, with every "${name}" placeholder of the version files resolved.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "error/launcher_error.hpp"
#include "minecraft/version_metadata.hpp"
#include "settings/user_settings.hpp"

namespace kyv::launcher {

// Placeholder text ("${name}", braces included) -> value.
using LaunchVariables = std::unordered_map<std::string, std::string>;

// What the command line needs of the signed-in account.
struct LaunchIdentity {
  std::string username;
  std::string uuid;
  std::string provider;
};

inline constexpr std::string_view kLauncherName = "KYV-TALMA-Launcher";
// The mod loader's profile id for a loader version: "neoforge-<version>".
[[nodiscard]] std::string loader_profile_id(std::string_view loader_version);

// The placeholders of one launch. Cannot fail.
[[nodiscard]] LaunchVariables launch_variables(const LaunchIdentity& account, std::string_view access_token,
                                               const settings::UserSettings& settings, const config::AppConfig& config,
                                               const std::filesystem::path& game_folder,
                                               std::string_view classpath_text,
                                               const minecraft::MinecraftVersion& version);

struct LaunchArgumentInputs {
  const settings::UserSettings& settings;
  const config::AppConfig& config;
  const minecraft::MinecraftVersion& version;
  const nlohmann::json& profile;  // the mod loader's profile, untyped
  std::string_view main_class;
  std::string_view classpath_text;
  const LaunchVariables& variables;
  // The private folder the JVM's crash report (and a heap dump asked for) is written to.
  const std::filesystem::path& crash_folder;
};

// The whole argument list, or UNRESOLVED_LAUNCH_ARGUMENT naming the first item that still holds
// "${" after expansion. With auto-connect on, the server's address is read as the status check
// reads it (INVALID_SERVER_PORT when it cannot be).
[[nodiscard]] Result<std::vector<std::string>> build_launch_arguments(const LaunchArgumentInputs& inputs);

// The texts of the version files' argument entries that apply on this machine: plain strings,
// and rule-guarded objects whose rules allow them here (an unreadable or empty rule list allows).
[[nodiscard]] std::vector<std::string> resolve_argument_values(const std::vector<nlohmann::json>& entries);

// Words of a legacy one-text argument list: blanks and tabs separate, double quotes group and are
// dropped; no escapes; no empty words.
[[nodiscard]] std::vector<std::string> shell_words(std::string_view text);

// Appends the player's JVM options except memory options ("-Xms…", "-Xmx…"), which the
// launcher's own settings decide, and the player's argument files ("@…"), which go on the
// command line itself (see player_argument_files).
void filter_user_jvm_arguments(const std::vector<std::string>& user, std::vector<std::string>& out);

// The player's own argument files ("@…") among their JVM options, in order, as written. The JVM
// expands "@file" only on its real command line, never inside another argument file.
[[nodiscard]] std::vector<std::string> player_argument_files(const std::vector<std::string>& user);

[[nodiscard]] bool find_classpath_argument(const std::vector<std::string>& arguments);

// Replaces each known placeholder in one left-to-right pass; a value put in is never scanned
// again, so a value holding "${…}" stays as it is. Unknown placeholders stay too.
[[nodiscard]] std::string replace_all(std::string_view text, const LaunchVariables& variables);

[[nodiscard]] std::vector<std::string> expand_launch_arguments(const std::vector<std::string>& jvm,
                                                               std::string_view main_class,
                                                               const std::vector<std::string>& game,
                                                               const LaunchVariables& variables);

void drop_empty_arguments(std::vector<std::string>& arguments);

[[nodiscard]] std::string strip_uuid_dashes(std::string_view uuid);

}  // namespace kyv::launcher
