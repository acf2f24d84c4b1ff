#pragma once
// The mod loader's version profile as its installer leaves it in the game folder: checked the same
// way by the install, the file check, the home page's state and the launch, so that a profile the
// launch would refuse never counts as installed.
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "error/launcher_error.hpp"

namespace kyv::neoforge {

// "versions/neoforge-<v>/neoforge-<v>.json" in the game folder: the profile the installer writes.
[[nodiscard]] std::filesystem::path loader_profile_path(const std::filesystem::path& game_folder,
                                                        std::string_view loader_version);

// A Java class's binary name: identifiers joined by ".", each made of letters, digits, "_" and
// "$" and not starting with a digit (a character beyond ASCII counts as a letter).
[[nodiscard]] bool is_class_name(std::string_view text);

// What the launch needs of a profile, in this order:
//   INVALID_NEOFORGE_METADATA     not an object with a string "mainClass" and an array "libraries"
//   NEOFORGE_MAIN_CLASS_INVALID   the main class is not a class name (empty, or an option such as
//                                 "--username", which a JVM would take as its own)
//   NEOFORGE_PROFILE_MISMATCH     "inheritsFrom" is there and is not `minecraft_version`
//   NEOFORGE_LIBRARY_PATH_UNSAFE  a library this machine uses has a path that is empty, absolute
//                                 or leaves "libraries"
[[nodiscard]] Result<void> check_loader_profile(const nlohmann::json& profile, std::string_view minecraft_version);

// The configured loader version's profile, read from the game folder and checked:
// NEOFORGE_METADATA_MISSING (it cannot be read), INVALID_JSON, and check_loader_profile's errors.
[[nodiscard]] Result<nlohmann::json> read_loader_profile(const std::filesystem::path& game_folder,
                                                         const config::AppConfig& config);

// How far the loader is installed, by the profile's check and the presence of the libraries it
// names for this machine (their digests are not read): cheap enough for every snapshot.
enum class LoaderState {
  not_installed,      // no profile, or one that does not pass its check
  libraries_missing,  // a usable profile, but a library it names is not a file in "libraries"
  installed,
};
[[nodiscard]] LoaderState loader_state(const std::filesystem::path& game_folder, const config::AppConfig& config);

}  // namespace kyv::neoforge
