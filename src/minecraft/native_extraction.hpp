#pragma once
// Unpacking the game's native-library jars (ZIP archives) into the game folder's "natives"
// folder, where the launch points the game for its platform libraries.
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "error/launcher_error.hpp"

namespace kyv::minecraft {

struct NativeJar {
  std::filesystem::path jar;
  // Entry-name prefixes not unpacked (the library's extract.exclude).
  std::vector<std::string> exclude;
};

// Unpacks the jars one after another, in order, and stops at the first failure (the jars after it
// are not opened). A blocking call; it does not look at the cancel flag.
[[nodiscard]] Result<void> extract_natives(std::span<const NativeJar> jars,
                                           const std::filesystem::path& natives_folder);

// Unpacks one jar. Skipped: folder entries, entries under "META-INF/" and entries starting with an
// exclude prefix (a backslash counts as "/" for these tests). Every other entry is written as a
// plain file below the folder at its stored name; a name that would leave the folder stops the
// jar with NATIVE_PATH_TRAVERSAL. Errors: IO_ERROR, INVALID_NATIVE_ARCHIVE, INVALID_NATIVE_ENTRY.
[[nodiscard]] Result<void> extract_native_jar(const std::filesystem::path& jar,
                                              const std::filesystem::path& natives_folder,
                                              std::span<const std::string> exclude);

}  // namespace kyv::minecraft
