/*
 * Checks an installed game version against its stored metadata without fetching anything.
 * check_installed_game reads the version's JSON, builds the download jobs for the client, logging
 * configuration, libraries and asset index, and verifies each destination's size and SHA-1 in
 * parallel through the digest cache. Only when the asset index itself verifies does it read the
 * index and check every object the same way. Everything damaged lands in InstalledGame::bad as a
 * path relative to the game folder: jobs first, then objects.
 */
#include "minecraft/installed_files.hpp"

#include <optional>

#include "common/files.hpp"
#include "common/utf8.hpp"
#include "downloads/file_check.hpp"
#include "downloads/job_group.hpp"
#include "minecraft/asset_install.hpp"
#include "minecraft/library_install.hpp"
#include "minecraft/vanilla_install.hpp"

namespace kyv::minecraft {
namespace fs = std::filesystem;

namespace {

std::string shown(const fs::path& game_folder, const fs::path& file) {
  return common::lossy_utf8(file.lexically_relative(game_folder).native());
}

// A job is intact only when verify_file accepts both its size and its SHA-1; any error, a missing
// file included, counts as damaged.
bool intact(const DownloadJob& job, downloads::DigestCache* digests) {
  return downloads::verify_file(job.destination, job.size, downloads::ExpectedHash::sha1(job.sha1), digests)
      .has_value();
}

}  // namespace

InstalledGame check_installed_game(const fs::path& game_folder, const config::AppConfig& config,
                                   downloads::DigestCache* digests, std::size_t parallel) {
  InstalledGame out;
  const auto& id = config.minecraft_version;
  const fs::path version_folder = game_folder / "versions" / id;
  const fs::path version_file = version_folder / (id + ".json");
  std::error_code ec;
  // Only a metadata file that is plainly absent means "not installed"; any other status, an error
  // status included, goes on to the reading checks below.
  if (fs::symlink_status(version_file, ec).type() == fs::file_type::not_found) return out;
  out.installed = true;

  // The jobs the installation runs for this metadata, each file checked where it would put it. A
  // metadata file that cannot be read, or names a file no installation would write, is itself
  // what is damaged.
  const auto metadata_damaged = [&] {
    out.bad.push_back(shown(game_folder, version_file));
    return out;
  };
  const auto text = common::read_text_file(version_file);
  if (!text) return metadata_damaged();
  const auto version = parse_minecraft_version(*text);
  if (!version) return metadata_damaged();
  std::vector<DownloadJob> jobs;
  // The client job is optional and carries no error: a version without one simply adds nothing.
  if (auto client = client_download_job(*version, version_folder)) jobs.push_back(std::move(*client));
  auto logging = logging_download_job(*version, game_folder);
  auto libraries = plan_library_downloads(*version, game_folder / "libraries");
  auto index = asset_index_download_job(*version, game_folder);
  // These three are Results; a failure such as an unsafe library path marks the metadata as
  // damaged before any file is checked.
  if (!logging || !libraries || !index) return metadata_damaged();
  if (*logging) jobs.push_back(std::move(**logging));
  jobs.insert(jobs.end(), std::make_move_iterator(libraries->begin()), std::make_move_iterator(libraries->end()));
  // A copy is kept because the vector's element is moved from. The index job must also stay last,
  // so that bad_jobs.back() below refers to it.
  const DownloadJob index_job = *index;
  jobs.push_back(std::move(*index));

  // char rather than vector<bool>, so parallel workers each write their own byte without sharing
  // storage. The group's result is ignored because the callback never fails.
  std::vector<char> bad_jobs(jobs.size(), 0);
  (void)downloads::run_job_group(jobs.size(), parallel, [&](std::size_t i) -> Result<void> {
    bad_jobs[i] = intact(jobs[i], digests) ? 0 : 1;
    return {};
  });
  // Reported in job order rather than finishing order, so the list follows the installation's
  // order.
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (bad_jobs[i] != 0) out.bad.push_back(shown(game_folder, jobs[i].destination));
  }
  // The objects are listed by an index that is as published; a damaged one is fetched again first.
  if (bad_jobs.back() != 0) return out;
  const auto index_unreadable = [&] {
    out.bad.push_back(shown(game_folder, index_job.destination));
    return out;
  };
  const auto index_text = common::read_text_file(index_job.destination);
  if (!index_text) return index_unreadable();
  // An index that matched its digest but cannot be parsed is still reported as bad, since its
  // objects cannot be listed.
  const auto objects = read_asset_files(*index_text);
  if (!objects) return index_unreadable();
  const auto objects_folder = game_folder / "assets" / "objects";
  std::vector<char> bad_objects(objects->size(), 0);
  (void)downloads::run_job_group(objects->size(), parallel, [&](std::size_t i) -> Result<void> {
    bad_objects[i] = intact(objects->job(i, config.endpoints.mojang_resources_base, objects_folder), digests) ? 0 : 1;
    return {};
  });
  for (std::size_t i = 0; i < objects->size(); ++i) {
    if (bad_objects[i] != 0) {
      out.bad.push_back(
          shown(game_folder, objects->job(i, config.endpoints.mojang_resources_base, objects_folder).destination));
    }
  }
  return out;
}

}  // namespace kyv::minecraft
