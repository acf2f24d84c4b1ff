#pragma once
// Which manifest entries concern this machine, and whether a file on disk is an entry's file.
#include <filesystem>
#include <string>
#include <string_view>

#include "manifests/manifest.hpp"

namespace kyv::updater {

// True when one of the entry's exclusion texts (trimmed, lower-cased) names this platform or its
// operating system alone.
[[nodiscard]] bool excluded_here(const manifests::ModEntry& entry);

// Side not server and not excluded here: the entry's file belongs in this game folder.
[[nodiscard]] bool applicable_here(const manifests::ModEntry& entry);

// The file has the entry's size and SHA-256; false for an entry without digest and for any
// failure of the check (a missing file included).
[[nodiscard]] bool file_matches_entry(const std::filesystem::path& path, const manifests::ModEntry& entry);

// Full Unicode lower-casing, as ids and file names are compared.
[[nodiscard]] std::string lower_text(std::string_view text);

}  // namespace kyv::updater
