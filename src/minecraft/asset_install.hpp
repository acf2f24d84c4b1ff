#pragma once
// The game's assets: the version's asset index and every object it names, stored by hash.
#include <array>
#include <cstdint>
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

// The objects to fetch, one per distinct hash (objects sharing one are one file, fetched once),
// in the index's order. An index names tens of thousands, so each is kept small: its hash as 20
// bytes (the text itself only when the index does not write it in lower case) and its size. A
// job's address and stored file are made from the hash when the job starts.
class AssetFiles {
 public:
  // Lists the object unless its hash is listed already. False, and nothing listed, when the hash
  // is not 40 hexadecimal digits.
  bool add(std::string_view hash, std::uint64_t size);

  [[nodiscard]] std::size_t size() const { return files_.size(); }
  // The sizes added up.
  [[nodiscard]] std::uint64_t total_size() const;
  // The i-th hash as the index wrote it, and the i-th size.
  [[nodiscard]] std::string hash(std::size_t i) const;
  // The same written into `buffer`, for callers that keep no copy.
  [[nodiscard]] std::string_view hash(std::size_t i, std::array<char, 40>& buffer) const;
  [[nodiscard]] std::uint64_t size_of(std::size_t i) const { return files_[i].size; }
  // The i-th download: the base without trailing "/", "/", the object's path; stored at the
  // object's path below `objects_folder`.
  [[nodiscard]] DownloadJob job(std::size_t i, std::string_view resources_base,
                                const std::filesystem::path& objects_folder) const;

 private:
  static constexpr std::uint32_t kLowerCase = UINT32_MAX;
  struct File {
    std::array<std::uint8_t, 20> digest;
    std::uint32_t written;  // kLowerCase, or where the text is in written_
    std::uint64_t size;
  };
  [[nodiscard]] bool same_hash(const File& listed, const File& candidate, std::string_view text) const;
  void grow_slots();

  std::vector<File> files_;
  std::vector<std::string> written_;
  // Open addressing by digest: 1 + the file's place in files_, 0 for a free slot.
  std::vector<std::uint32_t> slots_;
};

// The objects of a parsed index, in its own (name) order. A hash that is not 40 hexadecimal
// digits is refused with INVALID_ASSET_HASH before anything is fetched: it names the stored file.
[[nodiscard]] Result<AssetFiles> plan_asset_downloads(const AssetIndex& index);

// The same straight from the index's text, with the same answer and errors as parse_asset_index
// followed by plan_asset_downloads (INVALID_JSON for a text the reader refuses). A text whose
// names come in order, each once, as the publisher writes them, is read without building the
// index; any other is read into the index first.
[[nodiscard]] Result<AssetFiles> read_asset_files(std::string_view text);

// The asset index's job: into "assets/indexes" of the game folder, named by asset_index_name;
// the name must stay in its folder.
[[nodiscard]] Result<DownloadJob> asset_index_download_job(const MinecraftVersion& version,
                                                           const std::filesystem::path& game_folder);

// Downloads and reads the asset index, then announces the assets' sub-stage with their total and
// downloads the objects. The look at an earlier installation lends its list of the objects while
// the index is still the file it read, and which of them it found in place.
[[nodiscard]] Result<void> install_assets(const downloads::Downloader& downloader, const config::AppConfig& config,
                                          const MinecraftVersion& version, const InstallTarget& target,
                                          models::OperationContext& context, EarlierInstall* earlier = nullptr);

}  // namespace kyv::minecraft
