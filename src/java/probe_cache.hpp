#pragma once
// Probe answers reused while the Java runtime is provably the same: the snapshot lists the
// runtimes every few seconds, and starting each one costs a tenth of a second or more. An answer
// taken from here is the one a fresh probe would give. Kept in a file, the answers also spare a
// fresh launcher its start-up JVMs, which slow the window coming up on the same machine.
//
// Only a runtime's own `java` program is answered from here, while it and the file of its runtime
// that every version changes ("release", else "lib/server/libjvm.so") are the files probed. A
// script in its place (a version manager's shim) starts whichever runtime a file beside it or the
// environment names at the moment: nothing identifies its answer, so it is asked every time.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "java/java_probe.hpp"
#include "platform/file_identity.hpp"

namespace kyv::java {

// What a probe's answer stands on: the `java` program (links followed) and the file of its runtime
// that changes with every version.
struct RuntimeIdentity {
  platform::FileIdentity executable;
  platform::FileIdentity runtime;
  friend bool operator==(const RuntimeIdentity&, const RuntimeIdentity&) = default;
};

// None when `executable` is no program of its own (a script, say) or no runtime file lies beside
// it: then nothing identifies the answer it gives.
[[nodiscard]] std::optional<RuntimeIdentity> runtime_identity(const std::filesystem::path& executable);

class ProbeCache {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // A file changed within this margin of the probe could change again without a new time stamp
  // (stamps are one kernel tick coarse): its answer is not kept.
  static constexpr std::chrono::seconds kSettleMargin{2};
  // Paths of runtimes long gone are dropped all at once past this many entries.
  static constexpr std::size_t kMaxEntries = 256;

  // The file of kept answers: JSON, small, written whole on every change.
  static constexpr std::string_view kStoreName = "java-probes.json";

  explicit ProbeCache(Clock now = [] { return std::chrono::system_clock::now(); });

  // Takes the answers kept in `store` and keeps every later change there. A file that cannot be
  // read or is not one this cache wrote counts as no answers and is replaced on the next change;
  // a failed write only costs the next start its probes.
  void keep_answers_in(const std::filesystem::path& store);

  // `probe_java_answer`, or its kept answer while the runtime is unchanged. Only what a runtime
  // says of itself is kept: a run that failed (ProbeAnswer::failed_run) or could not be started is
  // asked again next time. A runtime that did not answer in time is answered JAVA_PROBE_TIMEOUT
  // without being waited for again while its files stay as they were, for the life of this cache
  // (one start of the launcher): every snapshot would otherwise wait the whole limit for it. A
  // caller asking about a settled executable that another caller is probing right now waits for
  // that probe's answer instead of starting the runtime a second time.
  [[nodiscard]] Result<ProbeAnswer> probe(const std::filesystem::path& executable, std::uint32_t wanted_major,
                                          const platform::Environment& environment, const ProbeLimits& limits);

  // How many probes actually started a runtime.
  [[nodiscard]] std::uint64_t fresh_probes() const;

 private:
  using Key = std::pair<std::filesystem::path, std::uint32_t>;
  struct Known {
    RuntimeIdentity identity;
    models::JavaInstallation answer;
  };
  // A runtime that did not answer in time, as its files were then.
  struct Unanswered {
    platform::FileIdentity executable;
    std::optional<RuntimeIdentity> runtime;
    LauncherError error;
  };
  struct Running {
    std::optional<RuntimeIdentity> identity;  // of the runtime when the probe started
    std::shared_future<Result<ProbeAnswer>> answer;
    std::uint64_t ticket = 0;
  };

  [[nodiscard]] bool settled(const RuntimeIdentity& identity, std::int64_t at_ns) const;
  void save();

  Clock now_;
  mutable std::mutex mutex_;
  std::map<Key, Known> known_;
  std::map<Key, Running> running_;
  std::map<Key, Unanswered> unanswered_;
  std::uint64_t fresh_probes_ = 0;
  std::uint64_t tickets_ = 0;
  // The file, set once before any probe; writes run one at a time, each with the answers as they
  // are when it starts, so the last one written is the newest.
  std::filesystem::path store_;
  std::mutex save_mutex_;
  std::string saved_;
};

}  // namespace kyv::java
