// What the launcher costs while a player leaves it open: the processor time of the launcher and
// every process below it (WebKit's web and network processes) over a quiet stretch, in cores,
// per page and window state, in the real window without a GPU (compositing off, as the launcher
// chooses it on such a machine).
//
// States: the Home page visible and focused, unfocused (another window takes the focus), hidden
// (the window unmapped, as minimising does); every other page visible and focused. Each row is
// measured several times over a long quiet stretch and the median is reported with the spread,
// since a polled page does its work in bursts and the machine may be shared.
//
// Every row is measured three times: before any press of the pointer (the bench switches pages by
// script, which fires no pointer event); after a first press of a real pointer through the X
// server onto the top bar's text, as a player's first click on anything but a control is (that
// press makes the page's audio context, which WebKit starts on its own, and nothing is played);
// and after a second press, on a side-bar link, which plays a blip. Each row shows the audio
// context's own state at the end of its stretch.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on
#include <unistd.h>

#include <algorithm>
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
#include "real_pointer.hpp"
#include "webdriver.hpp"
#include "x11_windows.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Settings {
  int seconds = 30;
  int settle_ms = 3000;
  int runs = 3;
  int only = -1;     // one row by its index, or every row
  int pointer = -1;  // 0: only before any press, 1: only after the press on text, 2: only after the link; else all
};

// Processor time of one process and of its children that have ended and been waited for, in
// seconds (0 when it is gone): a helper the launcher runs and reaps still counts.
double cpu_seconds_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // The command name may hold blanks: the fields count from after its closing parenthesis.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  unsigned long long ticks = 0;
  // Fields 14 to 17: utime, stime, cutime, cstime.
  for (int index = 3; index <= 17 && fields >> field; ++index) {
    if (index >= 14) ticks += std::stoull(field);
  }
  return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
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

double load_average() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

struct Measure {
  double cores = 0, launcher = 0, webkit = 0;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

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
                               Flag{"--settle-ms", &settings.settle_ms}, Flag{"--runs", &settings.runs},
                               Flag{"--only", &settings.only}, Flag{"--pointer", &settings.pointer}) ||
      settings.seconds <= 0 || settings.runs <= 0) {
    std::fprintf(stderr,
                 "usage: bench_idle_cost [--seconds N] [--settle-ms MS] [--runs N] [--only ROW]"
                 " [--pointer 0|1|2]\n");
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

    // One quiet stretch in the row's state: the cores used, and what the page itself saw.
    const auto measure = [&](const Row& row, std::string& seen_text, std::string& audio_text) {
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
      const nlohmann::json seen = session.execute(
          "return [document.documentElement.dataset.motion ?? 'running', document.visibilityState,"
          " window.__kyvAudio.map((context) => context.state).join() || 'none'];");
      seen_text = seen[0].get<std::string>() + " " + seen[1].get<std::string>();
      audio_text = seen[2].get<std::string>();
      if (cover) {
        XDestroyWindow(x11.get(), *cover);
        XSync(x11.get(), False);
      }
      if (row.state == WindowState::hidden) {
        XMapWindow(x11.get(), *window);
        XSync(x11.get(), False);
        for (int i = 0; i < 200 && !x11.viewable(*window); ++i) std::this_thread::sleep_for(10ms);
      }
      return Measure{(after.total() - before.total()) / wall, (after.launcher - before.launcher) / wall,
                     (after.below - before.below) / wall};
    };

    std::printf("median of %d runs of %d s per row, after %d ms of quiet; all launcher processes; compositing off\n",
                settings.runs, settings.seconds, settings.settle_ms);
    // Every audio context the page makes, kept where the bench can read its own state.
    session.execute(
        "window.__kyvAudio = []; const Made = window.AudioContext;"
        "window.AudioContext = class extends Made {"
        "  constructor(options) { super(options); window.__kyvAudio.push(this); } };");
    struct Phase {
      const char* title;
      const char* pressed;  // what the pointer presses before the phase's rows, if anything
    };
    const Phase phases[] = {
        {"before any press of the pointer (pages switched by script)", nullptr},
        {"after a first press of a real pointer, on the top bar's text", ".topbar > div > strong"},
        {"after a second press, on the side bar's Home link", "nav a[href=\"/\"]"},
    };
    int above_target = 0;
    for (int phase = 0; phase < static_cast<int>(std::size(phases)); ++phase) {
      if (settings.pointer >= 0 && phase > settings.pointer) break;
      // A later phase's rows follow the presses of the ones before it, measured or not.
      if (phases[phase].pressed != nullptr) {
        x11.focus(*window);
        if (!show_page(session, "/")) throw kyv::test::WebDriverError("page /");
        if (!kyv::test::press_pointer_on(session, x11, *window, phases[phase].pressed)) {
          throw kyv::test::WebDriverError("the page saw no press of the pointer");
        }
      }
      if (settings.pointer >= 0 && settings.pointer != phase) continue;
      std::printf("\n%s\n", phases[phase].title);
      std::printf("%-28s %7s %7s %13s %9s %7s  %-15s %-9s %s\n", "page and state", "cores", "target", "runs min-max",
                  "launcher", "WebKit", "motion, page", "audio", "load");
      for (int index = 0; index < static_cast<int>(std::size(kRows)); ++index) {
        if (settings.only >= 0 && index != settings.only) continue;
        const Row& row = kRows[index];
        std::vector<double> cores, launcher_side, webkit_side;
        std::string seen, audio;
        for (int run = 0; run < settings.runs; ++run) {
          const Measure m = measure(row, seen, audio);
          cores.push_back(m.cores);
          launcher_side.push_back(m.launcher);
          webkit_side.push_back(m.webkit);
        }
        const double cores_median = median(cores);
        const auto [low, high] = std::minmax_element(cores.begin(), cores.end());
        if (cores_median > row.target) ++above_target;
        std::printf("%-28s %7.3f %7.2f %6.3f-%-6.3f %9.3f %7.3f  %-15s %-9s %.1f%s\n", row.name, cores_median,
                    row.target, *low, *high, median(launcher_side), median(webkit_side), seen.c_str(), audio.c_str(),
                    load_average(), cores_median <= row.target ? "" : "  (above target)");
        std::fflush(stdout);
      }
    }
    std::printf("\n%d row(s) above target\n", above_target);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_idle_cost: %s\n", error.what());
    status = 1;
  }
  fs::remove_all(root);
  return status;
}
