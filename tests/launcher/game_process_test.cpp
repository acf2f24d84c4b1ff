#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "../processes/child_helpers.hpp"
#include "installed_jdk.hpp"
#include "launcher/argument_file.hpp"
#include "launcher/game_lock.hpp"
#include "launcher/game_process.hpp"
#include "processes/run_bounded.hpp"
#include "temp_dir.hpp"
#include "test_error.hpp"

extern char** environ;

namespace kyv::launcher {
namespace {

using processes::run_bounded;
using processes::RunLimits;
using processes::SpawnOptions;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::eventually;

// The stand-in game is this test program started again with KYV_FAKE_GAME_RECORD set: before
// any test runs it records what a JVM would be given (argument file, environment, working folder,
// open descriptors), writes the output it is told to, and exits or waits to be killed. Being a
// compiled program, its own descriptor list is exactly what the launcher handed over.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

[[noreturn]] void run_fake_game(const char* record_dir) {
  const fs::path record(record_dir);
  std::string fds;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == ".." || name == std::to_string(::dirfd(dir))) continue;
      fds += name + "\n";
    }
    ::closedir(dir);
  }
  write_all(record / "fds", fds);
  const auto cmdline = read_all("/proc/self/cmdline");
  write_all(record / "cmdline", cmdline);
  const auto first_end = cmdline.find('\0');
  const auto argument = cmdline.substr(first_end + 1, cmdline.find('\0', first_end + 1) - first_end - 1);
  if (argument.starts_with("@")) {
    write_all(record / "argfile", read_all(argument.substr(1)));
    struct stat st {};
    if (::stat(argument.c_str() + 1, &st) == 0) write_all(record / "argmode", std::to_string(st.st_mode & 0777));
  }
  std::string env;
  for (char** e = environ; *e != nullptr; ++e) env += std::string(*e) + "\n";
  write_all(record / "env", env);
  write_all(record / "cwd", fs::current_path().string());
  write_all(record / "ready", "");

  if (const char* out = std::getenv("KYV_FAKE_GAME_STDOUT")) (void)!::write(1, out, std::strlen(out));
  if (const char* err = std::getenv("KYV_FAKE_GAME_STDERR")) (void)!::write(2, err, std::strlen(err));
  const char* exit_after = std::getenv("KYV_FAKE_GAME_EXIT_MS");
  std::this_thread::sleep_for(std::chrono::milliseconds(exit_after ? std::atoi(exit_after) : 60'000));
  std::_Exit(exit_after ? std::atoi(std::getenv("KYV_FAKE_GAME_CODE")) : 0);
}

const bool kIsFakeGame = [] {
  if (const char* record = std::getenv("KYV_FAKE_GAME_RECORD")) run_fake_game(record);
  return false;
}();

bool has_line(const logging::LauncherLog& log, std::string_view tail) {
  for (const auto& line : log.recent())
    if (line.ends_with(tail)) return true;
  return false;
}

// A watch that ends once `reached` holds for the started game, within a generous length: on a loaded
// machine the stand-in can take seconds to get where the test needs it, and a fixed watch would
// then end before it has.
WatchWait watch_until(std::function<bool(pid_t)> reached) {
  return [reached = std::move(reached)](pid_t pid, std::chrono::milliseconds length) {
    const auto deadline = std::chrono::steady_clock::now() + length;
    while (!reached(pid) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
}

// Whether the child `pid` has ended, leaving it to be reaped by its owner.
bool game_ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

constexpr std::chrono::seconds kGenerousWatch{60};

class GameProcess : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(record_);
    fs::create_directories(game_);
    fs::create_directories(data_);
    log_ = logging::LauncherLog::create(dir_ / "logs").value();
  }
  ~GameProcess() override {
    // A game a test left running is ended with the test.
    auto lease = slot_.lock();
    if (lease.occupied()) (void)lease.process()->kill();
  }
  bool occupied() { return slot_.lock().occupied(); }
  pid_t game_pid() { return slot_.lock().process()->pid(); }

  GameStartContext context(std::map<std::string, std::string, std::less<>> extra = {}) {
    std::map<std::string, std::string, std::less<>> env{{"KYV_FAKE_GAME_RECORD", record_.string()},
                                                        {"FML_EARLY_WINDOW_DARK", "0"}};
    for (auto& [k, v] : extra) env[k] = v;
    return {log_, platform::Environment(std::move(env)), data_, 1000ms};
  }
  LaunchPlan plan(std::map<std::string, std::string, std::less<>> environment = {}) {
    return {fs::read_symlink("/proc/self/exe"),
            game_,
            {"-Xmx2G", "--accessToken", "secret-token-123", "with space", "quote\"back\\slash", "Мир\nline"},
            std::move(environment),
            {},
            {}};
  }
  Result<void> start(const LaunchPlan& p, const GameStartContext& c) { return start_game_process(slot_, p, c); }
  std::vector<std::string> recorded_lines(std::string_view name) {
    std::vector<std::string> lines;
    std::istringstream in(read_all(record_ / name));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::vector<fs::path> argument_files() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(data_))
      if (e.path().filename().string().starts_with(kArgumentFilePrefix)) out.push_back(e.path());
    return out;
  }

  test::TempDir dir_;
  fs::path record_ = dir_ / "record";
  fs::path game_ = dir_ / "game";
  fs::path data_ = dir_ / "data";
  std::shared_ptr<logging::LauncherLog> log_;
  GameSlot slot_;
};

