#include "mods/required_mods.hpp"

#include <algorithm>

#include "downloads/digest.hpp"
#include "downloads/file_check.hpp"
#include "mods/text.hpp"
#include "platform/os.hpp"

namespace kyv::mods {

using manifests::ModEntry;

bool excluded_here(const ModEntry& entry) {
  return std::any_of(entry.exclude_platforms.begin(), entry.exclude_platforms.end(), [](const std::string& value) {
    const std::string name = lower_text(trim_white_space(value));
    return std::find(platform::kModExclusionPlatforms.begin(), platform::kModExclusionPlatforms.end(), name) !=
           platform::kModExclusionPlatforms.end();
  });
}

bool applicable_here(const ModEntry& entry) {
  return entry.side != manifests::ModSide::server && !excluded_here(entry);
}

bool file_matches_entry(const std::filesystem::path& path, const ModEntry& entry, ModFileCache* cache) {
  if (!entry.sha256) return false;
  const auto expected = downloads::ExpectedHash::sha256(*entry.sha256);
  if (cache == nullptr) return downloads::verify_file(path, entry.file_size, expected).has_value();
  // As verify_file: the size first, so a file of another size is never read.
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size != entry.file_size) return false;
  const auto digest = cache->sha256(path);
  return digest && expected.matches(*digest);
}

std::vector<std::string> verify_required_mods(const std::filesystem::path& game_folder,
                                              const manifests::ModpackManifest& manifest, ModFileCache* cache) {
  std::vector<std::string> failing;
  const auto mods_folder = game_folder / "mods";
  for (const auto& entry : manifest.mods) {
    if (!applicable_here(entry) || !entry.required || entry.toggleable) continue;
    if (!file_matches_entry(mods_folder / entry.file_name, entry, cache)) failing.push_back(entry.id);
  }
  return failing;
}

}  // namespace kyv::mods
