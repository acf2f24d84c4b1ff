/*
 * Keeps probe answers keyed by executable path and wanted major, and reuses one only while the
 * program and its runtime file keep the same identity. Under one mutex, probe() checks the
 * timed-out runtimes first, then the known answers, then a probe already running for a settled
 * file. Otherwise it registers its own shared future and runs probe_java_answer outside the lock.
 * Afterwards it records a timeout, keeps or drops the known answer, hands its result to any
 * waiters and frees its running slot only if its ticket still holds it. keep_answers_in loads the
 * JSON store, and save() rewrites it whenever the known answers changed.
 */
#include "java/probe_cache.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "common/files.hpp"
#include "common/utf8.hpp"
#include "error/error_codes.hpp"
#include "json/json.hpp"

namespace kyv::java {
namespace {

// One file's identity as the file of answers holds it.
struct StoredIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
};
inline auto describe(json::tag<StoredIdentity>) {
  using namespace json;
  return record<StoredIdentity>("StoredIdentity", required("device", &StoredIdentity::device),
                                required("inode", &StoredIdentity::inode), required("size", &StoredIdentity::size),
                                required("modifiedNs", &StoredIdentity::modified_ns),
                                required("changedNs", &StoredIdentity::changed_ns));
}

// Widens the platform's device and inode numbers to fixed 64-bit fields, so the JSON form is the
// same on every build; identity() narrows them back.
StoredIdentity stored_identity(const platform::FileIdentity& id) {
  return {.device = static_cast<std::uint64_t>(id.device),
          .inode = static_cast<std::uint64_t>(id.inode),
          .size = id.size,
          .modified_ns = id.modified_ns,
          .changed_ns = id.changed_ns};
}

platform::FileIdentity identity(const StoredIdentity& id) {
  return {.device = static_cast<dev_t>(id.device),
          .inode = static_cast<ino_t>(id.inode),
          .size = id.size,
          .modified_ns = id.modified_ns,
          .changed_ns = id.changed_ns};
}

// One kept answer as the file holds it.
struct StoredAnswer {
  std::string executable;
  std::uint32_t wanted_major = 0;
  StoredIdentity program;
  StoredIdentity runtime;
  std::string version;
  std::uint32_t major = 0;
  std::string architecture;
  bool compatible = false;
};
inline auto describe(json::tag<StoredAnswer>) {
  using namespace json;
  return record<StoredAnswer>("StoredAnswer", required("executable", &StoredAnswer::executable),
                              required("wantedMajor", &StoredAnswer::wanted_major),
                              required("program", &StoredAnswer::program), required("runtime", &StoredAnswer::runtime),
                              required("version", &StoredAnswer::version), required("major", &StoredAnswer::major),
                              required("architecture", &StoredAnswer::architecture),
                              required("compatible", &StoredAnswer::compatible));
}

// The file's whole content; its format name keeps a file of another kind from being taken.
struct StoredAnswers {
  std::string format;
  std::vector<StoredAnswer> answers;
};
inline auto describe(json::tag<StoredAnswers>) {
  using namespace json;
  return record<StoredAnswers>("StoredAnswers", required("format", &StoredAnswers::format),
                               required("answers", &StoredAnswers::answers));
}

// "-1" files kept answers for scripts too: they are not taken.
constexpr std::string_view kStoreFormat = "kyv-java-probes-2";
// Far above kMaxEntries answers; a bigger file is no file of ours.
constexpr std::uintmax_t kMaxStoreBytes = 1024 * 1024;

// Signed nanoseconds since the epoch, the unit that settled() compares the FileIdentity stamps
// against.
std::int64_t nanoseconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// A program of its own: what the system loads, not a script its interpreter reads.
bool is_program(const std::filesystem::path& executable) {
  constexpr std::array<char, 4> kElfMagic = {'\x7f', 'E', 'L', 'F'};
  // A file that cannot be opened as a regular file, is shorter than four bytes or lacks the ELF
  // magic counts as no program, so a "#!" script never gets a kept answer.
  auto fd = common::open_regular_file(executable);
  if (!fd) return false;
  std::array<char, 4> magic{};
  std::size_t got = 0;
  while (got < magic.size()) {
    const auto n = ::read(fd->get(), magic.data() + got, magic.size() - got);
    // A read cut off by a signal is retried; a short read keeps filling from where it stopped.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return magic == kElfMagic;
}

}  // namespace

std::optional<RuntimeIdentity> runtime_identity(const std::filesystem::path& executable) {
  const auto program = platform::file_identity(executable);
  if (!program || !is_program(executable)) return std::nullopt;
  // The runtime the program starts lies around where the program really is (bin/java), links
  // resolved: that is where the java launcher itself looks for it.
  std::error_code ec;
  // canonical resolves every link, so a /usr/bin/java linked to /opt/jdk/bin/java gives the home
  // /opt/jdk. The first of its "release" or "lib/server/libjvm.so" whose identity can be read
  // stands for the runtime.
  const auto real = std::filesystem::canonical(executable, ec);
  if (ec) return std::nullopt;
  const auto home = real.parent_path().parent_path();
  for (const auto& file : {home / "release", home / "lib" / "server" / "libjvm.so"}) {
    if (auto runtime = platform::file_identity(file)) return RuntimeIdentity{*program, *runtime};
  }
  return std::nullopt;
}

ProbeCache::ProbeCache(Clock now) : now_(std::move(now)) {}

bool ProbeCache::settled(const RuntimeIdentity& identity, std::int64_t at_ns) const {
  // Both stamps of both files must lie before the probe start minus the margin: for a probe
  // started at 10 s, only stamps below 8 s count as settled.
  const auto margin = std::chrono::nanoseconds(kSettleMargin).count();
  const auto still = [&](const platform::FileIdentity& file) {
    return file.modified_ns < at_ns - margin && file.changed_ns < at_ns - margin;
  };
  return still(identity.executable) && still(identity.runtime);
}

Result<ProbeAnswer> ProbeCache::probe(const std::filesystem::path& executable, std::uint32_t wanted_major,
                                      const platform::Environment& environment, const ProbeLimits& limits) {
  const Key key(executable, wanted_major);
  const auto file_before = platform::file_identity(executable);
  const auto before = runtime_identity(executable);
  const auto started = nanoseconds(now_());
  std::promise<Result<ProbeAnswer>> mine;
  std::uint64_t ticket = 0;
  {
    std::unique_lock lock(mutex_);
    // A timeout is answered again at once only while both the executable's own identity and its
    // runtime identity match those of the timed-out run; any difference drops the entry and probes
    // anew.
    if (auto it = unanswered_.find(key); it != unanswered_.end()) {
      if (file_before == it->second.executable && before == it->second.runtime) return fail(it->second.error);
      unanswered_.erase(it);
    }
    if (before) {
      // Only the installation is kept, so an answer from here carries no output and no failed run.
      if (auto it = known_.find(key); it != known_.end() && it->second.identity == before) {
        return ProbeAnswer{.java = it->second.answer, .output = {}, .failed_run = std::nullopt};
      }
      // The same settled file is being probed: its answer is the one this probe would give.
      if (auto it = running_.find(key);
          it != running_.end() && it->second.identity == before && settled(*before, started)) {
        // The future is waited on after unlocking, because the probe that owns it needs mutex_ to
        // set its value.
        auto answer = it->second.answer;
        lock.unlock();
        return answer.get();
      }
    }
    // The ticket marks this probe's slot; a later probe of the same key may overwrite the slot,
    // and only its owner removes it.
    ticket = ++tickets_;
    running_.insert_or_assign(key, Running{before, mine.get_future().share(), ticket});
  }

  auto answer = probe_java_answer(executable, wanted_major, environment, limits);
  const auto after = runtime_identity(executable);
  // A file replaced or touched during the run leaves unchanged false, so its answer is neither
  // kept nor remembered as timed out.
  const bool unchanged = after == before && platform::file_identity(executable) == file_before;

  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    ++fresh_probes_;
    // The error is matched by code alone; an unreadable executable identity leaves nothing to
    // compare later, so such a timeout is not remembered.
    if (!answer && answer.error().code == listed_error("JAVA_PROBE_TIMEOUT").code && file_before && unchanged) {
      unanswered_.insert_or_assign(key, Unanswered{*file_before, before, answer.error()});
    }
    if (answer && !answer->failed_run && before && unchanged && settled(*before, started)) {
      // Past kMaxEntries the whole map is emptied rather than one entry evicted; the runtimes
      // still in use are probed again and refill it.
      if (known_.size() >= kMaxEntries) known_.clear();
      known_.insert_or_assign(key, Known{*before, answer->java});
      changed = true;
    } else {
      // Any other outcome erases a kept answer, and changed says whether the store needs a write.
      changed = known_.erase(key) > 0;
    }
    // Set before the slot is freed, so every waiter holding the shared future receives this same
    // Result.
    mine.set_value(answer);
    // A later probe may have taken the slot meanwhile; it stays.
    if (auto it = running_.find(key); it != running_.end() && it->second.ticket == ticket) running_.erase(it);
  }
  // save() takes mutex_ itself, so it runs after the lock is released.
  if (changed) save();
  return answer;
}

