#pragma once
// Putting a downloaded runtime archive in place as the managed runtime: unpack into
// "java-21.staging", then swap it in as "java-21", keeping the former runtime as "java-21.previous"
// until the new one stands.
#include <filesystem>

#include "error/launcher_error.hpp"

namespace kyv::java {

// The managed runtime's file names inside the data folder's "runtime" folder. They do not follow
// the configured major version.
inline constexpr std::string_view kRuntimeArchiveName = "temurin-21.tar.gz";
inline constexpr std::string_view kStagingFolderName = "java-21.staging";
inline constexpr std::string_view kPreviousFolderName = "java-21.previous";

// Empties the staging folder, unpacks the archive into it, finds the first regular file "java"
// and makes it executable. Gives that file's path relative to the staging folder.
[[nodiscard]] Result<std::filesystem::path> unpack_runtime(const std::filesystem::path& runtime_folder,
                                                           const std::filesystem::path& archive);

// Moves the staging folder into place (restoring the former runtime when that fails), then drops
// the former runtime and the archive. Gives the installed executable's path.
[[nodiscard]] Result<std::filesystem::path> swap_in_runtime(const std::filesystem::path& runtime_folder,
                                                            const std::filesystem::path& relative_java,
                                                            const std::filesystem::path& archive);

}  // namespace kyv::java
