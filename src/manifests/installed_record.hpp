#pragma once
// The record of the manifest last installed into a game folder: ".launcher/installed-manifest.json".
#include <filesystem>
#include <optional>

#include "error/launcher_error.hpp"
#include "manifests/manifest.hpp"

namespace kyv::manifests {

// The record's path inside a game folder.
[[nodiscard]] std::filesystem::path installed_manifest_path(const std::filesystem::path& game_folder);

// None when there is no record; the validated manifest otherwise. IO_ERROR, INVALID_JSON or the
// manifest check's error for a record that exists but cannot be used.
[[nodiscard]] Result<std::optional<ModpackManifest>> read_installed_manifest(const std::filesystem::path& game_folder);

// Writes the manifest as given (the caller has validated it) through "installed-manifest.json.part".
[[nodiscard]] Result<void> write_installed_manifest(const std::filesystem::path& game_folder,
                                                    const ModpackManifest& manifest);

}  // namespace kyv::manifests
