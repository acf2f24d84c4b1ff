// A real JVM crashing with the launcher's command line: its crash report, which holds that whole
// command line (the access token included), lands in the data folder's private folder and not in
// the game folder.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fixtures.hpp"
#include "installed_jdk.hpp"
#include "launcher/crash_files.hpp"
#include "launcher/game_process.hpp"
#include "launcher/launch_plan.hpp"
#include "processes/run_bounded.hpp"
#include "temp_dir.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> crash_reports(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().filename().string().starts_with("hs_err_pid")) out.push_back(entry.path());
  return out;
}

TEST(CrashFile, ARealJvmWritesItsCrashReportIntoThePrivateFolder) {
  const auto java = test::installed_jdk();
  if (!java) GTEST_SKIP() << "no JDK under /usr/lib/jvm";
  test::TempDir game;
  test::TempDir data;
  const auto crashes = data / kJvmCrashFolder;

  // The installed vanilla version, and a loader profile whose main class is a program that
  // crashes the JVM (a write to address 0), built into the one library the profile names.
  config::AppConfig config;
  config.minecraft_version = "1.21.1";
  config.loader_version = "crash";
  test::write_file(game / "versions/1.21.1/1.21.1.json", fixtures::vanilla_text());
  test::write_file(game / "versions/1.21.1/1.21.1.jar", fixtures::empty_jar());
  const auto jobs = minecraft::plan_library_downloads(fixtures::vanilla_version(), game / "libraries").value();
  for (const auto& job : jobs) {
    test::write_file(job.destination, fixtures::empty_jar());
  }
  test::write_file(game / "Crash.java", R"(public class Crash { public static void main(String[] a) throws Exception {
    java.lang.reflect.Field f = Class.forName("sun.misc.Unsafe").getDeclaredField("theUnsafe");
    f.setAccessible(true);
    Object unsafe = f.get(null);
    unsafe.getClass().getMethod("putAddress", long.class, long.class).invoke(unsafe, 0L, 0L);
  } })");
  const auto crash_jar = game / "libraries/test/crash/1/crash-1.jar";
  fs::create_directories(crash_jar.parent_path());
  for (const std::vector<std::string>& tool :
       {std::vector<std::string>{"javac", "-d", (game / "classes").string(), (game / "Crash.java").string()},
        std::vector<std::string>{"jar", "cf", crash_jar.string(), "-C", (game / "classes").string(), "."}}) {
    processes::SpawnOptions options;
    options.program = java->parent_path() / tool[0];
    options.arguments.assign(tool.begin() + 1, tool.end());
    options.environment = {{"PATH", "/usr/bin:/bin"}};
    const auto built = processes::run_bounded(options, {.timeout = std::chrono::minutes(2)});
    ASSERT_TRUE(built && built->status.success()) << tool[0] << ": " << (built ? built->standard_error : "");
  }
  test::write_file(game / "versions/neoforge-crash/neoforge-crash.json",
                   R"({"mainClass":"Crash","libraries":[{"name":"test:crash:1"}]})");
  auto settings = settings::UserSettings::defaults(game.path());
  settings.min_memory_mb = 256;
  settings.max_memory_mb = 512;
  settings.jvm_arguments = {"-XX:-CreateCoredumpOnCrash"};

  auto plan = build_launch_plan({config, game.path(), settings, LaunchIdentity{"Steve", "u-1", "microsoft"},
                                 []() -> Result<std::string> { return std::string("mc-token-secret"); }, *java,
                                 std::nullopt, crashes});
  ASSERT_TRUE(plan) << plan.error().code << " " << plan.error().detail.value_or("");

  auto log = logging::LauncherLog::create(data / "logs").value();
  launcher::GameSlot slot;
  const launcher::GameStartContext context{
      log, platform::Environment({{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C.UTF-8"}}), data.path()};
  (void)launcher::start_game_process(slot, *plan, context);  // it may end within the watch or after it

  // The crashed JVM has written its report: wait for it to be whole (the JVM ends after it).
  std::vector<fs::path> reports;
  for (int i = 0; i < 1200 && reports.empty() && crash_reports(game.path()).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    reports = crash_reports(crashes);
  }
  ASSERT_EQ(reports.size(), 1u) << "no crash report in " << crashes;
  {
    auto lease = slot.lock();
    if (lease.occupied()) {
      ASSERT_TRUE(lease.process()->wait());
    }
  }
  EXPECT_NE(test::read_file(reports[0]).find("mc-token-secret"), std::string::npos);
  EXPECT_TRUE(crash_reports(game.path()).empty());
  struct stat st {};
  ASSERT_EQ(::stat(crashes.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

}  // namespace
}  // namespace kyv::launcher
