#include "java/probe_cache.hpp"

#include <vector>

#include "common/files.hpp"
#include "common/utf8.hpp"
#include "json/json.hpp"

namespace kyv::java {
namespace {

// One kept answer as the file holds it.
struct StoredAnswer {
  std::string executable;
  std::uint32_t wanted_major = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  std::string version;
  std::uint32_t major = 0;
  std::string architecture;
  bool compatible = false;
};
inline auto describe(json::tag<StoredAnswer>) {
  using namespace json;
  return record<StoredAnswer>(
      "StoredAnswer", required("executable", &StoredAnswer::executable),
      required("wantedMajor", &StoredAnswer::wanted_major), required("device", &StoredAnswer::device),
      required("inode", &StoredAnswer::inode), required("size", &StoredAnswer::size),
      required("modifiedNs", &StoredAnswer::modified_ns), required("changedNs", &StoredAnswer::changed_ns),
      required("version", &StoredAnswer::version), required("major", &StoredAnswer::major),
      required("architecture", &StoredAnswer::architecture), required("compatible", &StoredAnswer::compatible));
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

constexpr std::string_view kStoreFormat = "kyv-java-probes-1";
// Far above kMaxEntries answers; a bigger file is no file of ours.
constexpr std::uintmax_t kMaxStoreBytes = 1024 * 1024;

std::int64_t nanoseconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

ProbeCache::ProbeCache(Clock now) : now_(std::move(now)) {}

bool ProbeCache::settled(const platform::FileIdentity& identity, std::int64_t at_ns) const {
  const auto margin = std::chrono::nanoseconds(kSettleMargin).count();
  return identity.modified_ns < at_ns - margin && identity.changed_ns < at_ns - margin;
}

Result<models::JavaInstallation> ProbeCache::probe(const std::filesystem::path& executable, std::uint32_t wanted_major,
                                                   const platform::Environment& environment,
                                                   const ProbeLimits& limits) {
  const Key key(executable, wanted_major);
  const auto before = platform::file_identity(executable);
  const auto started = nanoseconds(now_());
  std::promise<Result<models::JavaInstallation>> mine;
  std::uint64_t ticket = 0;
  {
    std::unique_lock lock(mutex_);
    if (before) {
      if (auto it = known_.find(key); it != known_.end() && it->second.identity == before) return it->second.answer;
      // The same settled file is being probed: its answer is the one this probe would give.
      if (auto it = running_.find(key);
          it != running_.end() && it->second.identity == before && settled(*before, started)) {
        auto answer = it->second.answer;
        lock.unlock();
        return answer.get();
      }
    }
    ticket = ++tickets_;
    running_.insert_or_assign(key, Running{before, mine.get_future().share(), ticket});
  }

  auto answer = probe_java(executable, wanted_major, environment, limits);
  const auto after = platform::file_identity(executable);

  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    ++fresh_probes_;
    if (answer && before && after == before && settled(*before, started)) {
      if (known_.size() >= kMaxEntries) known_.clear();
      known_.insert_or_assign(key, Known{*before, *answer});
      changed = true;
    } else {
      changed = known_.erase(key) > 0;
    }
    mine.set_value(answer);
    // A later probe may have taken the slot meanwhile; it stays.
    if (auto it = running_.find(key); it != running_.end() && it->second.ticket == ticket) running_.erase(it);
  }
  if (changed) save();
  return answer;
}

void ProbeCache::keep_answers_in(const std::filesystem::path& store) {
  store_ = store;
  auto text = common::read_text_file(store, {.max_bytes = kMaxStoreBytes});
  if (!text) return;
  auto stored = json::read<StoredAnswers>(*text);
  if (!stored || stored->format != kStoreFormat || stored->answers.size() > kMaxEntries) return;
  std::lock_guard lock(mutex_);
  for (auto& a : stored->answers) {
    const platform::FileIdentity identity{.device = static_cast<dev_t>(a.device),
                                          .inode = static_cast<ino_t>(a.inode),
                                          .size = a.size,
                                          .modified_ns = a.modified_ns,
                                          .changed_ns = a.changed_ns};
    models::JavaInstallation answer{.path = a.executable,
                                    .version = std::move(a.version),
                                    .major = a.major,
                                    .architecture = std::move(a.architecture),
                                    .compatible = a.compatible};
    known_.insert_or_assign(Key(std::filesystem::path(a.executable), a.wanted_major),
                            Known{identity, std::move(answer)});
  }
  saved_ = std::move(*text);
}

void ProbeCache::save() {
  if (store_.empty()) return;
  std::lock_guard saving(save_mutex_);
  StoredAnswers stored{.format = std::string(kStoreFormat), .answers = {}};
  {
    std::lock_guard lock(mutex_);
    for (const auto& [key, known] : known_) {
      // A path that is no UTF-8 could not be told apart from its lossy text when read back.
      if (!common::is_utf8(key.first.native())) continue;
      const auto& id = known.identity;
      stored.answers.push_back({.executable = key.first.native(),
                                .wanted_major = key.second,
                                .device = static_cast<std::uint64_t>(id.device),
                                .inode = static_cast<std::uint64_t>(id.inode),
                                .size = id.size,
                                .modified_ns = id.modified_ns,
                                .changed_ns = id.changed_ns,
                                .version = known.answer.version,
                                .major = known.answer.major,
                                .architecture = known.answer.architecture,
                                .compatible = known.answer.compatible});
    }
  }
  auto text = json::write_pretty(stored);
  if (!text || *text == saved_) return;
  if (!common::replace_file_durably(store_, *text)) saved_ = std::move(*text);
}

std::uint64_t ProbeCache::fresh_probes() const {
  std::lock_guard lock(mutex_);
  return fresh_probes_;
}

}  // namespace kyv::java