TEST_F(GameProcess, GameRunningPastTheWatchFillsTheSlotWithItsArgumentsOutOfSight) {
  const auto p = plan({{"KYV_TALMA_GAME_TICKET", "ticket-1"}});
  // The watch lasts until the game has read its argument file (gone when the watch ends).
  auto c = context();
  c.watch = kGenerousWatch;
  c.wait_watch = watch_until([this](pid_t) { return fs::exists(record_ / "ready"); });
  ASSERT_TRUE(start(p, c));
  ASSERT_TRUE(occupied());
  ASSERT_TRUE(fs::exists(record_ / "ready")) << "the stand-in game did not start within the watch";
  EXPECT_TRUE(has_line(*log_, fmt::format("[INFO] Minecraft process started (pid {})", game_pid())));

  // The JVM reads the same arguments from a file only the user could read, gone after the watch.
  EXPECT_EQ(read_all(record_ / "argfile"), argument_file_text(p.arguments));
  EXPECT_EQ(read_all(record_ / "argmode"), "384");  // 0600
  EXPECT_TRUE(argument_files().empty());
  const auto cmdline = read_all(fmt::format("/proc/{}/cmdline", game_pid()));
  EXPECT_EQ(cmdline.find("secret-token-123"), std::string::npos);
  EXPECT_NE(cmdline.find('@'), std::string::npos);

  // Besides the standard three, only the game folder's lock, which the game holds as long as it runs.
  EXPECT_EQ(recorded_lines("fds"), (std::vector<std::string>{"0", "1", "2", "3"}));
  const auto held = look_for_game(game_, "look");
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->running);
  EXPECT_EQ(held->process, processes::process_identity(game_pid()));
  EXPECT_EQ(read_all(record_ / "cwd"), game_.string());
  const auto env = recorded_lines("env");
  EXPECT_NE(std::find(env.begin(), env.end(), "FML_EARLY_WINDOW_DARK=1"), env.end());
  EXPECT_NE(std::find(env.begin(), env.end(), "KYV_TALMA_GAME_TICKET=ticket-1"), env.end());
  EXPECT_NE(std::find(env.begin(), env.end(), "KYV_FAKE_GAME_RECORD=" + record_.string()), env.end());
  EXPECT_EQ(
      std::count_if(env.begin(), env.end(), [](const auto& l) { return l.starts_with("FML_EARLY_WINDOW_DARK="); }), 1);

  // A second start is refused while it runs, and nothing new is started.
  fs::remove(record_ / "ready");
  auto second = start(plan(), context());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), test_error("GAME_ALREADY_RUNNING", "Этот профиль уже запущен"));
  EXPECT_FALSE(fs::exists(record_ / "ready"));

  // Stop ends it and empties the slot.
  const auto pid = game_pid();
  ASSERT_TRUE(stop_game(slot_, game_, *log_));
  EXPECT_FALSE(occupied());
  EXPECT_TRUE(has_line(*log_, "[WARN] Minecraft process was stopped by the launcher"));
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_FALSE(look_for_game(game_, "look").value().running);
}

