#pragma once
// Installation of the plain game version named by the configuration from the publisher's public
// metadata: folders, version manifest, metadata file, client, logging configuration, libraries,
// assets and native libraries. Every file is verified; files already intact are kept, so running
// it again fetches only what is missing or damaged.
#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

#include "config/app_config.hpp"
#include "downloads/downloader.hpp"
#include "error/launcher_error.hpp"
#include "minecraft/download_jobs.hpp"
#include "minecraft/install_target.hpp"
#include "minecraft/version_metadata.hpp"
#include "models/operation_context.hpp"

namespace kyv::minecraft {

// The folders every installation makes, in this order, below the game folder.
inline constexpr std::array<std::string_view, 12> kGameFolders = {
    "assets/indexes", "assets/objects", "libraries",     "natives",     "versions", "mods",
    "config",         "logs",           "resourcepacks", "shaderpacks", "saves",    ".launcher"};

// Where the logging configuration is stored when its file has no id.
inline constexpr std::string_view kDefaultLoggingFile = "log4j2.xml";

// The client jar's job (into `version_folder`, named after the metadata's id); none when the
// metadata names no client.
[[nodiscard]] std::optional<DownloadJob> client_download_job(const MinecraftVersion& version,
                                                             const std::filesystem::path& version_folder);

// The logging configuration's job, when the metadata names one; its id must name a plain file.
[[nodiscard]] Result<std::optional<DownloadJob>> logging_download_job(const MinecraftVersion& version,
                                                                      const std::filesystem::path& game_folder);

// Runs the steps one after another and answers the installed version's metadata, or the first
// failure (nothing written is removed). Uses config.minecraftVersion, config.javaMajorVersion and
// the publisher's two endpoints. Sub-stages are announced through context.set_sub_stage; the
// bytes of the client, library and asset downloads go to progress callbacks of `context`. With
// `target.digests`, what an earlier installation left is looked at while the version list is
// fetched (see earlier_install.hpp).
[[nodiscard]] Result<MinecraftVersion> install_minecraft(const downloads::Downloader& downloader,
                                                         const config::AppConfig& config, const InstallTarget& target,
                                                         models::OperationContext& context);

}  // namespace kyv::minecraft
