#pragma once
// Asking one Java executable what it is: version, major version, architecture, and whether the
// game can run on it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/launcher_error.hpp"
#include "models/java_installation.hpp"
#include "platform/environment.hpp"

namespace kyv::java {

struct ProbeLimits {
  // A runtime that has not answered by then is killed, with everything it started, and not
  // listed: a hanging executable must not stall the snapshot that asks for the list.
  std::chrono::milliseconds timeout{5'000};
  // Output kept per stream; a real runtime's property dump is a few kilobytes.
  std::size_t max_output_bytes = 256 * 1024;
};

// Variables the JVM takes extra options from: the probe runs without them.
inline constexpr const char* kJvmOptionVariables[] = {"_JAVA_OPTIONS", "JAVA_TOOL_OPTIONS", "JDK_JAVA_OPTIONS"};

// Runs `executable -XshowSettings:properties -version` with `environment` (less
// kJvmOptionVariables, plus a mark of the probe's own) and reads the answer.
// A runtime that runs but fails still gives a record (not compatible). Fails when it cannot be
// started or watched (IO_ERROR "запустить Java для проверки") or does not end within the limit
// (JAVA_PROBE_TIMEOUT).
[[nodiscard]] Result<models::JavaInstallation> probe_java(const std::filesystem::path& executable,
                                                          std::uint32_t wanted_major,
                                                          const platform::Environment& environment,
                                                          const ProbeLimits& limits = {});

// The probe's record with what the runtime wrote (standard output, a line feed, standard error).
struct ProbeAnswer {
  models::JavaInstallation java;
  std::string output;
  // Why the run says nothing about the runtime, when it does not end normally (exit code 0) with
  // a version: a good runtime fails so for a passing cause (no memory for its heap, a thread
  // limit, the memory killer). Its record then stands for that moment only.
  std::optional<std::string> failed_run;
};
[[nodiscard]] Result<ProbeAnswer> probe_java_answer(const std::filesystem::path& executable, std::uint32_t wanted_major,
                                                    const platform::Environment& environment,
                                                    const ProbeLimits& limits = {});

// The value of the first line "<name> = <value>" (white space around both trimmed).
[[nodiscard]] std::optional<std::string> property(std::string_view text, std::string_view name);
// The quoted version of the first `version "..."` in the text.
[[nodiscard]] std::optional<std::string> parse_version_banner(std::string_view text);
// The major version: 21 for "21.0.4" or "21-ea", 8 for the old "1.8.0_402".
[[nodiscard]] std::optional<std::uint32_t> parse_major(std::string_view version);
// The architectures a 64-bit runtime reports.
[[nodiscard]] bool is_64_bit_architecture(std::string_view architecture);

}  // namespace kyv::java