TEST_F(GameProcess, StopKillsTheGameAloneAndReapsIt) {
  // The game starts a program of its own (as a link opened in a browser would) in its group.
  test::write_file(dir_ / "game.sh",
                   fmt::format("#!/bin/sh\nsleep 300 &\necho $! > '{}'\nexec sleep 300\n", (dir_ / "opened").string()));
  fs::permissions(dir_ / "game.sh", fs::perms::owner_all);
  auto p = plan();
  p.java = dir_ / "game.sh";
  ASSERT_TRUE(start(p, context()));
  ASSERT_TRUE(eventually([&] { return !read_all(dir_ / "opened").empty(); }));
  const pid_t opened = std::stoi(read_all(dir_ / "opened"));
  const auto game = game_pid();
  ASSERT_EQ(::getpgid(opened), game);

  ASSERT_TRUE(stop_game(slot_, game_, *log_));
  EXPECT_FALSE(occupied());
  // The game is gone, reaped (no zombie left), and what it started still runs.
  EXPECT_FALSE(fs::exists(fmt::format("/proc/{}", game)));
  const auto stat = read_all(fmt::format("/proc/{}/stat", opened));
  const auto state = stat.find(") ");
  ASSERT_NE(state, std::string::npos);
  EXPECT_NE(stat[state + 2], 'Z') << stat;
  ::kill(opened, SIGKILL);
}

