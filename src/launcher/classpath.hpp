#pragma once
// The jar files on the game's class path: the vanilla version's libraries, the mod loader
// profile's libraries and, for a profile that builds on no other version, the vanilla client jar.
// Only files already in the game folder are taken; nothing is downloaded or reported missing.
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/launcher_error.hpp"
#include "minecraft/version_metadata.hpp"

namespace kyv::launcher {

// The existing jars in listing order, each library path once (compared without letter case).
//   EMPTY_CLASSPATH               none of the listed files exists
//   UNSAFE_PATH, PATH_TRAVERSAL   a listed library path is absolute, empty or climbs out of
//                                 "libraries" (even when that file would be missing anyway)
[[nodiscard]] Result<std::vector<std::filesystem::path>> classpath(const std::filesystem::path& game_folder,
                                                                   const minecraft::MinecraftVersion& version,
                                                                   const nlohmann::json& profile);

// Checks one library path and appends it below "libraries" when it is new and exists.
[[nodiscard]] Result<void> push_library_path(const std::filesystem::path& game_folder, std::string_view relative,
                                             std::vector<std::filesystem::path>& out,
                                             std::unordered_set<std::string>& seen);

// A Maven coordinate "group:artifact:version[:classifier]" as a path below "libraries"; none
// with fewer than three parts.
[[nodiscard]] std::optional<std::string> maven_path(std::string_view name);

// The class-path text: the paths joined by ":".
[[nodiscard]] std::string classpath_text(const std::vector<std::filesystem::path>& paths);

}  // namespace kyv::launcher
