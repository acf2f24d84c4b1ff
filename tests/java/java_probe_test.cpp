/*
 * Checks the probe's parsing helpers on raw text: major-number parsing, property lookup, banner
 * reading and the 64-bit architecture test. It then runs `probe_java` and `probe_java_answer`
 * against fake runtimes from java_fakes.hpp, each with a required major of 21. The cases cover
 * which record fields the answers produce, when a runtime counts as compatible, the exact
 * arguments and environment a run gets, the error codes for runtimes that cannot start or do not
 * answer, and that a timed-out probe leaves none of its processes behind.
 */
#include "java/java_probe.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>

#include "../processes/child_helpers.hpp"
#include "java_fakes.hpp"
#include "temp_dir.hpp"

namespace kyv::java {
namespace {

using namespace std::chrono_literals;
using testing::banner;
using testing::property_dump;

// An environment with one marker variable and nothing of the test process.
platform::Environment marked_environment() {
  // Only this marker is present, so a run's recorded environment shows whether the given
  // environment, and nothing else, reached it.
  std::map<std::string, std::string, std::less<>> vars{{"KYV_PROBE_MARK", "1"}};
  return platform::Environment(std::move(vars));
}

// Old numbering starts with "1." and takes the second number ("1.8.0_402" gives 8), so a bare "1"
// has no major. The value must fit in 32 bits: 4294967295 is accepted and one more is not. A
// leading plus is accepted, but a minus or space is not, and "21+35" is rejected while "21-ea" is
// not.
TEST(ParseMajor, ReadsCurrentAndOldNumbering) {
  struct Case {
    const char* version;
    std::optional<std::uint32_t> major;
  } cases[] = {
      {"21.0.4", 21},
      {"17", 17},
      {"21-ea", 21},
      {"1.8.0_402", 8},
      {"1.8", 8},
      {"1", {}},
      {"1-ea", {}},
      {"", {}},
      {"0", 0},
      {"+21.0.1", 21},
      {"-21", {}},
      {" 21", {}},
      {"4294967295", 4294967295u},
      {"4294967296", {}},
      {"1.x", {}},
      {"1.-8", {}},
      {"21+35", {}},
      {"abc", {}},
  };
  for (const auto& c : cases) {
    // Labels any failure with the input that caused it.
    SCOPED_TRACE(c.version);
    EXPECT_EQ(parse_major(c.version), c.major);
  }
}

TEST(Property, MatchesWholeNamesOnTrimmedLines) {
  // The third line starts with an ideographic space and ends with a no-break space and CR.
  // Trimming must drop these, and the first match wins over the later "99".
  const std::string text =
      "Property settings:\n"
      "    java.version.date = 2024-10-15\r\n"
      "\xE3\x80\x80 java.version =  21.0.4 \xC2\xA0\r\n"
      "    java.version = 99\n"
      "    os.arch = amd64";
  EXPECT_EQ(property(text, "java.version"), "21.0.4");
  EXPECT_EQ(property(text, "java.version.date"), "2024-10-15");
  EXPECT_EQ(property(text, "os.arch"), "amd64");
  EXPECT_EQ(property(text, "os.name"), std::nullopt);
  // A name with no space before "=" does not match, while an empty value after " =" gives an empty
  // string.
  EXPECT_EQ(property("os.arch=amd64\n", "os.arch"), std::nullopt);
  EXPECT_EQ(property("os.arch =\n", "os.arch"), "");
}

TEST(ParseVersionBanner, TakesTheFirstQuotedVersion) {
  struct Case {
    const char* text;
    std::optional<std::string> version;
  } cases[] = {
      {"openjdk version \"21.0.4\" 2024-07-16\nOpenJDK Runtime", "21.0.4"},
      {"java version \"1.8.0_402\"", "1.8.0_402"},
      {"version \"\" then version \"17\"", "17"},
      {"version \"unterminated", {}},
      {"no banner here", {}},
      {"Version \"21\"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_version_banner(c.text), c.version);
  }
}

TEST(Is64BitArchitecture, AcceptsOnlyTheFourNames) {
  // Only these exact lowercase names count; "AMD64" and "ppc64le" are refused.
  for (const char* yes : {"x86_64", "amd64", "aarch64", "arm64"}) EXPECT_TRUE(is_64_bit_architecture(yes)) << yes;
  for (const char* no : {"x86", "i386", "AMD64", "unknown", "", "ppc64le"}) {
    EXPECT_FALSE(is_64_bit_architecture(no)) << no;
  }
}

// The record fields expected from one fake, for comparison with the probe's answer.
struct ProbeCase {
  const char* name;
  test::FakeJavaOptions fake;
  std::string version;
  std::uint32_t major;
  std::string architecture;
  bool compatible;
  // The run ended normally and named a version: the record is what the runtime is.
  bool answered;
};

TEST(ProbeJava, ReadsWhatTheRuntimeReports) {
  auto conflicting = testing::runtime("21.0.4", "amd64");
  // The property dump says 21.0.4 while the banner says 17.0.1; the test expects the property
  // value.
  conflicting.version_banner = banner("17.0.1");
  auto failing21 = testing::runtime("21.0.5", "amd64");
  failing21.exit_code = 1;
  auto noisy = testing::runtime("21.0.5", "amd64");
  // 600 KiB on standard output must not stall the run, and the case still expects a full answer.
  noisy.stdout_text = std::string(600 * 1024, 'x');
  // The memory killer's SIGKILL after the dump was written.
  auto killed = testing::runtime("21.0.5", "amd64");
  killed.script = testing::kKilled;
  test::TempDir tmp;
  // Across the cases, compatibility needs major 21, a 64-bit architecture and an answered run.
  // Java 21 exiting 1 or being killed still has its fields read but is not compatible.
  const ProbeCase cases[] = {
      {"Java 21 on amd64", testing::runtime("21.0.5", "amd64"), "21.0.5", 21, "amd64", true, true},
      {"Java 21 on aarch64", testing::runtime("21.0.5", "aarch64"), "21.0.5", 21, "aarch64", true, true},
      {"Java 17", testing::runtime("17.0.12", "amd64"), "17.0.12", 17, "amd64", false, true},
      {"Java 22", testing::runtime("22.0.2", "amd64"), "22.0.2", 22, "amd64", false, true},
      {"Java 21 on x86", testing::runtime("21.0.5", "x86"), "21.0.5", 21, "x86", false, true},
      {"banner only", testing::banner_only("21.0.5"), "21.0.5", 21, "unknown", false, true},
      {"property wins over banner", conflicting, "21.0.4", 21, "amd64", true, true},
      {"stub exiting 1", testing::no_runtime_stub(), "", 0, "unknown", false, false},
      {"Java 21 exiting 1", failing21, "21.0.5", 21, "amd64", false, false},
      {"no memory for the heap", testing::failing_first(tmp / "heap-runs", testing::kNoHeap), "", 0, "unknown", false,
       false},
      {"killed during its answer", killed, "21.0.5", 21, "amd64", false, false},
      {"floods standard output", noisy, "21.0.5", 21, "amd64", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::FakeJava fake(dir.path(), c.fake);
    // The answer is present even for failed runs; `failed_run` then holds a description of the
    // failure.
    auto answer = probe_java_answer(fake.executable(), 21, marked_environment());
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(answer->java,
              (models::JavaInstallation{fake.executable().string(), c.version, c.major, c.architecture, c.compatible}));
    EXPECT_EQ(!answer->failed_run, c.answered) << answer->failed_run.value_or("");
  }
}

TEST(ProbeJava, RunsWithTheTwoArgumentsAndTheGivenEnvironment) {
  test::TempDir dir;
  test::FakeJava fake(dir.path(), testing::runtime("21.0.5", "amd64"));
  ASSERT_TRUE(probe_java(fake.executable(), 21, marked_environment()).has_value());
  const auto runs = fake.runs();
  ASSERT_EQ(runs.size(), 1u);
  // Exactly these two arguments, in this order.
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"-XshowSettings:properties", "-version"}));
  EXPECT_EQ(runs[0].env.count("KYV_PROBE_MARK"), 1u);
  // Nothing of the test process's own environment leaks in.
  EXPECT_EQ(runs[0].env.count("HOME"), 0u);
}

// A stale option the JVM rejects made every runtime, the freshly installed one included, fail.
TEST(ProbeJava, RunsWithoutTheJvmsOptionVariables) {
  test::TempDir dir;
  test::FakeJava fake(dir.path(), testing::runtime("21.0.5", "amd64"));
  // A copy of the marker environment with three JVM option variables added, each holding an
  // invalid option.
  auto vars = marked_environment().all();
  vars["_JAVA_OPTIONS"] = "-Xmx1q";
  vars["JAVA_TOOL_OPTIONS"] = "-XX:+NoSuchOption";
  vars["JDK_JAVA_OPTIONS"] = "--bad";
  auto java = probe_java(fake.executable(), 21, platform::Environment(vars));
  ASSERT_TRUE(java.has_value());
  EXPECT_TRUE(java->compatible);
  const auto runs = fake.runs();
  ASSERT_EQ(runs.size(), 1u);
  for (const char* variable : {"_JAVA_OPTIONS", "JAVA_TOOL_OPTIONS", "JDK_JAVA_OPTIONS"}) {
    // The probe strips these variables from the run's environment but keeps the others.
    EXPECT_EQ(runs[0].env.count(variable), 0u) << variable;
  }
  EXPECT_EQ(runs[0].env.count("KYV_PROBE_MARK"), 1u);
}

TEST(ProbeJava, FailsForRuntimesThatCannotStartOrDoNotAnswer) {
  test::TempDir dir;
  test::FakeJava hang(dir / "hang", testing::hanging());
  // Written without the executable bit, so starting it fails.
  test::write_file(dir / "not-executable", "#!/bin/sh\n");

  // The fake sleeps 60 seconds, well past the 300 ms limit.
  auto timed_out = probe_java(hang.executable(), 21, {}, {.timeout = 300ms});
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().code, "JAVA_PROBE_TIMEOUT");