TEST_F(GameProcess, PlayerArgumentFilesGoOnTheCommandLineBeforeTheLaunchersFile) {
  auto p = plan();
  p.command_line_arguments = {"@/home/player/my.args", "@other"};
  ASSERT_TRUE(start(p, context()));
  ASSERT_TRUE(eventually([&] { return fs::exists(record_ / "ready"); }));
  auto cmdline = read_all(record_ / "cmdline");
  std::vector<std::string> argv;
  for (std::size_t at = 0; at < cmdline.size();) {
    const auto end = cmdline.find('\0', at);
    argv.push_back(cmdline.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(argv.size(), 4u);
  EXPECT_EQ(argv[1], "@/home/player/my.args");
  EXPECT_EQ(argv[2], "@other");
  EXPECT_TRUE(argv[3].starts_with("@" + data_.string()));
}

TEST_F(GameProcess, PlanWithoutTicketGivesNoTicketVariable) {
  // A ticket the launcher itself was started with is taken out as the plan says.
  auto p = plan();
  p.removed_environment = {"KYV_TALMA_GAME_TICKET"};
  ASSERT_TRUE(start(p, context({{"KYV_TALMA_GAME_TICKET", "inherited"}})));
  ASSERT_TRUE(eventually([&] { return fs::exists(record_ / "ready"); }));
  const auto env = recorded_lines("env");
  EXPECT_EQ(std::count_if(env.begin(), env.end(), [](const auto& l) { return l.starts_with("KYV_TALMA_GAME_TICKET"); }),
            0);
}

TEST_F(GameProcess, GameEndingDuringTheWatchFailsAndItsOutputStillReachesTheLog) {
  // The watch lasts until the game has ended: a stand-in that starts slowly on a busy machine still
  // ends within it.
  auto c = context({{"KYV_FAKE_GAME_EXIT_MS", "100"},
                    {"KYV_FAKE_GAME_CODE", "1"},
                    {"KYV_FAKE_GAME_STDERR", "Exception in thread main\n"}});
  c.watch = kGenerousWatch;
  c.wait_watch = watch_until(game_ended);
  auto result = start(plan(), c);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "GAME_EXITED_EARLY");
  EXPECT_EQ(result.error().message, "Minecraft завершился во время запуска");
  EXPECT_EQ(result.error().detail, "код завершения: 1");
  EXPECT_EQ(result.error().recommendation, "Откройте раздел «Логи» — причина запуска записана в конце файла.");
  EXPECT_FALSE(result.error().retryable);
  EXPECT_FALSE(occupied());
  EXPECT_TRUE(argument_files().empty());
  EXPECT_TRUE(has_line(*log_, "[ERROR] Minecraft exited during startup with code 1"));
  EXPECT_TRUE(eventually([&] { return has_line(*log_, "[GAME-ERR] Exception in thread main"); }));

  // An ended game left in the slot is cleared silently by the next start. The game ends well after
  // a short watch, so a slow start on a loaded machine cannot land its exit inside the watch.
  auto outliving = context({{"KYV_FAKE_GAME_EXIT_MS", "2500"}, {"KYV_FAKE_GAME_CODE", "0"}});
  outliving.watch = 300ms;
  ASSERT_TRUE(start(plan(), outliving));
  ASSERT_TRUE(eventually([&] { return slot_.lock().process()->try_wait().value().has_value(); }));
  ASSERT_TRUE(start(plan(), context()));
}

TEST_F(GameProcess, OutputLinesReachTheLogAsWritten) {
  ASSERT_TRUE(start(plan(), context({{"KYV_FAKE_GAME_STDOUT",
                                      "first\r\nin\rside\n\nbad \xff byte\naccessToken: abc123\nafter bad\nlast"},
                                     {"KYV_FAKE_GAME_STDERR", "warn line\n"},
                                     // The last line has no line feed: it shows once the stream ends.
                                     {"KYV_FAKE_GAME_EXIT_MS", "1500"},
                                     {"KYV_FAKE_GAME_CODE", "0"}})));
  ASSERT_TRUE(eventually([&] { return has_line(*log_, "[GAME] last"); }));
  std::vector<std::string> game_lines;
  for (const auto& line : log_->recent()) {
    const auto at = line.find(" [GAME] ");
    if (at != std::string::npos) game_lines.push_back(line.substr(at + 8));
  }
  EXPECT_EQ(game_lines, (std::vector<std::string>{"first", "in\rside", "", "bad \uFFFD byte", "accessToken: <redacted>",
                                                  "after bad", "last"}));
  EXPECT_TRUE(has_line(*log_, "[GAME-ERR] warn line"));
}

TEST_F(GameProcess, StopWithEmptySlotAnswersNothingAndLogsNothing) {
  const auto before = log_->recent().size();
  EXPECT_TRUE(stop_game(slot_, game_, *log_));
  EXPECT_EQ(log_->recent().size(), before);
}

TEST_F(GameProcess, StopDuringTheWatchWaitsForItsEnd) {
  auto c = context();
  c.watch = 1500ms;
  // The watch runs from the game's start, which lies after this moment however slowly the game
  // starts: a stop that waited for its end answers no sooner than a watch's length from here.
  const auto launched = std::chrono::steady_clock::now();
  std::thread launch([&] { ASSERT_TRUE(start(plan(), c)); });
  ASSERT_TRUE(eventually([&] { return fs::exists(record_ / "ready"); }));
  ASSERT_TRUE(stop_game(slot_, game_, *log_));
  const auto stopped = std::chrono::steady_clock::now();
  launch.join();
  // The stop got the slot only once the launch had stored the game, and then killed it.
  EXPECT_FALSE(occupied());
  EXPECT_TRUE(has_line(*log_, "[WARN] Minecraft process was stopped by the launcher"));
  EXPECT_GE(stopped - launched, c.watch);
}

TEST_F(GameProcess, ProgramThatCannotStartIsAnIoErrorAndLeavesNoArgumentFile) {
  auto p = plan();
  p.java = dir_ / "missing-java";
  auto result = start(p, context());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "IO_ERROR");
  EXPECT_EQ(result.error().message, "Не удалось запустить Minecraft");
  EXPECT_TRUE(argument_files().empty());
  EXPECT_FALSE(occupied());
}

TEST(ArgumentFileText, EveryArgumentQuotedWithItsSpecialCharactersEscaped) {
  EXPECT_EQ(argument_file_text({"a b", "q\"b\\", "n\nr\rt\tf\f", "#x", "@y", "Мир"}),
            "\"a b\"\n\"q\\\"b\\\\\"\n\"n\\nr\\rt\\tf\\f\"\n\"#x\"\n\"@y\"\n\"Мир\"\n");
}

}  // namespace
}  // namespace kyv::launcher

