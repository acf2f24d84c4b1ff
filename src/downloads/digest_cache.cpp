#include "downloads/digest_cache.hpp"

#include <algorithm>
#include <shared_mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "downloads/file_check.hpp"
#include "downloads/job_group.hpp"
#include "downloads/verified_record.hpp"

namespace kyv::downloads {
namespace {

std::int64_t nanoseconds_of(std::chrono::nanoseconds span) { return span.count(); }

// The margin a stamp needs: whole seconds tell of a file system that keeps no finer stamps.
std::int64_t margin_of(std::int64_t stamp_ns) {
  return stamp_ns % nanoseconds_of(std::chrono::seconds(1)) == 0 ? nanoseconds_of(DigestCache::kSettleMargin)
                                                                 : nanoseconds_of(DigestCache::kFineSettleMargin);
}

constexpr int kSpins = 64;
// Files read at once on the cache's own thread once their stamps settle.
constexpr std::size_t kLaterReadings = 4;

void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// The cache's critical sections are a look-up or an insert. A check that waited for one asleep in
// the kernel, as a reader-writer lock's waiters do, lost far more than the wait: with eight checks
// at once that was most of the time a first check with a record took over one without. So a
// check spins a little on the lock first, taken as `Lock` (std::unique_lock or std::shared_lock)
// takes it.
template <template <class> class Lock, class Mutex>
Lock<Mutex> lock_soon(Mutex& mutex) {
  for (int i = 0; i < kSpins; ++i) {
    Lock<Mutex> lock(mutex, std::try_to_lock);
    if (lock.owns_lock()) return lock;
    spin_pause();
  }
  return Lock<Mutex>(mutex);
}

}  // namespace

bool DigestCache::settled_before(const platform::FileIdentity& identity, std::int64_t moment_ns) {
  return identity.modified_ns < moment_ns - margin_of(identity.modified_ns) &&
         identity.changed_ns < moment_ns - margin_of(identity.changed_ns);
}

namespace {

// The first moment the identity's stamps are settled before.
std::int64_t settles_at(const platform::FileIdentity& identity) {
  return std::max(identity.modified_ns + margin_of(identity.modified_ns),
                  identity.changed_ns + margin_of(identity.changed_ns)) +
         1;
}

}  // namespace

std::int64_t DigestCache::now_ns() const { return nanoseconds_of(now_().time_since_epoch()); }

std::optional<DigestCache::Known> DigestCache::known_as(const platform::FileIdentity& identity, HashKind kind,
                                                        std::string_view lower_hex, bool trusted) {
  Known known{identity, {}, trusted};
  if (!digest_bytes_of(lower_hex, kind, known.digest)) return std::nullopt;
  return known;
}

namespace {

HashKind kind_of(const std::string& key) { return key[0] == '1' ? HashKind::sha1 : HashKind::sha256; }

std::string_view bytes_of(const std::array<char, 32>& digest, HashKind kind) {
  return {digest.data(), kind == HashKind::sha1 ? 20u : 32u};
}

}  // namespace

DigestCache::DigestCache(Clock now) : now_(std::move(now)) {}

DigestCache::DigestCache(RecordOptions record, Clock now) : now_(std::move(now)), record_(std::move(record)) {}

DigestCache::~DigestCache() { finish_saving(); }

std::string DigestCache::key_of(std::string_view path, HashKind kind) {
  std::string key;
  key.reserve(path.size() + 1);
  key.push_back(kind == HashKind::sha1 ? '1' : '2');
  key.append(path);
  return key;
}

void DigestCache::warn(std::string_view line) const {
  if (record_.warn) record_.warn(line);
}

void DigestCache::ensure_loaded() {
  // Read once for the life of the cache: the checks of many files at once take no lock for it.
  if (ready_.load(std::memory_order_acquire)) return;
  // Another check is reading it: a millisecond or so, once per launcher. The checks started with it
  // wait awake, as asleep each would take about as long again to be woken on a virtual machine;
  // yielding, so that on a machine of few cores the reading goes on meanwhile.
  if (loading_.load(std::memory_order_acquire)) {
    const auto until = std::chrono::steady_clock::now() + kAwakeLoadWait;
    while (!ready_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
    if (ready_.load(std::memory_order_acquire)) return;
  }
  {
    std::shared_lock lock(mutex_);
    if (loaded_) return;
  }
  std::lock_guard lock(mutex_);
  load_locked();
}

void DigestCache::load_locked() {
  if (loaded_) return;
  loaded_ = true;
  loading_.store(true, std::memory_order_release);
  // Set on every way out: the record is read or found unusable.
  struct Ready {
    std::atomic<bool>& flag;
    ~Ready() { flag.store(true, std::memory_order_release); }
  } ready{ready_};
  if (record_.file.empty()) return;
  // A sealed copy, looked up where it lies: another writer cutting the file in place (a backup
  // restored over the data folder) cannot pull it from under the look-ups.
  auto copy = common::sealed_copy(record_.file, {.max_bytes = kMaxVerifiedRecordBytes});
  if (!copy && copy.error() == std::errc::no_such_file_or_directory) return;
  if (copy && of_an_earlier_version(copy->bytes())) {
    // Its entries lack what this release checks: the files are read once more and recorded anew.
    dirty_ = true;
    if (record_.info) {
      record_.info(
          fmt::format("Record of verified files {} is an earlier release's: rebuilt once", record_.file.string()));
    }
    return;
  }
  auto read = copy ? RecordedFiles::read(std::move(*copy), kMaxEntries)
                   : std::unexpected(copy.error() == common::FileError::too_large
                                         ? fmt::format("larger than {} bytes", kMaxVerifiedRecordBytes)
                                         : copy.error().message());
  if (!read) {
    // Replaced by the next save, whatever it holds.
    dirty_ = true;
    warn(fmt::format("Record of verified files {} ignored and will be replaced: {}", record_.file.string(),
                     read.error()));
    return;
  }
  recorded_count_ = read->size();
  // A record stamped later than now was written before the clock went back: now bounds it.
  recorded_written_ = std::min(read->written_ns(), now_ns());
  recorded_ = std::move(*read);
}

Result<std::string> DigestCache::digest(const std::filesystem::path& path, HashKind kind,
                                        const std::optional<platform::FileIdentity>& seen) {
  const auto before = seen ? seen : platform::file_identity(path);
  // Before any change below: the record read later would bring back what was learnt since.
  ensure_loaded();
  if (before) {
    if (auto digest = lookup(path.native(), kind, *before)) return std::move(*digest);
  }

  const auto started = now_ns();
  // The file as read, looked at through the reading's own descriptor: a write during the reading
  // or another file put in the path's place shows as a change.
  auto read = hash_file_as_read(path, kind);
  const bool unchanged = read && read->identity && before && *read->identity == *before;
  Result<std::string> value = read ? Result<std::string>(std::move(read->digest)) : fail(std::move(read.error()));

  // Kept only when nothing changed during the reading and the stamps are settled before it, so
  // any later write must show in the identity. A failure of the system (a read error) says
  // nothing about the bytes and is never kept.
  const bool settled = settled_before(*before, started);
  const auto known = value && unchanged && settled ? known_as(*before, kind, *value, true) : std::nullopt;
  // The key is made before the lock, for either use below.
  auto key = key_of(path.native(), kind);
  auto entry = known ? entry_of(std::exchange(key, {}), *known) : KnownFiles::node_type();
  const auto lock = lock_soon<std::unique_lock>(mutex_);
  ++fresh_readings_;
  // A file written moments ago (by the loader's installer, say) is read again once settled; a
  // file read again and again while it is being written, with no save between, is not listed
  // without end.
  if (value && unchanged && !settled && !record_.file.empty() && unsettled_.size() < kMaxEntries) {
    unsettled_.push_back({path.native(), kind, *before});
  }
  if (entry) {
    learn(std::move(entry), path.native(), kind);
    dirty_ = true;
  } else if (forget(key, path.native(), kind)) {
    dirty_ = true;
  }
  return value;
}

DigestCache::KnownFiles::node_type DigestCache::entry_of(std::string&& key, const Known& known) {
  KnownFiles one;
  one.emplace(std::move(key), known);
  return one.extract(one.begin());
}

void DigestCache::learn(KnownFiles::node_type&& entry, std::string_view path, HashKind kind) {
  (void)forget(entry.key(), path, kind);
  if (known_.size() + recorded_count_ >= kMaxEntries) {
    known_.clear();
    recorded_.reset();
    recorded_gone_.clear();
    recorded_count_ = 0;
  }
  known_.insert(std::move(entry));
}

bool DigestCache::forget(const std::string& key, std::string_view path, HashKind kind) {
  if (known_.erase(key) != 0) return true;
  if (!recorded_) return false;
  const auto place = recorded_->find(path, kind);
  if (!place || !recorded_live(*place)) return false;
  forget_recorded(*place);
  return true;
}

void DigestCache::forget_recorded(std::size_t place) {
  if (recorded_gone_.empty()) recorded_gone_.assign(recorded_->size(), 0);
  recorded_gone_[place] = 1;
  --recorded_count_;
}

bool DigestCache::recorded_live(std::size_t place) const {
  return recorded_gone_.empty() || recorded_gone_[place] == 0;
}

void DigestCache::learn_written(const std::filesystem::path& path, HashKind kind, std::string_view digest) {
  const auto identity = platform::file_identity(path);
  if (!identity) return;
  ensure_loaded();
  const auto known = known_as(*identity, kind, digest, settled_before(*identity, now_ns()));
  if (!known) return;
  auto entry = entry_of(key_of(path.native(), kind), *known);
  const auto lock = lock_soon<std::unique_lock>(mutex_);
  learn(std::move(entry), path.native(), kind);
  dirty_ = true;
}

void DigestCache::preload() { ensure_loaded(); }

std::optional<std::string> DigestCache::lookup(std::string_view path, HashKind kind,
                                               const platform::FileIdentity& seen) {
  ensure_loaded();
  // Shared: the checks of many files at once do not queue behind each other.
  const auto lock = lock_soon<std::shared_lock>(mutex_);
  // A fresh launcher has learnt nothing yet: no key to make.
  if (!known_.empty()) {
    if (const auto it = known_.find(key_of(path, kind)); it != known_.end()) {
      if (it->second.trusted && it->second.identity == seen) return digest_text(bytes_of(it->second.digest, kind));
      return std::nullopt;
    }
  }
  const auto entry = vouched(path, kind, seen);
  if (!entry) return std::nullopt;
  return digest_text(entry->digest_bytes);
}

std::optional<VerifiedEntry> DigestCache::vouched(std::string_view path, HashKind kind,
                                                  const platform::FileIdentity& seen) const {
  if (!recorded_) return std::nullopt;
  const auto place = recorded_->find(path, kind);
  if (!place || !recorded_live(*place)) return std::nullopt;
  auto entry = recorded_->entry(*place);
  // An entry whose stamps were not settled when the record was written is read again.
  if (!entry || entry->identity != seen || !settled_before(entry->identity, recorded_written_)) return std::nullopt;
  return entry;
}

bool DigestCache::holds(std::string_view path, const platform::FileIdentity& seen, HashKind kind,
                        std::string_view expected_hex) {
  ensure_loaded();
  const auto lock = lock_soon<std::shared_lock>(mutex_);
  // A fresh launcher has learnt nothing yet: the record alone answers, and no key is made.
  if (!known_.empty()) {
    if (const auto it = known_.find(key_of(path, kind)); it != known_.end()) {
      const auto& known = it->second;
      return known.trusted && known.identity == seen && hex_matches_bytes(expected_hex, bytes_of(known.digest, kind));
    }
  }
  const auto entry = vouched(path, kind, seen);
  return entry && hex_matches_bytes(expected_hex, entry->digest_bytes);
}

bool DigestCache::knows_nothing() const {
  {
    std::shared_lock lock(mutex_);
    if (!known_.empty()) return false;
    if (loaded_) return recorded_count_ == 0;
  }
  std::error_code ec;
  return record_.file.empty() || (!std::filesystem::exists(record_.file, ec) && !ec);
}

void DigestCache::clear() {
  std::lock_guard lock(mutex_);
  load_locked();
  dirty_ = dirty_ || !known_.empty() || recorded_count_ != 0;
  known_.clear();
  recorded_.reset();
  recorded_gone_.clear();
  recorded_count_ = 0;
}

void DigestCache::forget_below(const std::filesystem::path& folder) {
  std::string prefix = folder.native();
  if (prefix.empty()) return;
  if (prefix.back() != '/') prefix.push_back('/');
  std::lock_guard lock(mutex_);
  load_locked();
  dirty_ =
      std::erase_if(
          known_, [&](const auto& item) { return std::string_view(item.first).substr(1).starts_with(prefix); }) != 0 ||
      dirty_;
  for (std::size_t place = 0; recorded_ && place < recorded_->size(); ++place) {
    if (!recorded_live(place)) continue;
    if (const auto entry = recorded_->entry(place); entry && entry->path.starts_with(prefix)) {
      forget_recorded(place);
      dirty_ = true;
    }
  }
}

void DigestCache::save() {
  auto unsettled = write_record();
  if (!unsettled.empty()) read_once_settled(std::move(unsettled));
}

std::vector<DigestCache::Unsettled> DigestCache::write_record() {
  if (record_.file.empty()) return {};
  std::lock_guard saving(save_mutex_);
  std::int64_t written = 0;
  std::vector<Unsettled> unsettled;
  {
    std::lock_guard lock(mutex_);
    unsettled.swap(unsettled_);
    if (!dirty_) return unsettled;
    written = now_ns();
    // A file learnt with stamps too fresh for this record would be read again by the next start
    // all the same: it is left out, and read again once its stamps have settled.
    // One whose stamps have settled is vouched for by this record, for this process as for the
    // next.
    for (auto it = known_.begin(); it != known_.end();) {
      auto& [key, known] = *it;
      if (known.trusted || settled_before(known.identity, written)) {
        known.trusted = true;
        ++it;
        continue;
      }
      unsettled.push_back({key.substr(1), kind_of(key), known.identity});
      it = known_.erase(it);
    }
    dirty_ = false;
  }
  // Written straight from what is known, entry by entry: no copy of the entries is made.
  const auto entries = [this](const std::function<void(const VerifiedEntry&)>& take) {
    for (const auto& [key, known] : known_) {
      const auto kind = kind_of(key);
      take({std::string_view(key).substr(1), kind, known.identity, bytes_of(known.digest, kind)});
    }
    for (std::size_t place = 0; recorded_ && place < recorded_->size(); ++place) {
      if (!recorded_live(place)) continue;
      const auto entry = recorded_->entry(place);
      if (entry && settled_before(entry->identity, recorded_written_)) take(*entry);
    }
  };
  auto ec = common::ensure_folder(record_.file.parent_path());
  if (!ec) {
    ec = common::replace_file_durably(record_.file,
                                      [&](const common::ContentSink& sink) {
                                        std::shared_lock lock(mutex_);
                                        return write_verified_record(entries, written, sink);
                                      },
                                      {.calls = record_.calls});
  }
  if (ec) {
    {
      std::lock_guard lock(mutex_);
      dirty_ = true;
    }
    warn(fmt::format("Record of verified files {} not written: {}", record_.file.string(), ec.message()));
  }
  return unsettled;
}

void DigestCache::save_soon() {
  if (record_.file.empty()) return;
  {
    std::lock_guard lock(later_mutex_);
    if (!later_closed_) {
      later_save_ = true;
      wake_later();
      return;
    }
  }
  save();
}

void DigestCache::read_once_settled(std::vector<Unsettled> files) {
  std::lock_guard lock(later_mutex_);
  if (later_closed_) return;
  for (auto& file : files) later_files_.push_back(std::move(file));
  wake_later();
}

void DigestCache::wake_later() {
  if (!later_.joinable()) later_ = std::jthread([this](const std::stop_token& stop) { work_later(stop); });
  later_wake_.notify_one();
}

void DigestCache::work_later(const std::stop_token& stop) {
  for (;;) {
    std::vector<Unsettled> files;
    bool save_asked = false;
    {
      std::unique_lock lock(later_mutex_);
      later_wake_.wait(lock, stop, [this] { return later_save_ || !later_files_.empty(); });
      files.swap(later_files_);
      save_asked = std::exchange(later_save_, false);
    }
    if (!save_asked && files.empty()) return;  // the cache ends with nothing left to do
    // What this save leaves out is read here too, also when the cache is ending.
    if (save_asked) {
      for (auto& file : write_record()) files.push_back(std::move(file));
    }
    if (files.empty()) continue;
    std::int64_t due = 0;
    for (const auto& file : files) due = std::max(due, settles_at(file.identity));
    // Not cut short when the cache ends: the wait is at most the widest margin, whatever the
    // clock does meanwhile, and what is read here the next start does not read.
    std::this_thread::sleep_for(
        std::chrono::nanoseconds(std::clamp<std::int64_t>(due - now_ns(), 0, nanoseconds_of(kSettleMargin) + 1)));
    // Read like any file whose stamps have settled, so a change made as it was put in place shows
    // in its digest; one the clock has not yet reached (it went back) is left to the next start.
    const auto now = now_ns();
    std::erase_if(files, [now](const Unsettled& file) { return !settled_before(file.identity, now); });
    // Several at a time: an install's last moments can leave a hundred megabytes to read.
    (void)run_job_group(files.size(), kLaterReadings, [this, &files](std::size_t i) -> Result<void> {
      (void)digest(files[i].path, files[i].kind);
      return {};
    });
    if (!files.empty()) save();
    // Once stopped, the wait above answers at once: what was asked before the end is still done.
  }
}

void DigestCache::finish_saving() {
  std::jthread later;
  {
    std::lock_guard lock(later_mutex_);
    later_closed_ = true;
    later = std::move(later_);
  }
  if (later.joinable()) {
    later.request_stop();
    later.join();
  }
}

std::uint64_t DigestCache::fresh_readings() const {
  std::shared_lock lock(mutex_);
  return fresh_readings_;
}

}  // namespace kyv::downloads
