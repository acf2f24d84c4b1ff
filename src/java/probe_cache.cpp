#include "java/probe_cache.hpp"

namespace kyv::java {

ProbeCache::ProbeCache(Clock now) : now_(std::move(now)) {}

Result<models::JavaInstallation> ProbeCache::probe(const std::filesystem::path& executable, std::uint32_t wanted_major,
                                                   const platform::Environment& environment,
                                                   const ProbeLimits& limits) {
  const auto key = std::pair(executable, wanted_major);
  const auto before = platform::file_identity(executable);
  if (before) {
    std::lock_guard lock(mutex_);
    if (auto it = known_.find(key); it != known_.end() && it->second.identity == before) return it->second.answer;
  }

  const auto started = std::chrono::duration_cast<std::chrono::nanoseconds>(now_().time_since_epoch()).count();
  auto answer = probe_java(executable, wanted_major, environment, limits);
  const auto after = platform::file_identity(executable);

  std::lock_guard lock(mutex_);
  ++fresh_probes_;
  const auto settled_before = started - std::chrono::nanoseconds(kSettleMargin).count();
  if (answer && before && after == before && before->modified_ns < settled_before &&
      before->changed_ns < settled_before) {
    if (known_.size() >= kMaxEntries) known_.clear();
    known_.insert_or_assign(key, Known{*before, *answer});
  } else {
    known_.erase(key);
  }
  return answer;
}

std::uint64_t ProbeCache::fresh_probes() const {
  std::lock_guard lock(mutex_);
  return fresh_probes_;
}

}  // namespace kyv::java
