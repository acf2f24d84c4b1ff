#include "minecraft/vanilla_install.hpp"

#include "common/files.hpp"
#include "error/error_codes.hpp"
#include "minecraft/asset_install.hpp"
#include "minecraft/download_jobs.hpp"
#include "minecraft/library_install.hpp"
#include "minecraft/native_install.hpp"
#include "minecraft/version_manifest_fetch.hpp"
#include "security/relative_path.hpp"

namespace kyv::minecraft {
namespace fs = std::filesystem;

namespace {

Result<void> make_game_folders(const fs::path& game_folder) {
  for (const auto folder : kGameFolders) {
    std::error_code ec;
    fs::create_directories(game_folder / folder, ec);
    if (ec) return fail(error::io_error("создать структуру игрового профиля", ec));
  }
  return {};
}

Result<void> check_metadata(const MinecraftVersion& version, const config::AppConfig& config) {
  if (version.id != config.minecraft_version) {
    return fail(listed_error("MINECRAFT_METADATA_MISMATCH"));
  }
  if (version.main_class.find_first_not_of(" \t\n\v\f\r") == std::string::npos) {
    return fail(listed_error("MINECRAFT_MAIN_CLASS_MISSING"));
  }
  if (version.java_version && version.java_version->major_version != config.java_major_version) {
    return fail(listed_error("JAVA_METADATA_MISMATCH").with_detail_int(version.java_version->major_version));
  }
  return {};
}

// The version's metadata file, downloaded into its folder, read back and checked.
Result<MinecraftVersion> install_metadata(const downloads::Downloader& downloader, const config::AppConfig& config,
                                          const VersionReference& entry, const fs::path& version_folder,
                                          const models::CancelCheck& cancelled, downloads::DigestCache* digests) {
  const DownloadJob job{entry.url, entry.sha1, std::nullopt, version_folder / (entry.id + ".json")};
  if (auto fetched = download_publisher_file(downloader, job, cancelled, {}, digests); !fetched) {
    return fail(std::move(fetched.error()));
  }
  const auto text = common::read_text_file(job.destination);
  if (!text) return fail(error::io_error("прочитать metadata Minecraft", text.error()));
  auto version = parse_minecraft_version(*text);
  if (!version) return fail(LauncherError::from(version.error()));
  if (auto checked = check_metadata(*version, config); !checked) return fail(std::move(checked.error()));
  return std::move(*version);
}

Result<void> install_client(const downloads::Downloader& downloader, const MinecraftVersion& version,
                            const fs::path& version_folder, models::OperationContext& context,
                            downloads::DigestCache* digests) {
  const auto* client = client_download_artifact(version);
  if (client == nullptr) {
    return fail(listed_error("MISSING_CLIENT_DOWNLOAD"));
  }
  context.set_sub_stage(kStageClient, client->size);
  const DownloadJob job{client->url, client->sha1, client->size, version_folder / (version.id + ".jar")};
  return download_publisher_file(downloader, job, context.cancel_check(), context.progress(), digests);
}

Result<void> install_logging_config(const downloads::Downloader& downloader, const MinecraftVersion& version,
                                    const fs::path& game_folder, const models::CancelCheck& cancelled,
                                    downloads::DigestCache* digests) {
  if (!version.logging) return {};
  const auto& file = version.logging->client.file;
  // The id comes from the metadata and names a file: it must stay in its folder.
  auto name = security::safe_relative_path(file.id.value_or(std::string(kDefaultLoggingFile)));
  if (!name) return fail(std::move(name.error()));
  const DownloadJob job{file.url, file.sha1, file.size, game_folder / "assets" / "log_configs" / *name};
  return download_publisher_file(downloader, job, cancelled, {}, digests);
}

}  // namespace

Result<MinecraftVersion> install_minecraft(const downloads::Downloader& downloader, const config::AppConfig& config,
                                           const InstallTarget& target, models::OperationContext& context) {
  const fs::path& game_folder = target.game_folder;

  context.set_sub_stage(kStageFolders, 0);
  if (auto made = make_game_folders(game_folder); !made) return fail(std::move(made.error()));

  context.set_sub_stage(kStageVersionList, 0);
  const auto manifest =
      fetch_version_manifest(downloader, config.endpoints.mojang_version_manifest, kMaxVersionManifestBytes);
  if (!manifest) return fail(manifest.error());
  const auto entry = find_version(*manifest, config.minecraft_version);
  if (!entry) return fail(entry.error());

  // The entry's id equals the configured version, which the configuration check keeps to a plain name.
  const fs::path version_folder = game_folder / "versions" / entry->id;
  std::error_code ec;
  fs::create_directories(version_folder, ec);
  if (ec) return fail(error::io_error("создать папку версии Minecraft", ec));

  context.set_sub_stage(kStageMetadata, 0);
  auto version = install_metadata(downloader, config, *entry, version_folder, context.cancel_check(), target.digests);
  if (!version) return version;

  if (auto done = install_client(downloader, *version, version_folder, context, target.digests); !done)
    return fail(done.error());
  if (auto done = install_logging_config(downloader, *version, game_folder, context.cancel_check(), target.digests);
      !done)
    return fail(done.error());
  if (auto done = install_libraries(downloader, *version, target, context); !done) return fail(done.error());
  if (auto done = install_assets(downloader, config, *version, target, context); !done) return fail(done.error());

  context.set_sub_stage(kStageNatives, 0);
  if (auto done = install_natives(game_folder, *version); !done) return fail(done.error());
  return version;
}

}  // namespace kyv::minecraft
