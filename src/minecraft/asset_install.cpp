#include "minecraft/asset_install.hpp"

#include <unordered_set>

#include "common/files.hpp"
#include "downloads/digest.hpp"
#include "error/error_codes.hpp"
#include "security/relative_path.hpp"

namespace kyv::minecraft {
namespace fs = std::filesystem;

namespace {

LauncherError invalid_asset_hash(std::string_view hash) {
  return listed_error("INVALID_ASSET_HASH").with_detail_str(hash);
}

}  // namespace

std::string asset_index_name(const MinecraftVersion& version) {
  return version.asset_index.id.value_or(version.assets);
}

std::string asset_object_path(std::string_view hash) {
  std::string path(hash.substr(0, 2));
  path.append("/").append(hash);
  return path;
}

Result<std::vector<DownloadJob>> plan_asset_downloads(const AssetIndex& index, std::string_view resources_base,
                                                      const fs::path& objects_folder) {
  while (resources_base.ends_with('/')) resources_base.remove_suffix(1);
  std::vector<DownloadJob> jobs;
  std::unordered_set<std::string_view> seen;
  for (const auto& [name, object] : index.objects) {
    if (!downloads::is_hex_digest(object.hash, downloads::HashKind::sha1)) return fail(invalid_asset_hash(object.hash));
    if (!seen.insert(object.hash).second) continue;
    const std::string path = asset_object_path(object.hash);
    std::string url(resources_base);
    url.append("/").append(path);
    jobs.push_back(DownloadJob{std::move(url), object.hash, object.size, objects_folder / path});
  }
  return jobs;
}

Result<void> install_assets(const downloads::Downloader& downloader, const config::AppConfig& config,
                            const MinecraftVersion& version, const InstallTarget& target,
                            models::OperationContext& context) {
  // The index name comes from the metadata and names a file: it must stay in its folder.
  auto index_file = security::safe_relative_path(asset_index_name(version) + ".json");
  if (!index_file) return fail(std::move(index_file.error()));
  const DownloadJob index_job{version.asset_index.url, version.asset_index.sha1, version.asset_index.size,
                              target.game_folder / "assets" / "indexes" / *index_file};
  if (auto fetched = download_publisher_file(downloader, index_job, context.cancel_check(), {}, target.digests);
      !fetched)
    return fetched;

  const auto text = common::read_text_file(index_job.destination);
  if (!text) return fail(error::io_error("прочитать индекс ресурсов", text.error()));
  const auto index = parse_asset_index(*text);
  if (!index) return fail(LauncherError::from(index.error()));

  auto jobs =
      plan_asset_downloads(*index, config.endpoints.mojang_resources_base, target.game_folder / "assets" / "objects");
  if (!jobs) return fail(std::move(jobs.error()));
  context.set_sub_stage(kStageAssets, total_size(*jobs));
  return run_download_jobs(downloader, *jobs, downloads::download_parallelism(target.parallel_downloads),
                           context.cancel_check(), context.progress(), target.digests);
}

}  // namespace kyv::minecraft
