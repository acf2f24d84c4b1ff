#pragma once
// The jar files on the game's class path: the vanilla version's libraries, the mod loader
// profile's libraries and, for a profile that builds on no other version, the vanilla client jar.
// Nothing is downloaded: a listed file that is not in the game folder is an error, so a game is
// never started without one of its libraries.
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/launcher_error.hpp"
#include "minecraft/version_metadata.hpp"

namespace kyv::launcher {

// The jars in listing order, each library path once (compared without letter case).
//   GAME_FILE_MISSING             listed files that are not there, the first few named relative
//                                 to the game folder, with their count
//   EMPTY_CLASSPATH               nothing is listed
//   UNSAFE_PATH, PATH_TRAVERSAL   a listed library path is absolute, empty or climbs out of
//                                 "libraries" (even when that file would be missing anyway)
[[nodiscard]] Result<std::vector<std::filesystem::path>> classpath(const std::filesystem::path& game_folder,
                                                                   const minecraft::MinecraftVersion& version,
                                                                   const nlohmann::json& profile);

// Checks one library path and appends it below "libraries" when it is new; one that is not an
// existing file is added to `missing` instead (relative to the game folder).
[[nodiscard]] Result<void> push_library_path(const std::filesystem::path& game_folder, std::string_view relative,
                                             std::vector<std::filesystem::path>& out,
                                             std::unordered_set<std::string>& seen, std::vector<std::string>& missing);

// The class-path text: the paths joined by ":".
[[nodiscard]] std::string classpath_text(const std::vector<std::filesystem::path>& paths);

}  // namespace kyv::launcher
