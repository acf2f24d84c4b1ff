#include "mods/file_cache.hpp"

#include <utility>

#include "downloads/file_check.hpp"

namespace kyv::mods {
namespace {

// A failure of the system (a full descriptor table, a read error) says nothing about the bytes
// and may pass; only answers that follow from the content are kept.
template <class T>
bool follows_from_content(const Result<T>& value) {
  return value.has_value() || (value.error().code != "IO_ERROR" && value.error().code != "JAR_SCAN_FAILED");
}

}  // namespace

ModFileCache::ModFileCache(Clock now) : now_(now), digests_(std::make_shared<downloads::DigestCache>(std::move(now))) {}

ModFileCache::ModFileCache(std::shared_ptr<downloads::DigestCache> digests, Clock now)
    : now_(std::move(now)), digests_(std::move(digests)) {}

template <class T, class Read>
T ModFileCache::lookup(std::map<std::filesystem::path, Known<T>>& known, const std::filesystem::path& path, Read read) {
  const auto before = file_identity(path);
  if (before) {
    std::lock_guard lock(mutex_);
    if (auto it = known.find(path); it != known.end() && it->second.identity == before) return it->second.value;
  }

  const auto started = std::chrono::duration_cast<std::chrono::nanoseconds>(now_().time_since_epoch()).count();
  T value = read(path);
  const auto after = file_identity(path);

  std::lock_guard lock(mutex_);
  ++fresh_readings_;
  // Kept only when nothing changed during the reading and the stamps are older than their
  // granularity, so any later write must show in the identity.
  const auto settled_before = started - std::chrono::nanoseconds(kSettleMargin).count();
  if (before && after == before && before->modified_ns < settled_before && before->changed_ns < settled_before &&
      follows_from_content(value)) {
    if (known.size() >= kMaxEntries) known.clear();
    known.insert_or_assign(path, Known<T>{*before, value});
  } else {
    known.erase(path);
  }
  return value;
}

Result<std::string> ModFileCache::sha256(const std::filesystem::path& path) {
  return digests_->digest(path, downloads::HashKind::sha256);
}

Result<JarMetadata> ModFileCache::metadata(const std::filesystem::path& path) {
  return lookup(metadata_, path, [](const std::filesystem::path& p) { return inspect_jar(p); });
}

std::uint64_t ModFileCache::fresh_readings() const {
  std::lock_guard lock(mutex_);
  return fresh_readings_ + digests_->fresh_readings();
}

}  // namespace kyv::mods