void ProbeCache::keep_answers_in(const std::filesystem::path& store) {
  store_ = store;
  auto text = common::read_text_file(store, {.max_bytes = kMaxStoreBytes});
  if (!text) return;
  auto stored = json::read<StoredAnswers>(*text);
  // A bad, foreign or oversized file loads nothing, but store_ stays set, so the next change
  // replaces the file.
  if (!stored || stored->format != kStoreFormat || stored->answers.size() > kMaxEntries) return;
  std::lock_guard lock(mutex_);
  for (auto& a : stored->answers) {
    const RuntimeIdentity kept{identity(a.program), identity(a.runtime)};
    models::JavaInstallation answer{.path = a.executable,
                                    .version = std::move(a.version),
                                    .major = a.major,
                                    .architecture = std::move(a.architecture),
                                    .compatible = a.compatible};
    known_.insert_or_assign(Key(std::filesystem::path(a.executable), a.wanted_major), Known{kept, std::move(answer)});
  }
  // The text as read, so that a save producing identical text writes nothing.
  saved_ = std::move(*text);
}

void ProbeCache::save() {
  if (store_.empty()) return;
  // save_mutex_ puts the writes in order; each copies known_ under mutex_ when it starts.
  std::lock_guard saving(save_mutex_);
  StoredAnswers stored{.format = std::string(kStoreFormat), .answers = {}};
  {
    std::lock_guard lock(mutex_);
    for (const auto& [key, known] : known_) {
      // A path that is no UTF-8 could not be told apart from its lossy text when read back.
      if (!common::is_utf8(key.first.native())) continue;
      stored.answers.push_back({.executable = key.first.native(),
                                .wanted_major = key.second,
                                .program = stored_identity(known.identity.executable),
                                .runtime = stored_identity(known.identity.runtime),
                                .version = known.answer.version,
                                .major = known.answer.major,
                                .architecture = known.answer.architecture,
                                .compatible = known.answer.compatible});
    }
  }
  auto text = json::write_pretty(stored);
  if (!text || *text == saved_) return;
  // saved_ moves on only after a successful write, so a failed write is tried again on the next
  // change.
  if (!common::replace_file_durably(store_, *text)) saved_ = std::move(*text);
}

std::uint64_t ProbeCache::fresh_probes() const {
  std::lock_guard lock(mutex_);
  return fresh_probes_;
}

}  // namespace kyv::java
