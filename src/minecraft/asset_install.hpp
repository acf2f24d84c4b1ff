#pragma once
// The game's assets: the version's asset index and every object it names, stored by hash.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"
#include "downloads/downloader.hpp"
#include "error/launcher_error.hpp"
#include "minecraft/download_jobs.hpp"
#include "minecraft/install_target.hpp"
#include "minecraft/version_metadata.hpp"
#include "models/operation_context.hpp"

namespace kyv::minecraft {

// The name the asset index is stored under: the index's id, else the version's `assets`.
[[nodiscard]] std::string asset_index_name(const MinecraftVersion& version);

// Where an object lives below a base (an address, or the objects folder): "<ab>/<hash>".
[[nodiscard]] std::string asset_object_path(std::string_view hash);

// One job per distinct hash (objects sharing one are one file, fetched once), in the index's
// order. The address is the base without trailing "/", "/", the object's path. A hash that is
// not 40 hexadecimal digits is refused with INVALID_ASSET_HASH before anything is fetched: it
// names the stored file.
[[nodiscard]] Result<std::vector<DownloadJob>> plan_asset_downloads(const AssetIndex& index,
                                                                    std::string_view resources_base,
                                                                    const std::filesystem::path& objects_folder);

// Downloads and reads the asset index, then announces the assets' sub-stage with their total and
// downloads the objects.
[[nodiscard]] Result<void> install_assets(const downloads::Downloader& downloader, const config::AppConfig& config,
                                          const MinecraftVersion& version, const InstallTarget& target,
                                          models::OperationContext& context);

}  // namespace kyv::minecraft
