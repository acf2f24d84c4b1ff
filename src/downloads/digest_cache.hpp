#pragma once
// Digests of files on disk, reused while a file is provably the same file: a second install over a
// complete game folder, the snapshot's polls and the modpack update's plan would otherwise read
// and hash the same gigabyte again and again. An answer taken from here is always the one a fresh
// reading would give.
//
// With a record file (the application state's, in the data folder) what was learnt lasts beyond
// the process: the record is read on first use and written by save(), once per operation, through
// the durable writer. Files put in place too recently for that record are read again once their
// stamps have settled, by a thread of the cache's own, and saved then. A record that cannot be used is ignored with one
// warning and replaced by the next save; an earlier release's record is rebuilt the same way, with
// one INFO line.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/files.hpp"
#include "downloads/digest.hpp"
#include "downloads/verified_record.hpp"
#include "error/launcher_error.hpp"
#include "platform/file_identity.hpp"

namespace kyv::downloads {

// Thread-safe: parallel downloads, the snapshot and the commands share one.
class DigestCache {
 public:
  // Wall-clock time, the clock file time stamps are taken from.
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // Receives a line for the launcher log.
  using Warn = std::function<void(std::string_view)>;
  using Info = std::function<void(std::string_view)>;

  // File system time stamps are coarse: a write that follows a reading within one step of the
  // clock that stamps files can leave the same stamps. So a file's identity vouches for its
  // content only once both its stamps are older, by more than that step, than the moment that
  // vouches for the file (its reading, or the writing of the record that holds it): by this much
  // for stamps in whole seconds (FAT keeps two-second ones), and by the finer margin for stamps
  // with a fraction of a second (the kernel takes them from its coarse clock, at most one tick of
  // 10 ms behind the wall clock).
  static constexpr std::chrono::seconds kSettleMargin{2};
  static constexpr std::chrono::milliseconds kFineSettleMargin{100};
  [[nodiscard]] static bool settled_before(const platform::FileIdentity& identity, std::int64_t moment_ns);
  // Paths of files long gone are dropped all at once past this many entries (a game folder holds
  // some four thousand files that are checked; sixteen times that still fits).
  static constexpr std::size_t kMaxEntries = 65536;

  struct RecordOptions {
    std::filesystem::path file;
    Warn warn;
    // Says an earlier release's record is rebuilt.
    Info info = {};
    // Test seam for the durable writer's system calls; null: the real ones.
    common::FileSystemCalls* calls = nullptr;
  };

  // Kept in memory only.
  explicit DigestCache(Clock now = [] { return std::chrono::system_clock::now(); });
  // Kept in memory and in `record.file`.
  explicit DigestCache(
      RecordOptions record, Clock now = [] { return std::chrono::system_clock::now(); });
  // Waits for a save still due (finish_saving).
  ~DigestCache();
  DigestCache(const DigestCache&) = delete;
  DigestCache& operator=(const DigestCache&) = delete;

  // The file's digest (lower-case hex), or the error of `hash_file`. `seen` is the file's identity
  // when the caller has just read it (saves a second look at the file).
  [[nodiscard]] Result<std::string> digest(const std::filesystem::path& path, HashKind kind,
                                           const std::optional<platform::FileIdentity>& seen = std::nullopt);

  // Learns the digest of a file this process has just checked and put in place itself (a
  // download renamed over its target), with the identity it has there now: its content is known
  // without reading it. Its stamps are as fresh as the move, so it is trusted, by this process and
  // by a launcher started later, once a record that holds it was written past their margin; until
  // then this process reads it again at its next use. Nothing when the file cannot be looked at.
  void learn_written(const std::filesystem::path& path, HashKind kind, std::string_view digest);

  // Reads the record now rather than at the first look-up.
  void preload();
  // The record has been read (or there is none): look-ups no longer wait for it. Never waits.
  [[nodiscard]] bool ready() const { return ready_.load(std::memory_order_acquire); }
  // Nothing can be found here: nothing learnt and no record file in place (looked for, not read).
  // A caller may then skip looking at files only to look them up.
  [[nodiscard]] bool knows_nothing() const;

  // Whether the file, while `seen` is still its identity, is known to have the digest
  // `expected_hex` (of `kind`, either letter case). Never reads the file, nor allocates for a file
  // the record holds.
  [[nodiscard]] bool holds(std::string_view path, const platform::FileIdentity& seen, HashKind kind,
                           std::string_view expected_hex);

  // Forgets every digest: the next reading of each file is a fresh one (a full check).
  void clear();
  // Forgets the digests of the files below `folder`, so a check on request reads them again.
  void forget_below(const std::filesystem::path& folder);

