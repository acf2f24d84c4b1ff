#pragma once
// Digests of files on disk, reused while a file is provably the same file: a second install over a
// complete game folder, the snapshot's polls and the modpack update's plan would otherwise read
// and hash the same gigabyte again and again. An answer taken from here is always the one a fresh
// reading would give.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "downloads/digest.hpp"
#include "error/launcher_error.hpp"
#include "platform/file_identity.hpp"

namespace kyv::downloads {

// Thread-safe: parallel downloads, the snapshot and the commands share one.
class DigestCache {
 public:
  // Wall-clock time, the clock file time stamps are taken from.
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // File system time stamps are coarse (one kernel tick, or seconds on some file systems): a file
  // written within this margin of its reading could change again without a new stamp, so its
  // digest is not kept.
  static constexpr std::chrono::seconds kSettleMargin{2};
  // Paths of files long gone are dropped all at once past this many entries (a game folder holds
  // some four thousand files that are checked).
  static constexpr std::size_t kMaxEntries = 32768;

  explicit DigestCache(Clock now = [] { return std::chrono::system_clock::now(); });

  // The file's digest (lower-case hex), or the error of `hash_file`.
  [[nodiscard]] Result<std::string> digest(const std::filesystem::path& path, HashKind kind);

  // Forgets every digest: the next reading of each file is a fresh one (a full check).
  void clear();

  // How many digests were read from the files rather than from here.
  [[nodiscard]] std::uint64_t fresh_readings() const;

 private:
  struct Known {
    platform::FileIdentity identity;
    Result<std::string> digest;
  };

  Clock now_;
  mutable std::mutex mutex_;
  std::map<std::pair<std::filesystem::path, HashKind>, Known> known_;
  std::uint64_t fresh_readings_ = 0;
};

}  // namespace kyv::downloads
