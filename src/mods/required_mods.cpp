/*
 * Decides which manifest mods concern this machine and whether the required ones are intact on
 * disk. excluded_here and applicable_here filter entries by side and platform, file_matches_entry
 * checks one file's size and SHA-256, and verify_required_mods runs that check over the filtered
 * entries as a parallel job group and collects the ids that fail.
 */
#include "mods/required_mods.hpp"

#include <algorithm>

#include "common/utf8.hpp"
#include "downloads/digest.hpp"
#include "downloads/file_check.hpp"
#include "downloads/job_group.hpp"
#include "mods/text.hpp"
#include "platform/os.hpp"

namespace kyv::mods {

using manifests::ModEntry;

bool excluded_here(const ModEntry& entry) {
  return std::any_of(entry.exclude_platforms.begin(), entry.exclude_platforms.end(), [](const std::string& value) {
    // Each value is trimmed and lowered before the lookup, so " Linux " matches as "linux"; a
    // platform constant holding upper-case letters could never match.
    const std::string name = lower_text(common::trim_white_space(value));
    return std::find(platform::kModExclusionPlatforms.begin(), platform::kModExclusionPlatforms.end(), name) !=
           platform::kModExclusionPlatforms.end();
  });
}

bool applicable_here(const ModEntry& entry) {
  return entry.side != manifests::ModSide::server && !excluded_here(entry);
}

bool file_matches_entry(const std::filesystem::path& path, const ModEntry& entry, downloads::DigestCache* cache) {
  // With no digest there is nothing to vouch for the file, so it counts as damaged rather than
  // intact.
  if (!entry.sha256) return false;
  return downloads::verify_file(path, entry.file_size, downloads::ExpectedHash::sha256(*entry.sha256), cache)
      .has_value();
}

std::vector<std::string> verify_required_mods(const std::filesystem::path& game_folder,
                                              const manifests::ModpackManifest& manifest, ModFileCache* cache,
                                              std::size_t parallel) {
  std::vector<const ModEntry*> checked;
  for (const auto& entry : manifest.mods) {
    if (applicable_here(entry) && entry.required && !entry.toggleable) checked.push_back(&entry);
  }
  // Filled by index, so the answer keeps the manifest's order whatever order the readings end in.
  std::vector<char> intact(checked.size(), 0);
  const auto mods_folder = game_folder / "mods";
  // The mod cache lends its digest cache so unchanged files are not hashed again; without one,
  // every file is read in full.
  auto* digests = cache != nullptr ? &cache->digests() : nullptr;
  (void)downloads::run_job_group(checked.size(), parallel, [&](std::size_t i) -> Result<void> {
    // intact holds char, not bool, so each job writes its own byte; vector<bool> packs bits, and
    // concurrent writes to one word would collide.
    intact[i] = file_matches_entry(mods_folder / checked[i]->file_name, *checked[i], digests) ? 1 : 0;
    return {};
  });
  std::vector<std::string> failing;
  for (std::size_t i = 0; i < checked.size(); ++i) {
    if (intact[i] == 0) failing.push_back(checked[i]->id);
  }
  return failing;
}

}  // namespace kyv::mods
