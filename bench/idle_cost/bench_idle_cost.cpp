// What the launcher costs while a player leaves it open: the processor time of the launcher and
// every process below it (WebKit's web and network processes) over a quiet stretch, in cores,
// per page and window state, in the real window without a GPU (compositing off, as the launcher
// chooses it on such a machine).
//
// States: the Home page visible and focused, unfocused (another window takes the focus), hidden
// (the window unmapped, as minimising does); every other page visible and focused.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_process.hpp"
#include "flags.hpp"
#include "webdriver.hpp"
#include "x11_windows.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Settings {
  int seconds = 20;
  int settle_ms = 3000;
  int only = -1;  // one row by its index, or every row
};

// utime + stime of one process, in seconds (0 when it is gone).
double cpu_seconds_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // The command name may hold blanks: the fields count from after its closing parenthesis.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) utime = std::stoull(field);
    if (index == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The processor time of the launcher itself and of everything below it (WebKit's processes).
struct TreeTime {
  double launcher = 0;
  double below = 0;
  [[nodiscard]] double total() const { return launcher + below; }
};

TreeTime cpu_seconds_of_tree(pid_t root) {
  TreeTime time{cpu_seconds_of(root), 0};
  for (pid_t pid : kyv::test::descendants_of(root)) time.below += cpu_seconds_of(pid);
  return time;
}

// The launcher process the driver started.
pid_t launcher_under(pid_t driver) {
  const fs::path binary = fs::canonical(KYV_PROGRAM_PATH);
  for (int attempt = 0; attempt < 200; ++attempt) {
    for (pid_t pid : kyv::test::descendants_of(driver)) {
      std::error_code ec;
      if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == binary) return pid;
    }
    std::this_thread::sleep_for(50ms);
  }
  return 0;
}

enum class WindowState { focused, unfocused, hidden };

struct Row {
  const char* path;
  const char* name;
  WindowState state;
  double target;
};

const Row kRows[] = {
    {"/", "Home, visible and focused", WindowState::focused, 0.25},
    {"/", "Home, unfocused", WindowState::unfocused, 0.02},
    {"/", "Home, hidden (minimised)", WindowState::hidden, 0.02},
    {"/install", "Install", WindowState::focused, 0.05},
    {"/mods", "Mods", WindowState::focused, 0.05},
    {"/account", "Account", WindowState::focused, 0.05},
    {"/logs", "Logs", WindowState::focused, 0.05},
    {"/settings", "Settings", WindowState::focused, 0.05},
};

bool show_page(kyv::test::WebDriverSession& session, const std::string& path) {
  const nlohmann::json args = nlohmann::json::array({path});
  session.execute("document.querySelector(`nav a[href=\"${arguments[0]}\"]`).click();", args);
  return session.wait_until(
      "const pages = document.querySelectorAll('.page-motion');"
      "return location.pathname === arguments[0] && pages.length === 1 &&"
      " !pages[0].querySelector('.route-loading') && getComputedStyle(pages[0]).opacity === '1';",
      15s, args);
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  using kyv::bench::Flag;
  if (!kyv::bench::parse_flags(argc, argv, Flag{"--seconds", &settings.seconds},
                               Flag{"--settle-ms", &settings.settle_ms}, Flag{"--only", &settings.only}) ||
      settings.seconds <= 0) {
    std::fprintf(stderr, "usage: bench_idle_cost [--seconds N] [--settle-ms MS] [--only ROW]\n");
    return 2;
  }
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "bench_idle_cost: needs a desktop; run it through bench/idle_cost.sh\n");
    return 2;
  }
  kyv::test::X11Display x11;
  if (!x11.open()) {
    std::fprintf(stderr, "bench_idle_cost: cannot open the display\n");
    return 2;
  }
  const auto root = fs::temp_directory_path() / ("kyv-bench-idle-" + std::to_string(::getpid()));
  auto env = kyv::test::environment_with(kyv::test::private_home(root));
  std::erase_if(env, [](const std::string& entry) { return entry.starts_with("WEBKIT_"); });
  // Under automation the launcher keeps WebKit's default; a player's machine without a GPU gets
  // this from the launcher itself.
  env.push_back("WEBKIT_DISABLE_COMPOSITING_MODE=1");

  int status = 0;
  try {
    kyv::test::WebDriver driver(env);
    kyv::test::WebDriverSession session(driver, KYV_PROGRAM_PATH, {"--automation"});
    if (!session.wait_until("return !document.getElementById('boot') && !!document.querySelector('.app-shell nav');",
                            30s)) {
      throw kyv::test::WebDriverError("the page did not boot into the launcher view");
    }
    const pid_t launcher = launcher_under(driver.pid());
    const auto window = x11.window_of(launcher);
    if (launcher == 0 || !window) throw kyv::test::WebDriverError("no launcher window");

    std::printf("%d s per row after %d ms of quiet; all launcher processes; compositing off\n", settings.seconds,
                settings.settle_ms);
    std::printf("%-28s %8s %8s %9s %8s  %-8s %s\n", "page and state", "cores", "target", "launcher", "WebKit", "motion",
                "visibility");
    for (int index = 0; index < static_cast<int>(std::size(kRows)); ++index) {
      if (settings.only >= 0 && index != settings.only) continue;
      const Row& row = kRows[index];
      x11.focus(*window);
      if (!show_page(session, row.path)) throw kyv::test::WebDriverError(std::string("page ") + row.path);
      std::optional<Window> cover;
      if (row.state == WindowState::unfocused) cover = x11.cover_and_take_focus();
      if (row.state == WindowState::hidden) {
        XUnmapWindow(x11.get(), *window);
        XSync(x11.get(), False);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(settings.settle_ms));
      const TreeTime before = cpu_seconds_of_tree(launcher);
      const auto start = Clock::now();
      std::this_thread::sleep_for(std::chrono::seconds(settings.seconds));
      const TreeTime after = cpu_seconds_of_tree(launcher);
      const double wall = std::chrono::duration<double>(Clock::now() - start).count();
      // What the page itself saw in that state.
      const nlohmann::json seen =
          session.execute("return [document.documentElement.dataset.motion ?? 'running', document.visibilityState];");
      if (cover) {
        XDestroyWindow(x11.get(), *cover);
        XSync(x11.get(), False);
      }
      if (row.state == WindowState::hidden) {
        XMapWindow(x11.get(), *window);
        XSync(x11.get(), False);
        for (int i = 0; i < 200 && !x11.viewable(*window); ++i) std::this_thread::sleep_for(10ms);
      }
      const double cores = (after.total() - before.total()) / wall;
      std::printf("%-28s %8.3f %8.2f %9.3f %8.3f  %-8s %s%s\n", row.name, cores, row.target,
                  (after.launcher - before.launcher) / wall, (after.below - before.below) / wall,
                  seen[0].get<std::string>().c_str(), seen[1].get<std::string>().c_str(),
                  cores <= row.target ? "" : "  (above target)");
      std::fflush(stdout);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_idle_cost: %s\n", error.what());
    status = 1;
  }
  fs::remove_all(root);
  return status;
}
