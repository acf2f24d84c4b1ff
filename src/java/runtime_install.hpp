#pragma once
// Putting a downloaded runtime archive in place as the managed runtime: unpack into
// "java-21.staging", then swap it in as "java-21", keeping the former runtime as "java-21.previous"
// until the new one stands.
#include <cstdint>
#include <filesystem>

#include "error/launcher_error.hpp"

namespace kyv::java {

// The managed runtime's file names inside the data folder's "runtime" folder. They do not follow
// the configured major version.
inline constexpr std::string_view kRuntimeArchiveName = "temurin-21.tar.gz";
inline constexpr std::string_view kStagingFolderName = "java-21.staging";
inline constexpr std::string_view kPreviousFolderName = "java-21.previous";

// What an archive may unpack to. A runtime unpacks to about three times its archive: anything
// beyond `factor` times the archive's size is no runtime, though never less than `floor` is
// allowed (an archive that compresses unusually well is still a runtime).
struct UnpackBound {
  std::uint64_t factor = 16;
  std::uint64_t floor = 1024ull * 1024 * 1024;
};
[[nodiscard]] std::uint64_t unpacked_bound(std::uint64_t archive_bytes, const UnpackBound& bound = {});

// Empties the staging folder, unpacks the archive into it (within the bound for the archive's
// size), finds the runtime's program (find_runtime_program) and makes it executable. Gives that
// file's path relative to the staging folder.
[[nodiscard]] Result<std::filesystem::path> unpack_runtime(const std::filesystem::path& runtime_folder,
                                                           const std::filesystem::path& archive,
                                                           const UnpackBound& bound = {});

// Moves the staging folder into place (restoring the former runtime when that fails), then drops
// the former runtime and the archive. Gives the installed executable's path.
[[nodiscard]] Result<std::filesystem::path> swap_in_runtime(const std::filesystem::path& runtime_folder,
                                                            const std::filesystem::path& relative_java,
                                                            const std::filesystem::path& archive);

// A swap cut off between its two renames leaves the former runtime in "java-21.previous" and none
// in "java-21": the former one is moved back. True when it was.
bool restore_interrupted_swap(const std::filesystem::path& runtime_folder);

}  // namespace kyv::java
