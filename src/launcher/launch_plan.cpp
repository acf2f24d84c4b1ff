/*
 * Turns the installed files into a LaunchPlan. It reads the Minecraft version file and the loader
 * profile from versions/<id>/<id>.json and checks the profile. It then builds the class path, gets
 * the access token, prepares the crash folder and expands the arguments. Last, it fills the plan
 * with the player's argument files and the game-ticket environment. Each step returns at its first
 * failure.
 */
#include "launcher/launch_plan.hpp"

#include "common/files.hpp"
#include "error/error_codes.hpp"
#include "json/json.hpp"
#include "launcher/classpath.hpp"
#include "launcher/crash_files.hpp"
#include "launcher/game_ticket.hpp"
#include "neoforge/loader_profile.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;

// For example, id "neoforge-X" gives <game_folder>/versions/neoforge-X/neoforge-X.json, which is
// the path loader_profile_id's profile is read from.
fs::path version_file(const fs::path& game_folder, std::string_view id) {
  return game_folder / "versions" / std::string(id) / (std::string(id) + ".json");
}

// A version file's text. Bytes that are not UTF-8 make a file that is not JSON, not one that
// cannot be read.
Result<std::string> read_version_text(const fs::path& path, std::string_view step) {
  auto text = common::read_text_file(path);
  if (text) return std::move(*text);
  if (text.error() == std::errc::illegal_byte_sequence)
    return fail(LauncherError::from(error::JsonError{"invalid unicode code point"}));
  // Every other read failure becomes IO_ERROR carrying the caller's step text, which names the
  // file being read.
  return fail(error::io_error(step, text.error()));
}

}  // namespace

Result<minecraft::MinecraftVersion> read_installed_version(const fs::path& game_folder, std::string_view version_id) {
  auto text = read_version_text(version_file(game_folder, version_id), "прочитать установленную версию Minecraft");
  if (!text) return fail(std::move(text.error()));
  auto version = minecraft::parse_minecraft_version(*text);
  if (!version) return fail(LauncherError::from(version.error()));
  return std::move(*version);
}

Result<LaunchPlan> build_launch_plan(const LaunchPlanInputs& in) {
  auto version = read_installed_version(in.game_folder, in.config.minecraft_version);
  if (!version) return fail(std::move(version.error()));

  auto profile_text = read_version_text(version_file(in.game_folder, loader_profile_id(in.config.loader_version)),
                                        "прочитать профиль NeoForge");
  if (!profile_text) return fail(std::move(profile_text.error()));
  auto profile = json::parse_value(*profile_text);
  if (!profile) return fail(LauncherError::from(profile.error()));

  // find is called only on an object. For any other JSON value end() is used instead, so the check
  // below answers MAIN_CLASS_MISSING rather than searching a non-object.
  const auto main_class = profile->is_object() ? profile->find("mainClass") : profile->end();
  if (!profile->is_object() || main_class == profile->end() || !main_class->is_string())
    return fail(listed_error("MAIN_CLASS_MISSING"));
  // The same check the install made: a profile changed since, or left by another installer, is
  // refused before anything is started with it.
  if (auto usable = neoforge::check_loader_profile(*profile, in.config.minecraft_version); !usable) {
    return fail(std::move(usable.error()));
  }

  auto paths = classpath(in.game_folder, *version, *profile);
  if (!paths) return fail(std::move(paths.error()));
  // The class path text is made once and given both to the placeholders and to the argument
  // builder, so the two always agree.
  const auto classpath = classpath_text(*paths);

  // The token is requested only after the profile check and the class path have succeeded, so a
  // broken install fails without a token being fetched.
  auto token = in.access_token();
  if (!token) return fail(std::move(token.error()));
  // The crash folder is prepared before the arguments that point the JVM at it are built.
  if (auto prepared = prepare_crash_folder(in.crash_folder); !prepared) return fail(std::move(prepared.error()));

  const auto variables =
      launch_variables(in.account, *token, in.settings, in.config, in.game_folder, classpath, *version);
  auto arguments =
      build_launch_arguments({in.settings, in.config, *version, *profile, main_class->get_ref<const std::string&>(),
                              classpath, variables, in.crash_folder});
  if (!arguments) return fail(std::move(arguments.error()));

  LaunchPlan plan;
  plan.java = in.java;
  plan.working_folder = in.game_folder;
  // The player's "@…" entries go on the real command line, in their order;
  // filter_user_jvm_arguments leaves them out of arguments, so each appears once.
  plan.command_line_arguments = player_argument_files(in.settings.jvm_arguments);
  plan.arguments = std::move(*arguments);
  // Only this launch's ticket may reach the game, never one the launcher was started with.
  if (in.ticket)
    plan.environment[game_ticket_env_name()] = *in.ticket;
  else
    plan.removed_environment.push_back(game_ticket_env_name());
  return plan;
}

}  // namespace kyv::launcher
