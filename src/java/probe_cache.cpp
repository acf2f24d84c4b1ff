#include "java/probe_cache.hpp"

namespace kyv::java {
namespace {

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

  std::lock_guard lock(mutex_);
  ++fresh_probes_;
  if (answer && before && after == before && settled(*before, started)) {
    if (known_.size() >= kMaxEntries) known_.clear();
    known_.insert_or_assign(key, Known{*before, *answer});
  } else {
    known_.erase(key);
  }
  mine.set_value(answer);
  // A later probe may have taken the slot meanwhile; it stays.
  if (auto it = running_.find(key); it != running_.end() && it->second.ticket == ticket) running_.erase(it);
  return answer;
}

std::uint64_t ProbeCache::fresh_probes() const {
  std::lock_guard lock(mutex_);
  return fresh_probes_;
}

}  // namespace kyv::java
