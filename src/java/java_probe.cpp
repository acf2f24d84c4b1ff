#include "java/java_probe.hpp"

#include <unistd.h>

#include <array>
#include <atomic>
#include <charconv>

#include <fmt/format.h>

#include "common/utf8.hpp"
#include "error/error_codes.hpp"
#include "processes/descendants.hpp"
#include "processes/run_bounded.hpp"

namespace kyv::java {
namespace {

// Marks every process of one probe, so that what a runtime that never answers left running is
// found however it left the probe's group, without touching anything else of the launcher's.
constexpr std::string_view kProbeMarkVariable = "KYV_JAVA_PROBE";

// "KYV_JAVA_PROBE=<launcher pid>-<probe number>": one probe's own.
std::string probe_mark() {
  static std::atomic<std::uint64_t> probes{0};
  return fmt::format("{}={}-{}", kProbeMarkVariable, ::getpid(), ++probes);
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> property(std::string_view text, std::string_view name) {
  const std::string prefix = std::string(name) + " =";
  while (!text.empty()) {
    const auto feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    text = feed == std::string_view::npos ? std::string_view() : text.substr(feed + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = common::trim_white_space(line);
    if (line.starts_with(prefix)) return std::string(common::trim_white_space(line.substr(prefix.size())));
  }
  return std::nullopt;
}

std::optional<std::string> parse_version_banner(std::string_view text) {
  // The first `version "` followed by at least one character that is no quote, then a quote.
  constexpr std::string_view kOpen = "version \"";
  for (std::size_t at = text.find(kOpen); at != std::string_view::npos; at = text.find(kOpen, at + 1)) {
    const auto begin = at + kOpen.size();
    const auto close = text.find('"', begin);
    if (close == std::string_view::npos) return std::nullopt;
    if (close > begin) return std::string(text.substr(begin, close - begin));
  }
  return std::nullopt;
}

std::optional<std::uint32_t> parse_major(std::string_view version) {
  const auto leading = parse_u32(version.substr(0, version.find_first_of(".-")));
  if (!leading) return std::nullopt;
  if (*leading != 1) return leading;
  // The old 1.x numbering: the second "."-separated piece is the major version.
  const auto dot = version.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto rest = version.substr(dot + 1);
  return parse_u32(rest.substr(0, rest.find('.')));
}

bool is_64_bit_architecture(std::string_view architecture) {
  constexpr std::array<std::string_view, 4> kNames = {"x86_64", "amd64", "aarch64", "arm64"};
  for (auto n : kNames) {
    if (architecture == n) return true;
  }
  return false;
}

Result<models::JavaInstallation> probe_java(const std::filesystem::path& executable, std::uint32_t wanted_major,
                                            const platform::Environment& environment, const ProbeLimits& limits) {
  auto answer = probe_java_answer(executable, wanted_major, environment, limits);
  if (!answer) return fail(std::move(answer.error()));
  return std::move(answer->java);
}

Result<ProbeAnswer> probe_java_answer(const std::filesystem::path& executable, std::uint32_t wanted_major,
                                      const platform::Environment& environment, const ProbeLimits& limits) {
  processes::SpawnOptions options;
  options.program = executable;
  options.arguments = {"-XshowSettings:properties", "-version"};
  options.environment = environment.all();
  // The JVM reads extra options from these; a stale one it rejects would fail every runtime
  // (and the managed one would be installed again and again). The probe asks the runtime itself.
  for (const char* variable : kJvmOptionVariables) options.environment.erase(std::string(variable));
  options.action = "запустить Java для проверки";
  // A runtime that does not answer may have started helpers that left its process group: they
  // carry this probe's own mark, by which they are ended with it.
  const std::string mark = probe_mark();
  options.environment[std::string(kProbeMarkVariable)] = mark.substr(kProbeMarkVariable.size() + 1);
  auto run = processes::run_bounded(options, {.timeout = limits.timeout, .max_output_bytes = limits.max_output_bytes});
  if (!run) return fail(std::move(run.error()));
  if (run->timed_out) {
    processes::end_marked_processes(mark);
    return fail(listed_error("JAVA_PROBE_TIMEOUT").with_detail_bytes(executable).with_retryable(true));
  }

  const std::string text = common::lossy_utf8(run->standard_output) + "\n" + common::lossy_utf8(run->standard_error);
  models::JavaInstallation java;
  java.path = common::lossy_utf8(executable.native());
  java.version = property(text, "java.version").or_else([&] { return parse_version_banner(text); }).value_or("");
  java.architecture = property(text, "os.arch").value_or("unknown");
  java.major = parse_major(java.version).value_or(0);
  java.compatible = run->status.success() && java.major == wanted_major && is_64_bit_architecture(java.architecture);
  std::optional<std::string> failed_run;
  if (run->status.signal) {
    failed_run = fmt::format("ended by signal {}", *run->status.signal);
  } else if (!run->status.success()) {
    failed_run = fmt::format("ended with exit code {}", run->status.code.value_or(-1));
  } else if (java.version.empty()) {
    failed_run = "named no version";
  }
  return ProbeAnswer{std::move(java), text, std::move(failed_run)};
}

}  // namespace kyv::java
