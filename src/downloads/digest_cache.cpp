#include "downloads/digest_cache.hpp"

#include "downloads/file_check.hpp"

namespace kyv::downloads {

DigestCache::DigestCache(Clock now) : now_(std::move(now)) {}

Result<std::string> DigestCache::digest(const std::filesystem::path& path, HashKind kind) {
  auto key = std::pair(path, kind);
  const auto before = platform::file_identity(path);
  if (before) {
    std::lock_guard lock(mutex_);
    if (auto it = known_.find(key); it != known_.end() && it->second.identity == before) return it->second.digest;
  }

  const auto started = std::chrono::duration_cast<std::chrono::nanoseconds>(now_().time_since_epoch()).count();
  auto value = hash_file(path, kind);
  const auto after = platform::file_identity(path);

  std::lock_guard lock(mutex_);
  ++fresh_readings_;
  // Kept only when nothing changed during the reading and the stamps are older than their
  // granularity, so any later write must show in the identity. A failure of the system (a read
  // error) says nothing about the bytes and is never kept.
  const auto settled_before = started - std::chrono::nanoseconds(kSettleMargin).count();
  if (value && before && after == before && before->modified_ns < settled_before &&
      before->changed_ns < settled_before) {
    if (known_.size() >= kMaxEntries) known_.clear();
    known_.insert_or_assign(std::move(key), Known{*before, value});
  } else {
    known_.erase(key);
  }
  return value;
}

void DigestCache::clear() {
  std::lock_guard lock(mutex_);
  known_.clear();
}

std::uint64_t DigestCache::fresh_readings() const {
  std::lock_guard lock(mutex_);
  return fresh_readings_;
}

}  // namespace kyv::downloads