namespace kyv::launcher {
namespace {

using test::installed_jdk;

TEST(ArgumentFileText, ARealJvmReadsBackExactlyTheArguments) {
  const auto java = installed_jdk();
  if (!java) GTEST_SKIP() << "no JDK under /usr/lib/jvm";
  test::TempDir dir;
  test::write_file(dir / "Print.java", R"(public class Print { public static void main(String[] a) {
    StringBuilder b = new StringBuilder(System.getProperty("x")).append('|');
    for (String s : a) b.append(s).append('|');
    System.out.print(b.toString().replace("\n", "<LF>").replace("\r", "<CR>").replace("\t", "<TAB>"));
  } })");
  const std::vector<std::string> game{"a b", "q\"b\\", "n\nr\rt\tf", "#x", "@y", "Мир", "${z}", "'s'"};
  std::vector<std::string> arguments{"-Dx=p q\"\\", (dir / "Print.java").string()};
  arguments.insert(arguments.end(), game.begin(), game.end());
  auto file = ArgumentFile::create(dir.path(), arguments, "test");
  ASSERT_TRUE(file);

  SpawnOptions options;
  options.program = *java;
  options.arguments = {file->argument()};
  // The JVM decodes its arguments, from a file or not, in the locale's encoding.
  options.environment = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C.UTF-8"}};
  auto run = run_bounded(options, RunLimits{std::chrono::seconds(120)});
  ASSERT_TRUE(run);
  ASSERT_EQ(run->status.code, 0) << run->standard_error;
  EXPECT_EQ(run->standard_output, "p q\"\\|a b|q\"b\\|n<LF>r<CR>t<TAB>f|#x|@y|Мир|${z}|'s'|");
}

TEST(PlayerArgumentFile, ARealJvmReadsItBesideTheLaunchersFile) {
  const auto java = installed_jdk();
  if (!java) GTEST_SKIP() << "no JDK under /usr/lib/jvm";
  test::TempDir dir;
  test::write_file(dir / "Game.java", R"(public class Game { public static void main(String[] a) throws Exception {
    System.out.println(System.getProperty("player") + "|" + System.getProperty("x"));
    Thread.sleep(120000);
  } })");
  test::write_file(dir / "player.args", "-Dplayer=from-file\n");
  auto log = logging::LauncherLog::create(dir / "logs").value();
  GameSlot slot;
  LaunchPlan plan;
  plan.java = *java;
  plan.working_folder = dir.path();
  plan.arguments = {"-Dx=launcher", (dir / "Game.java").string()};
  plan.command_line_arguments = {"@" + (dir / "player.args").string()};
  // The watch lasts until the JVM has said what it read: a JVM that starts slowly on a loaded machine
  // must not find its argument file gone.
  const GameStartContext context{
      log, platform::Environment({{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C.UTF-8"}}), dir.path(), kGenerousWatch,
      watch_until([&log](pid_t pid) { return game_ended(pid) || has_line(*log, "[GAME] from-file|launcher"); })};

  // Started, and still running after the watch: the JVM took its main class from the launcher's file.
  auto started = start_game_process(slot, plan, context);
  ASSERT_TRUE(started) << started.error().detail.value_or("");
  EXPECT_TRUE(eventually([&] { return has_line(*log, "[GAME] from-file|launcher"); }));
  EXPECT_TRUE(stop_game(slot, dir.path(), *log));
}

// A game writing 200 MB without a line end (a broken mod, a chat flood): the launcher's log stays
// within its bound, one earlier file kept.
TEST(GameOutput, AGameLineOfHundredsOfMegabytesLeavesTheLogBounded) {
  test::TempDir dir;
  const auto log = logging::LauncherLog::create(dir / "logs").value();
  processes::SpawnOptions options;
  options.program = "/bin/sh";
  options.arguments = {"-c", "head -c 209715200 /dev/zero | tr '\\0' x"};
  options.environment = {{"PATH", "/usr/bin:/bin"}};
  auto game = processes::ChildProcess::spawn(options);
  ASSERT_TRUE(game.has_value());
  pump_game_output(game->take_stdout(), log, logging::LogLevel::kGame);
  ASSERT_TRUE(game->wait().value().success());
  EXPECT_LE(fs::file_size(dir / "logs" / "launcher.log"), logging::kRotateAboveBytes);
  EXPECT_LE(fs::file_size(dir / "logs" / "launcher.log.1"), logging::kRotateAboveBytes);
  ASSERT_FALSE(log->recent().empty());
  EXPECT_TRUE(log->recent().back().ends_with(" bytes in all]")) << log->recent().back().substr(0, 80);
}

}  // namespace
}  // namespace kyv::launcher
