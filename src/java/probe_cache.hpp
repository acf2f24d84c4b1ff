#pragma once
// Probe answers reused while the Java executable is provably the same file: the snapshot lists
// the runtimes every few seconds, and starting each one costs a tenth of a second or more. An
// answer taken from here is the one a fresh probe would give.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "java/java_probe.hpp"
#include "platform/file_identity.hpp"

namespace kyv::java {

class ProbeCache {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // A file changed within this margin of the probe could change again without a new time stamp
  // (stamps are one kernel tick coarse): its answer is not kept.
  static constexpr std::chrono::seconds kSettleMargin{2};
  // Paths of runtimes long gone are dropped all at once past this many entries.
  static constexpr std::size_t kMaxEntries = 256;

  explicit ProbeCache(Clock now = [] { return std::chrono::system_clock::now(); });

  // `probe_java`, or its kept answer while the executable is unchanged. Only answers are kept: a
  // runtime that could not be started or did not answer in time is asked again next time.
  [[nodiscard]] Result<models::JavaInstallation> probe(const std::filesystem::path& executable,
                                                       std::uint32_t wanted_major,
                                                       const platform::Environment& environment,
                                                       const ProbeLimits& limits);

  // How many probes actually started a runtime.
  [[nodiscard]] std::uint64_t fresh_probes() const;

 private:
  struct Known {
    platform::FileIdentity identity;
    models::JavaInstallation answer;
  };

  Clock now_;
  mutable std::mutex mutex_;
  std::map<std::pair<std::filesystem::path, std::uint32_t>, Known> known_;
  std::uint64_t fresh_probes_ = 0;
};

}  // namespace kyv::java