  // Writes the record when anything changed since it was read or last written (a warning when it
  // cannot be written; the next save tries again). Nothing without a record file. Files learnt
  // with stamps too fresh for it are left out, then read again on the cache's own thread the
  // moment their stamps settle (at most the settle margin later) and saved: the start after an
  // install then reads none of the files it fetched.
  void save();
  // The same save, made on the cache's own thread: an operation's end is shown without waiting
  // for the record to reach the disk (a record lost to a kill only costs the next start a
  // reading). Saves asked for meanwhile are made once. Once finish_saving has run, saves here.
  void save_soon();
  // Waits for the saves and later readings still due and lets no other start: for a launcher that
  // ends.
  void finish_saving();

  // How many digests were read from the files rather than from here.
  [[nodiscard]] std::uint64_t fresh_readings() const;

 private:
  struct Known {
    platform::FileIdentity identity;
    std::array<char, 32> digest{};  // its bytes, as many as the kind has
    // Settled when it was learnt, or since vouched for by a record; otherwise (a file just
    // written) kept only for the record.
    bool trusted = true;
  };
  // What is known of a file with this identity and digest (lower-case hex of the kind); none for
  // a text that is no such digest.
  static std::optional<Known> known_as(const platform::FileIdentity& identity, HashKind kind,
                                       std::string_view lower_hex, bool trusted);

  static std::string key_of(std::string_view path, HashKind kind);
  [[nodiscard]] std::int64_t now_ns() const;
  std::optional<std::string> lookup(std::string_view path, HashKind kind, const platform::FileIdentity& seen);
  // The recorded entry for the path and kind that `seen` and the record's moment vouch for; the
  // caller holds `mutex_` and has found nothing in known_.
  [[nodiscard]] std::optional<VerifiedEntry> vouched(std::string_view path, HashKind kind,
                                                     const platform::FileIdentity& seen) const;
  // Reads the record once, on first use; the caller of load_locked holds `mutex_`.
  void ensure_loaded();
  void load_locked();
  void warn(std::string_view line) const;
  using KnownFiles = std::unordered_map<std::string, Known>;
  // The entry for the key made before `mutex_` is taken: its memory may be fresh, and a page fault
  // under the lock would hold back every other check.
  static KnownFiles::node_type entry_of(std::string&& key, const Known& known);
  // The callers of these hold `mutex_`. Learns the file's digest, or forgets the file: true when
  // anything was known of it.
  void learn(KnownFiles::node_type&& entry, std::string_view path, HashKind kind);
  bool forget(const std::string& key, std::string_view path, HashKind kind);
  void forget_recorded(std::size_t place);
  [[nodiscard]] bool recorded_live(std::size_t place) const;

  Clock now_;
  RecordOptions record_;
  mutable std::shared_mutex mutex_;
  // What was learnt in this process: the kind's letter, then the path.
  KnownFiles known_;
  // What the record held when it was read, less what was forgotten or learnt anew since: a file is
  // in known_ or here, never in both.
  std::optional<RecordedFiles> recorded_;
  std::int64_t recorded_written_ = 0;  // when the record was written, at the latest now
  std::vector<char> recorded_gone_;    // by place, once anything recorded is forgotten
  std::size_t recorded_count_ = 0;     // the entries not gone
  bool loaded_ = false;
  std::atomic<bool> ready_ = false;    // loaded_, for readers that must not wait
  std::atomic<bool> loading_ = false;  // a reading of the record has begun
  // How long a check waits awake for another's reading of the record before it sleeps.
  static constexpr std::chrono::milliseconds kAwakeLoadWait{20};
  // Changed since the record was read or written.
  bool dirty_ = false;
  std::uint64_t fresh_readings_ = 0;
  // One save at a time, so an older state never replaces a newer one.
  std::mutex save_mutex_;

  // A file left out of a save for its stamps' freshness.
  struct Unsettled {
    std::string path;
    HashKind kind = HashKind::sha1;
    platform::FileIdentity identity;
  };
  // Read too fresh since the last save (under `mutex_`).
  std::vector<Unsettled> unsettled_;
  // save() but for the files it left out, which it answers.
  std::vector<Unsettled> write_record();
  void read_once_settled(std::vector<Unsettled> files);
  // The caller holds later_mutex_: the cache's thread is running and woken.
  void wake_later();
  void work_later(const std::stop_token& stop);
  std::mutex later_mutex_;
  std::condition_variable_any later_wake_;
  std::vector<Unsettled> later_files_;
  bool later_save_ = false;    // save_soon asked for a save not yet begun
  bool later_closed_ = false;  // finish_saving has run
  // Last: it ends before the members it uses.
  std::jthread later_;
};

}  // namespace kyv::downloads
