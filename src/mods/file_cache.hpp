#pragma once
// Reuse of what was learnt from a mod file (its SHA-256, its jar metadata) while the file is
// provably the same file: the snapshot asks again every few seconds, and re-hashing hundreds of
// megabytes each time is what this saves. An answer taken from here is always the one a fresh
// reading would give.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <sys/types.h>

#include "downloads/digest_cache.hpp"
#include "error/launcher_error.hpp"
#include "mods/jar_metadata.hpp"
#include "platform/file_identity.hpp"

namespace kyv::mods {

using platform::file_identity;
using platform::FileIdentity;

// Thread-safe: the snapshot may run on several command threads at once. Callers that keep one
// (the application state) share it between all their checks.
class ModFileCache {
 public:
  // Wall-clock time, the clock file time stamps are taken from.
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // File system time stamps are coarse (one kernel tick, or seconds on some file systems): a file
  // written within this margin of its reading could change again without a new stamp, so what is
  // read from it is not kept.
  static constexpr std::chrono::seconds kSettleMargin{2};
  // Paths of files long gone are dropped all at once past this many entries.
  static constexpr std::size_t kMaxEntries = 4096;

  explicit ModFileCache(Clock now = [] { return std::chrono::system_clock::now(); });
  // Keeps its digests in `digests`, shared with the other checks of the same files (the download
  // client's).
  explicit ModFileCache(
      std::shared_ptr<downloads::DigestCache> digests, Clock now = [] { return std::chrono::system_clock::now(); });

  // The file's SHA-256 (lower-case hex), or the error of `downloads::hash_file`.
  [[nodiscard]] Result<std::string> sha256(const std::filesystem::path& path);
  [[nodiscard]] downloads::DigestCache& digests() const { return *digests_; }
  // `inspect_jar` of the file, failures included.
  [[nodiscard]] Result<JarMetadata> metadata(const std::filesystem::path& path);

  // How many answers were read from the files rather than from here.
  [[nodiscard]] std::uint64_t fresh_readings() const;

 private:
  template <class T>
  struct Known {
    FileIdentity identity;
    T value;
  };

  template <class T, class Read>
  T lookup(std::map<std::filesystem::path, Known<T>>& known, const std::filesystem::path& path, Read read);

  Clock now_;
  mutable std::mutex mutex_;
  std::shared_ptr<downloads::DigestCache> digests_;
  std::map<std::filesystem::path, Known<Result<JarMetadata>>> metadata_;
  std::uint64_t fresh_readings_ = 0;
};

}  // namespace kyv::mods
