#pragma once
// What an earlier installation left in the game folder, looked at while the version list is
// fetched (a round trip a check of an unchanged folder would otherwise wait for): its version
// metadata and asset index, read and parsed, and which of the files they name are in place by
// the digests of verified files alone, none of them read. The installation takes each part only
// where it still holds: a parse while its file is the very file that was read, a file found in
// place where its job is the same job (address, digest, size and destination), its address
// checked by the look. Everything else, and every file not found in place, it does the usual way.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/app_config.hpp"
#include "downloads/digest_cache.hpp"
#include "minecraft/asset_install.hpp"
#include "minecraft/download_jobs.hpp"
#include "minecraft/version_metadata.hpp"
#include "platform/file_identity.hpp"

namespace kyv::minecraft {

class EarlierInstall {
 public:
  // The look is local work (a stat call and a look-up per file), so it keeps at least this many
  // files in hand whatever the download setting.
  static constexpr std::size_t kLeastParallel = 8;

  // Never fails: what cannot be read or parsed stays unknown. Up to `parallel` files are looked
  // at at once.
  [[nodiscard]] static EarlierInstall look(const std::filesystem::path& game_folder, const config::AppConfig& config,
                                           downloads::DigestCache& digests, std::size_t parallel);

  EarlierInstall() = default;
  EarlierInstall(EarlierInstall&&) = default;
  EarlierInstall& operator=(EarlierInstall&&) = default;
  EarlierInstall(const EarlierInstall&) = delete;
  EarlierInstall& operator=(const EarlierInstall&) = delete;

  // The asset objects as read from an index, and which of them were found in place (their
  // addresses checked).
  struct AssetPlan {
    AssetFiles files;
    std::vector<char> found;
  };

  // Handed over once, when the file at `file` is still the file that was read: the metadata's
  // parse, and the objects read from the index.
  [[nodiscard]] std::optional<MinecraftVersion> take_version(const std::filesystem::path& file);
  [[nodiscard]] std::optional<AssetPlan> take_asset_plan(const std::filesystem::path& file);

  // The job's file (the client, the logging configuration, a library or the asset index) was
  // found in place for this very job, and its address passed the check.
  [[nodiscard]] bool in_place(const DownloadJob& job) const;

 private:
  template <class T>
  struct Parsed {
    std::filesystem::path file;
    platform::FileIdentity identity;
    T value;
  };
  template <class T>
  static std::optional<T> take(std::optional<Parsed<T>>& parsed, const std::filesystem::path& file);

  std::optional<Parsed<MinecraftVersion>> version_;
  std::optional<Parsed<AssetPlan>> assets_;
  std::vector<DownloadJob> jobs_;
  // Destination -> its job, for the jobs found in place (the keys view the jobs' own paths).
  std::unordered_map<std::string_view, std::size_t> found_;
};

}  // namespace kyv::minecraft