  for (const auto& path : {dir / "missing", dir / "not-executable"}) {
    SCOPED_TRACE(path.string());
    auto failed = probe_java(path, 21, {});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().code, "IO_ERROR");
    // The fixed message and retryable flag are the same for a missing file and a non-executable
    // one.
    EXPECT_EQ(failed.error().message, "Не удалось запустить Java для проверки");
    EXPECT_TRUE(failed.error().retryable);
  }
}

// A runtime that does not answer in time is ended with everything it started, also a helper that
// left its process group and session: nothing of it outlives the probe.
TEST(ProbeJava, AProbeThatTimesOutLeavesNoProcess) {
  test::TempDir dir;
  const auto pid_file = dir / "helper.pid";
  auto options = testing::hanging();
  // `setsid -f` starts a shell in a new session that writes its own pid and becomes `sleep 600`.
  // The fake waits for a non-empty pid file, then hangs as `hanging` sets.
  options.script = "setsid -f sh -c 'echo $$ > \"$1\"; exec sleep 600' sh '" + pid_file.string() + "'; while [ ! -s '" +
                   pid_file.string() + "' ]; do sleep 0.01; done";
  test::FakeJava hang(dir / "hang", options);

  // The 3-second limit gives the helper time to start and write its pid.
  auto timed_out = probe_java(hang.executable(), 21, {}, {.timeout = 3s});
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().code, "JAVA_PROBE_TIMEOUT");
  pid_t helper = 0;
  std::ifstream(pid_file) >> helper;
  // The helper pid stays 0 if the file was never written.
  ASSERT_GT(helper, 0) << "the helper did not start within the probe's limit";
  EXPECT_TRUE(test::eventually([&] { return test::ended(helper); })) << "helper " << helper << " still runs";
  ::kill(helper, SIGKILL);
}

}  // namespace
}  // namespace kyv::java
