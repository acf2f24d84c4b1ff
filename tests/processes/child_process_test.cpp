#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "child_helpers.hpp"
#include "common/unique_fd.hpp"
#include "processes/child_process.hpp"
#include "processes/descendants.hpp"
#include "processes/line_reader.hpp"
#include "processes/run_bounded.hpp"
#include "temp_dir.hpp"

namespace kyv::processes {
namespace {

using namespace std::chrono_literals;
using test::ended;
using test::eventually;
using test::shell;

TEST(RunBounded, CapturesBothOutputsAndTheExitCode) {
  auto out = run_bounded(shell("printf 'to out'; printf 'to err' >&2; exit 3"), {});
  ASSERT_TRUE(out.has_value()) << out.error().message;
  EXPECT_EQ(out->standard_output, "to out");
  EXPECT_EQ(out->standard_error, "to err");
  EXPECT_EQ(out->status, (ExitStatus{3, std::nullopt}));
  EXPECT_FALSE(out->status.success());
  EXPECT_FALSE(out->timed_out);
  EXPECT_FALSE(out->output_truncated);
}

TEST(RunBounded, GivesTheChildExactlyTheEnvironmentWorkingFolderAndInputAskedFor) {
  test::TempDir dir;
  SpawnOptions o;
  o.program = "/usr/bin/env";
  o.environment = {{"ONLY", "this"}, {"SECOND", "a b"}};
  auto env = run_bounded(o, {});
  ASSERT_TRUE(env.has_value());
  EXPECT_EQ(env->standard_output, "ONLY=this\nSECOND=a b\n");

  auto pwd = run_bounded(
      [&] {
        auto s = shell("pwd; cat; echo end");
        s.working_directory = dir.path();
        return s;
      }(),
      {});
  ASSERT_TRUE(pwd.has_value());
  // Standard input is empty, so cat ends at once.
  EXPECT_EQ(pwd->standard_output, dir.path().string() + "\nend\n");
}

TEST(RunBounded, OnlyTheStandardDescriptorsReachTheChild) {
  // Deliberately inheritable: without the close-from step the child would see it.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  auto out = run_bounded(shell("ls /proc/self/fd"), {});
  ::close(leaked);
  ASSERT_TRUE(out.has_value());
  // ls itself holds one descriptor for the folder it lists (3); nothing else is open.
  EXPECT_EQ(out->standard_output, "0\n1\n2\n3\n");
}

TEST(RunBounded, TheKeptDescriptorReachesTheChildAsItsThirdAndNothingElseDoes) {
  test::TempDir dir;
  const common::UniqueFd kept(::open((dir / "held").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(kept.valid());
  auto options = shell("readlink /proc/$$/fd/3; ls /proc/self/fd");
  options.kept_descriptor = kept.get();
  auto out = run_bounded(options, {});
  ASSERT_TRUE(out.has_value());
  // ls inherits it too, and holds its own for the folder it lists (4).
  EXPECT_EQ(out->standard_output, (dir / "held").string() + "\n0\n1\n2\n3\n4\n");
  // A start that fails writes nothing into the kept file.
  options.program = dir / "missing";
  EXPECT_FALSE(ChildProcess::spawn(options).has_value());
  EXPECT_EQ(std::filesystem::file_size(dir / "held"), 0u);
}

TEST(RunBounded, KillsAChildThatOverrunsItsLimitTogetherWithWhatItStarted) {
  auto out = run_bounded(shell("sleep 60 & echo $!; wait"), {.timeout = 300ms, .max_output_bytes = 4096});
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->timed_out);
  EXPECT_EQ(out->status.signal, SIGKILL);
  const pid_t grandchild = std::stoi(out->standard_output);
  EXPECT_TRUE(eventually([&] { return ended(grandchild); })) << "sleep " << grandchild << " still runs";
}

// A helper that calls setsid() leaves the child's group and session, and its parent exits at
// once (setsid -f), so it is nobody's child any more; it still must not outlive the run.
TEST(RunBounded, EndsWhatLeftTheGroupAndSessionAtTheLimitAndAtTheEnd) {
  test::TempDir dir;
  const auto pid_file = (dir / "daemon.pid").string();
  const std::string start_daemon =
      "setsid -f sh -c 'echo $$ > \"$1\"; exec sleep 60' sh \"$0\"; "
      "while [ ! -s \"$0\" ]; do sleep 0.01; done; ";
  struct Case {
    std::string name;
    std::string script;
    std::chrono::milliseconds limit;
    bool timed_out;
  };
  const std::vector<Case> cases = {
      {"killed at the limit", start_daemon + "exec sleep 60", 2s, true},
      // The daemon holds the output pipes open: the run must not wait for them until the limit.
      {"ended by itself", start_daemon + "exit 0", 600s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(pid_file);
    auto options = shell(c.script);
    options.arguments.push_back(pid_file);
    auto out = run_bounded(options, {.timeout = c.limit, .max_output_bytes = 4096, .end_descendants = true});
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->timed_out, c.timed_out);
    std::ifstream pid_text(pid_file);
    pid_t daemon = 0;
    ASSERT_TRUE(pid_text >> daemon) << "the daemon did not start";
    EXPECT_TRUE(eventually([&] { return ended(daemon); })) << "daemon " << daemon << " still runs";
    ::kill(daemon, SIGKILL);
  }
}

// The player's cancel reaches a running child: it ends as at the time limit, with everything it
// started, whether it still writes to its outputs or not.
TEST(RunBounded, ACancelEndsTheRunningChildAndWhatItStarted) {
  test::TempDir dir;
  const auto started = (dir / "started").string();
  const auto pid_file = (dir / "helper.pid").string();
  struct Case {
    std::string name;
    std::string script;  // $0: the file whose presence says the child is under way; $1: a pid file
    bool end_descendants;
  };
  const std::vector<Case> cases = {
      {"outputs open", "sleep 60 & echo $! > \"$1\"; echo under way; touch \"$0\"; wait", false},
      {"outputs closed", "exec >/dev/null 2>&1; sleep 60 & echo $! > \"$1\"; touch \"$0\"; wait", false},
      {"a helper left the session",
       "setsid -f sh -c 'echo $$ > \"$1\"; exec sleep 60' sh \"$1\"; while [ ! -s \"$1\" ]; do sleep 0.01; done; "
       "touch \"$0\"; exec sleep 60",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(started);
    std::filesystem::remove(pid_file);
    auto options = shell(c.script);
    options.arguments.push_back(started);
    options.arguments.push_back(pid_file);
    const RunLimits limits{
        .timeout = 600s, .max_output_bytes = 4096, .end_descendants = c.end_descendants, .cancelled = [&] {
          return std::filesystem::exists(started);
        }};
    auto out = run_bounded(options, limits);
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(out->cancelled);
    EXPECT_FALSE(out->timed_out);
    EXPECT_EQ(out->status.signal, SIGKILL);
    std::ifstream pid_text(pid_file);
    pid_t helper = 0;
    ASSERT_TRUE(pid_text >> helper) << "the helper did not start";
    EXPECT_TRUE(eventually([&] { return ended(helper); })) << "helper " << helper << " still runs";
    ::kill(helper, SIGKILL);
  }

  // Asked and never raised, the check changes nothing.
  auto out = run_bounded(shell("printf done"), {.timeout = 600s, .cancelled = [] { return false; }});
  ASSERT_TRUE(out.has_value());
  EXPECT_FALSE(out->cancelled);
  EXPECT_TRUE(out->status.success());
  EXPECT_EQ(out->standard_output, "done");
}

// A helper that left the group and session of a child the launcher ran, and then its parent, is
// found by the mark the child was given; what carries another mark (or none) is left alone.
TEST(EndMarkedProcesses, EndsWhatCarriesTheMarkWhereverItWentAndNothingElse) {
  test::TempDir dir;
  const auto start_helper = [&](const std::string& mark, const std::filesystem::path& pid_file) {
    auto options = shell(
        "setsid -f sh -c 'echo $$ > \"$1\"; exec sleep 600 >/dev/null 2>&1' sh \"$0\"; "
        "while [ ! -s \"$0\" ]; do sleep 0.01; done");
    options.arguments.push_back(pid_file.string());
    options.environment["KYV_TEST_MARK"] = mark;
    EXPECT_TRUE(run_bounded(options, {.timeout = 60s}).has_value());
    pid_t pid = 0;
    std::ifstream(pid_file) >> pid;
    EXPECT_GT(pid, 0) << "the helper did not start";
    return pid;
  };
  const pid_t marked = start_helper("probe-1", dir / "marked.pid");
  const pid_t other = start_helper("probe-10", dir / "other.pid");
  ASSERT_TRUE(marked > 0 && other > 0);
  ASSERT_FALSE(ended(marked));

  end_marked_processes("KYV_TEST_MARK=probe-1");
  EXPECT_TRUE(eventually([&] { return ended(marked); })) << "helper " << marked << " still runs";
  EXPECT_FALSE(ended(other));
  ::kill(marked, SIGKILL);
  ::kill(other, SIGKILL);
}

TEST(RunBounded, ChildThatClosesItsOutputsButRunsOnIsStillBounded) {
  auto out = run_bounded(shell("exec >/dev/null 2>&1; sleep 60"), {.timeout = 300ms, .max_output_bytes = 4096});
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->timed_out);
}

// Both streams far past the cap: the child is drained to its end, and each stream keeps its first
// or its last bytes, never more than the cap.
TEST(RunBounded, KeepsOnlyTheCapButDrainsTheRestSoTheChildFinishes) {
  // 3 MiB on standard output between a first and a last line; 10 bytes on standard error.
  const auto child =
      shell("echo first; head -c 3145728 /dev/zero | tr '\\0' x; echo; echo last; printf 'short err' >&2");
  const struct Case {
    KeptOutput keep;
    std::string_view starts, ends;
  } cases[] = {{KeptOutput::head, "first\nxxx", "xxx"}, {KeptOutput::tail, "xxx", "xxx\nlast\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keep == KeptOutput::head ? "head" : "tail");
    auto out = run_bounded(child, {.timeout = 60s, .max_output_bytes = 100'000, .keep = c.keep});
    ASSERT_TRUE(out.has_value());
    EXPECT_FALSE(out->timed_out);
    EXPECT_TRUE(out->status.success());
    EXPECT_EQ(out->standard_output.size(), 100'000u);
    EXPECT_TRUE(out->standard_output.starts_with(c.starts));
    EXPECT_TRUE(out->standard_output.ends_with(c.ends));
    EXPECT_EQ(out->dropped_output_bytes, 6u + 3145728u + 1u + 5u - 100'000u);
    EXPECT_EQ(out->standard_error, "short err");
    EXPECT_EQ(out->dropped_error_bytes, 0u);
    EXPECT_TRUE(out->output_truncated);
  }
}

TEST(RunBounded, ReportsTheSignalThatEndedTheChild) {
  auto out = run_bounded(shell("kill -TERM $$"), {});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->status, (ExitStatus{std::nullopt, SIGTERM}));
}

TEST(ChildProcessSpawn, FailuresNameTheCallersStep) {
  test::TempDir dir;
  test::write_file(dir / "not-executable", "#!/bin/sh\n");
  const auto installer = [](std::filesystem::path program, std::optional<std::filesystem::path> folder = {}) {
    SpawnOptions o;
    o.program = std::move(program);
    o.working_directory = std::move(folder);
    o.action = "запустить установщик";
    return o;
  };
  struct Case {
    const char* name;
    SpawnOptions options;
  } cases[] = {
      {"missing program", installer(dir / "missing")},
      {"not executable", installer(dir / "not-executable")},
      {"missing working folder", installer("/bin/true", dir / "nowhere")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = ChildProcess::spawn(c.options);
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error().code, "IO_ERROR");
    EXPECT_EQ(child.error().message, "Не удалось запустить установщик");
    EXPECT_TRUE(child.error().detail.has_value());
  }
}

TEST(ChildProcess, OutlivesItsHandleAndIsReapedWhenItEnds) {
  test::TempDir dir;
  const auto marker = dir / "finished";
  pid_t pid;
  {
    auto child = ChildProcess::spawn(shell("sleep 0.3; echo done > '" + marker.string() + "'"));
    ASSERT_TRUE(child.has_value());
    pid = child->pid();
  }
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(marker); })) << "the child was ended with its handle";
  // Once it exits the background reaper collects it: no zombie stays behind.
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }));
}

// A helper ends when the thread that started it does (with the launcher, however the launcher
// ends); the game, started to outlive the launcher, goes on.
TEST(ChildProcess, AHelperEndsWithTheThreadThatStartedItAndTheGameDoesNot) {
  struct Case {
    const char* name;
    bool ends_with_launcher;
    std::optional<int> signal;  // how the child has ended once its starter thread is gone
  } cases[] = {{"a helper", true, SIGKILL}, {"the game", false, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Result<ChildProcess>> child;
    std::thread([&] {
      auto options = shell("sleep 60");
      options.ends_with_launcher = c.ends_with_launcher;
      child = ChildProcess::spawn(options);
    }).join();
    ASSERT_TRUE(child && child->has_value());
    auto& process = **child;
    auto end = process.wait_for(1s);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->has_value() ? (*end)->signal : std::nullopt, c.signal);
    (void)process.kill();
  }
}

TEST(ChildProcess, WaitForTimesOutWhileRunningAndKillEndsIt) {
  auto child = ChildProcess::spawn(shell("sleep 60"));
  ASSERT_TRUE(child.has_value());
  auto early = child->wait_for(50ms);
  ASSERT_TRUE(early.has_value());
  EXPECT_FALSE(early->has_value());
  auto killed = child->kill();
  ASSERT_TRUE(killed.has_value());
  EXPECT_EQ(killed->signal, SIGKILL);
  // A second kill only reports the same end.
  EXPECT_EQ(child->kill(), killed);
}

TEST(LineReader, HandsOutLinesAsTheyArrive) {
  auto child = ChildProcess::spawn(shell("printf 'first\\nsecond\\r\\n\\nabcdefghij\\nlast'"));
  ASSERT_TRUE(child.has_value());
  LineReader lines(child->take_stdout(), 4);
  std::vector<std::string> got;
  for (;;) {
    auto line = lines.next_line();
    ASSERT_TRUE(line.has_value());
    if (!*line) break;
    got.push_back(**line);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"firs", "t", "seco", "nd", "", "abcd", "efgh", "ij", "last"}));
  EXPECT_TRUE(child->wait()->success());
}

TEST(LineReader, LastLineWithoutLineFeedKeepsItsCarriageReturn) {
  auto child = ChildProcess::spawn(shell("printf 'one\r\ntwo\r'"));
  ASSERT_TRUE(child.has_value());
  LineReader lines(child->take_stdout());
  EXPECT_EQ(lines.next_line().value(), "one");
  EXPECT_EQ(lines.next_line().value(), "two\r");
  EXPECT_EQ(lines.next_line().value(), std::nullopt);
  EXPECT_TRUE(child->wait()->success());
}

}  // namespace
}  // namespace kyv::processes
