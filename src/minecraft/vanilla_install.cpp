/*
 * Installs the configured game version one step after another: game folders, the publisher's
 * version manifest, the version's metadata file, the client jar, the logging configuration,
 * libraries, assets and native libraries. Each step returns a Result, and the first failure ends
 * the run without removing what was already written. When `target.digests` is set, an earlier
 * installation is looked at on this thread while the manifest is fetched on another. The JobChecks
 * built after that carry the digests and the earlier look into the downloads. The metadata is
 * installed before the later steps because they read the parsed version.
 */
#include "minecraft/vanilla_install.hpp"

#include <algorithm>
#include <future>

#include "common/files.hpp"
#include "error/error_codes.hpp"
#include "minecraft/asset_install.hpp"
#include "minecraft/earlier_install.hpp"
#include "minecraft/library_install.hpp"
#include "minecraft/native_install.hpp"
#include "minecraft/version_manifest_fetch.hpp"
#include "security/relative_path.hpp"

namespace kyv::minecraft {
namespace fs = std::filesystem;

namespace {

// Creates every folder of kGameFolders below the game folder; create_directories also makes
// missing parents and succeeds on folders that already exist, so a second run passes here; the
// first error stops the loop.
Result<void> make_game_folders(const fs::path& game_folder) {
  for (const auto folder : kGameFolders) {
    std::error_code ec;
    fs::create_directories(game_folder / folder, ec);
    if (ec) return fail(error::io_error("создать структуру игрового профиля", ec));
  }
  return {};
}

// Rejects metadata whose id differs from the configured version, whose main class is blank, or
// whose Java major version differs from the configured one; metadata without javaVersion passes
// the Java check.
Result<void> check_metadata(const MinecraftVersion& version, const config::AppConfig& config) {
  if (version.id != config.minecraft_version) {
    return fail(listed_error("MINECRAFT_METADATA_MISMATCH"));
  }
  // find_first_not_of over whitespace gives npos both for "" and for text such as " \t", so both
  // count as missing.
  if (version.main_class.find_first_not_of(" \t\n\v\f\r") == std::string::npos) {
    return fail(listed_error("MINECRAFT_MAIN_CLASS_MISSING"));
  }
  if (version.java_version && version.java_version->major_version != config.java_major_version) {
    return fail(listed_error("JAVA_METADATA_MISMATCH").with_detail_int(version.java_version->major_version));
  }
  return {};
}

// The version's metadata file, downloaded into its folder, read back (or taken as the earlier
// look parsed it, when it is still that file) and checked.
Result<MinecraftVersion> install_metadata(const downloads::Downloader& downloader, const config::AppConfig& config,
                                          const VersionReference& entry, const fs::path& version_folder,
                                          const models::CancelCheck& cancelled, const JobChecks& checks) {
  // The job carries no size, so only the manifest entry's sha1 verifies it; the file is named
  // after the entry id, e.g. "1.20.1.json".
  const DownloadJob job{entry.url, entry.sha1, std::nullopt, version_folder / (entry.id + ".json")};
  if (auto fetched = download_publisher_file(downloader, job, cancelled, {}, checks); !fetched) {
    return fail(std::move(fetched.error()));
  }
  // take_version may hand over this very file already parsed by the earlier look, saving a read
  // and a parse; without an earlier look, or when it yields nothing, the file is read back from
  // disk.
  auto version = checks.earlier != nullptr ? checks.earlier->take_version(job.destination) : std::nullopt;
  if (!version) {
    const auto text = common::read_text_file(job.destination);
    if (!text) return fail(error::io_error("прочитать metadata Minecraft", text.error()));
    auto parsed = parse_minecraft_version(*text);
    if (!parsed) return fail(LauncherError::from(parsed.error()));
    version = std::move(*parsed);
  }
  // The check runs on the version from either source.
  if (auto checked = check_metadata(*version, config); !checked) return fail(std::move(checked.error()));
  return std::move(*version);
}

Result<void> install_client(const downloads::Downloader& downloader, const MinecraftVersion& version,
                            const fs::path& version_folder, models::OperationContext& context,
                            const JobChecks& checks) {
  const auto job = client_download_job(version, version_folder);
  if (!job) {
    return fail(listed_error("MISSING_CLIENT_DOWNLOAD"));
  }
  // The sub-stage total is the job's size; a job without one announces a total of 0.
  context.set_sub_stage(kStageClient, job->size.value_or(0));
  // Only the client download gets a progress callback here; the metadata and logging downloads
  // pass an empty one, so their bytes are not counted.
  return download_publisher_file(downloader, *job, context.cancel_check(), context.progress(), checks);
}

Result<void> install_logging_config(const downloads::Downloader& downloader, const MinecraftVersion& version,
                                    const fs::path& game_folder, const models::CancelCheck& cancelled,
                                    const JobChecks& checks) {
  auto job = logging_download_job(version, game_folder);
  // Three outcomes: an error when the id is not a safe relative path, none when the metadata names
  // no logging (nothing to do), or a job to run.
  if (!job) return fail(std::move(job.error()));
  if (!*job) return {};
  return download_publisher_file(downloader, **job, cancelled, {}, checks);
}

}  // namespace

std::optional<DownloadJob> client_download_job(const MinecraftVersion& version, const fs::path& version_folder) {
  const auto* client = client_download_artifact(version);
  if (client == nullptr) return std::nullopt;
  // The jar lands in the version folder named after the metadata id, e.g. "1.20.1.jar".
  return DownloadJob{client->url, client->sha1, client->size, version_folder / (version.id + ".jar")};
}

Result<std::optional<DownloadJob>> logging_download_job(const MinecraftVersion& version, const fs::path& game_folder) {
  if (!version.logging) return std::nullopt;
  const auto& file = version.logging->client.file;
  // The id comes from the metadata and names a file: it must stay in its folder.
  auto name = security::safe_relative_path(file.id.value_or(std::string(kDefaultLoggingFile)));
  if (!name) return fail(std::move(name.error()));
  // With no id the file becomes assets/log_configs/log4j2.xml below the game folder.
  return DownloadJob{file.url, file.sha1, file.size, game_folder / "assets" / "log_configs" / *name};
}

Result<MinecraftVersion> install_minecraft(const downloads::Downloader& downloader, const config::AppConfig& config,
                                           const InstallTarget& target, models::OperationContext& context) {
  const fs::path& game_folder = target.game_folder;

  context.set_sub_stage(kStageFolders, 0);
  if (auto made = make_game_folders(game_folder); !made) return fail(std::move(made.error()));

  context.set_sub_stage(kStageVersionList, 0);
  const auto parallel = downloads::download_parallelism(target.parallel_downloads);
  std::optional<EarlierInstall> earlier;
  const auto fetch_manifest = [&] {
    return fetch_version_manifest(downloader, config.endpoints.mojang_version_manifest, kMaxVersionManifestBytes);
  };
  const auto manifest = [&] {
    // Without digests there is no earlier look, and the manifest is fetched on the calling thread.
    if (target.digests == nullptr) return fetch_manifest();
    // The round trip is spent looking at what an earlier installation left.
    auto fetching = std::async(std::launch::async, fetch_manifest);
    // The look gets at least kLeastParallel workers, even when the configured parallelism is
    // lower.
    earlier =
        EarlierInstall::look(game_folder, config, *target.digests, std::max(parallel, EarlierInstall::kLeastParallel));
    return fetching.get();
  }();
  // A manifest failure is reported only after the earlier look has finished, because get waited
  // for the fetch.
  if (!manifest) return fail(manifest.error());
  // The pointer refers to `earlier`, which lives until this function returns, so every step below
  // may use it.
  const JobChecks checks{target.digests, earlier ? &*earlier : nullptr};
  const auto entry = find_version(*manifest, config.minecraft_version);
  if (!entry) return fail(entry.error());

  // The entry's id equals the configured version, which the configuration check keeps to a plain name.
  const fs::path version_folder = game_folder / "versions" / entry->id;
  std::error_code ec;
  fs::create_directories(version_folder, ec);
  if (ec) return fail(error::io_error("создать папку версии Minecraft", ec));

  context.set_sub_stage(kStageMetadata, 0);
  auto version = install_metadata(downloader, config, *entry, version_folder, context.cancel_check(), checks);
  // A failed result is returned as it is, carrying its error.
  if (!version) return version;

  if (auto done = install_client(downloader, *version, version_folder, context, checks); !done)
    return fail(done.error());
  if (auto done = install_logging_config(downloader, *version, game_folder, context.cancel_check(), checks); !done)
    return fail(done.error());
  if (auto done = install_libraries(downloader, *version, target, context, checks.earlier); !done)
    return fail(done.error());
  if (auto done = install_assets(downloader, config, *version, target, context, checks.earlier); !done)
    return fail(done.error());

  // The natives come last; install_natives takes no downloader, so it works only with files
  // earlier steps left on disk.
  context.set_sub_stage(kStageNatives, 0);
  if (auto done = install_natives(game_folder, *version); !done) return fail(done.error());
  return version;
}

}  // namespace kyv::minecraft
