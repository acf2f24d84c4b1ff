#pragma once
// Which mods of a manifest concern this machine, and whether the required ones are intact in
// the game folder's "mods" folder.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "manifests/manifest.hpp"
#include "mods/file_cache.hpp"

namespace kyv::mods {

// True when one of the entry's excludePlatforms, trimmed and lower-cased, names this platform
// ("linux-x86_64") or its system alone ("linux").
[[nodiscard]] bool excluded_here(const manifests::ModEntry& entry);

// Not server-only and not excluded here: the mods the scan lists, the check verifies and the
// update installs.
[[nodiscard]] bool applicable_here(const manifests::ModEntry& entry);

// True when the file has the entry's size and SHA-256; false for an entry without a digest and
// for any failure (missing, unreadable, another size or digest). With a cache, a digest is
// reused while the file is unchanged.
[[nodiscard]] bool file_matches_entry(const std::filesystem::path& path, const manifests::ModEntry& entry,
                                      downloads::DigestCache* cache = nullptr);

// Ids of the required, non-toggleable mods applicable here whose file in "mods" is missing or
// damaged, in manifest order. Never fails: every problem is an id in the list. Up to `parallel`
// files are read at once.
[[nodiscard]] std::vector<std::string> verify_required_mods(const std::filesystem::path& game_folder,
                                                            const manifests::ModpackManifest& manifest,
                                                            ModFileCache* cache = nullptr, std::size_t parallel = 1);

}  // namespace kyv::mods
