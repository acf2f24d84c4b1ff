// Start-up and memory of the launcher's window as a player sees them, against WebKitGTK's
// MiniBrowser showing the same built page (served over loopback HTTP) in the same run, on the
// same display, each in the same compositing mode: off (what the launcher chooses on a machine
// without a GPU, the player's case here) and on (WebKit's default).
//
// Launcher view: from starting the process until the side bar of the launcher view is on screen,
// read from the X server's pixels: the side bar's white mark and name appear at the top left of
// the page (the page and the window are #050505 or darker before that, and the start-up splash
// sits in the middle). The launcher runs with a configuration naming no modpack address and a
// closed local port as its game server, so its first snapshot waits on no network, as the page
// outside the launcher does not. Memory: after the page settles, the RSS, PSS and private memory
// (USS: pages no other process maps) of the process and every process below it (WebKit's network
// and web processes, the sandbox). PSS splits shared libraries with every other process using
// them, so it moves with whatever else runs on the machine; USS does not. USS is also printed by
// program (the program itself, WebKit's web and network processes, the sandbox's helpers).
//
// Bridge: 1,000 install_state calls one after another from the page, timed in the page, and as
// many version calls, which the shell answers without the core.
// httplib before X11: Xlib defines Success as a macro.
#include <httplib.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "config/app_config.hpp"
#include "desktop_process.hpp"
#include "flags.hpp"
#include "platform/os.hpp"
#include "webdriver.hpp"
#include "x11_windows.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kReference = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

struct Settings {
  int rounds = 5;
  int settle_ms = 3000;
  int calls = 1000;
};

struct Sample {
  double view_ms = 0;
  long rss_kib = 0;
  long pss_kib = 0;
  long uss_kib = 0;
  std::map<std::string, long> uss_by_program;  // by the process's name, summed over its processes
};

bool parse_args(int argc, char** argv, Settings& s) {
  using kyv::bench::Flag;
  return kyv::bench::parse_flags(argc, argv, Flag{"--rounds", &s.rounds}, Flag{"--settle-ms", &s.settle_ms},
                                 Flag{"--calls", &s.calls}) &&
         s.rounds > 0 && s.calls > 0;
}

struct Memory {
  long rss = 0, pss = 0, uss = 0;
};

// Resident, proportional and private memory of one process, in KiB (0 when it is gone).
Memory memory_of(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  Memory out;
  long clean = 0, dirty = 0;
  for (std::string line; std::getline(rollup, line);) {
    const auto read = [&line](std::string_view key, long& value) {
      if (!line.starts_with(key)) return;
      const auto digits = line.find_first_of("0123456789", key.size());
      if (digits != std::string::npos) std::from_chars(line.data() + digits, line.data() + line.size(), value);
    };
    read("Rss:", out.rss);
    read("Pss:", out.pss);
    read("Private_Clean:", clean);
    read("Private_Dirty:", dirty);
  }
  out.uss = clean + dirty;
  return out;
}

// The process's own name (/proc/<pid>/comm, cut to 15 bytes by the kernel).
std::string program_name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name.empty() ? "?" : name;
}

bool bright(unsigned long pixel, unsigned long level) {
  return std::max({(pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff}) > level;
}

// The first row of the page: MiniBrowser draws its tool bar above it. Rows of the middle column
// are read from the top until 40 in a row are as dark as the page's background (the tool bar's
// text is dark too, but not that tall); none while the window shows no such run. Read before the
// page paints, while all of it is background.
std::optional<int> page_top(Display* display, Window window, int width, int height) {
  constexpr int kRun = 40;
  XImage* column = XGetImage(display, window, width / 2, 0, 1, static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (column == nullptr) return std::nullopt;
  std::optional<int> top;
  for (int y = 0, dark = 0; y < height && !top; ++y) {
    dark = bright(XGetPixel(column, 0, y), 16) ? 0 : dark + 1;
    if (dark == kRun) top = y + 1 - kRun;
  }
  XDestroyImage(column);
  return top;
}

// True once the side bar's mark and name (white, at the top left of the page) are on screen.
bool side_bar_painted(Display* display, Window window, int top, int width, int height) {
  const int box_w = std::min(width, 190), box_h = std::min(height - top, 100);
  if (box_w <= 8 || box_h <= 12) return false;
  XImage* image = XGetImage(display, window, 8, top + 12, static_cast<unsigned>(box_w - 8),
                            static_cast<unsigned>(box_h - 12), AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  bool painted = false;
  for (int y = 0; y < box_h - 12 && !painted; ++y) {
    for (int x = 0; x < box_w - 8; ++x) {
      if (bright(XGetPixel(image, x, y), 160)) {
        painted = true;
        break;
      }
    }
  }
  XDestroyImage(image);
  return painted;
}

// The process's largest shown window (GTK maps small helper windows of its own too).
std::optional<Window> main_window_of(const kyv::test::X11Display& x11, pid_t pid, Clock::time_point deadline) {
  while (Clock::now() < deadline) {
    std::optional<Window> best;
    int best_area = 0;
    for (Window window : x11.viewable_windows_of(pid)) {
      const auto [w, h] = x11.size(window);
      if (w >= 200 && h >= 200 && w * h > best_area) {
        best = window;
        best_area = w * h;
      }
    }
    if (best) return best;
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

// Waits until every process in `pids` has gone (the previous run's WebKit helpers included).
void wait_gone(const std::vector<pid_t>& pids) {
  const auto deadline = Clock::now() + 10s;
  for (pid_t pid : pids) {
    while (fs::exists("/proc/" + std::to_string(pid)) && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  }
}

using Size = std::pair<int, int>;

// One start of the program. With `page` given, the window is made as large as the page area it
// has to show plus whatever the program draws above it, so both programs paint as many pixels.
Sample measure(const kyv::test::X11Display& x11, const std::vector<std::string>& argv,
               const std::vector<std::string>& env, const Settings& s, const std::optional<Size>& page,
               Size& page_shown) {
  Sample sample;
  std::vector<pid_t> processes;
  {
    const auto started = Clock::now();
    kyv::test::ChildProcess program(argv, env);
    const auto window = main_window_of(x11, program.pid(), started + 60s);
    if (!window) throw std::runtime_error("no window for " + argv.front());
    auto [width, height] = x11.size(*window);
    std::optional<int> top;
    // MiniBrowser's tool bar must be drawn before its height can be read.
    while (!(top = page_top(x11.get(), *window, width, height)) || (page && *top == 0)) {
      if (Clock::now() - started > 60s) throw std::runtime_error("no page area in " + argv.front());
      std::this_thread::sleep_for(5ms);
    }
    if (page && (width != page->first || height - *top != page->second)) {
      if (!x11.resize(*window, page->first, page->second + *top)) {
        throw std::runtime_error("cannot resize the window of " + argv.front());
      }
      std::tie(width, height) = x11.size(*window);
    }
    page_shown = {width, height - *top};
    while (!side_bar_painted(x11.get(), *window, *top, width, height)) {
      if (Clock::now() - started > 60s) throw std::runtime_error("no launcher view from " + argv.front());
      std::this_thread::sleep_for(5ms);
    }
    sample.view_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(s.settle_ms));
    processes = kyv::test::descendants_of(program.pid());
    processes.push_back(program.pid());
    for (pid_t pid : processes) {
      const auto memory = memory_of(pid);
      sample.rss_kib += memory.rss;
      sample.pss_kib += memory.pss;
      sample.uss_kib += memory.uss;
      sample.uss_by_program[program_name(pid)] += memory.uss;
    }
  }  // the program is ended here
  wait_gone(processes);
  return sample;
}

struct RoundTrip {
  double invoke_ms = 0;  // install_state through the core
  double shell_ms = 0;   // version, answered by the shell alone
};

// Milliseconds per call of `calls` calls made one after another by the page.
RoundTrip bridge_round_trip(const std::vector<std::string>& env, int calls) {
  kyv::test::WebDriver driver(env);
  kyv::test::WebDriverSession session(driver, KYV_PROGRAM_PATH, {"--automation"});
  // Timed once the page has booted into the launcher view: while it still boots (its first
  // snapshot, the first paint of every card) the window's main loop is busy and every call waits.
  if (!session.wait_until("return document.readyState === 'complete' && !!window.__KYV_SHELL__ &&"
                          " !document.getElementById('boot') && !!document.querySelector('.app-shell nav');",
                          60s)) {
    throw kyv::test::WebDriverError("the page did not boot into the launcher view");
  }
  // A loaded machine can stretch the calls well past the driver's 30 s default.
  const nlohmann::json timeouts = {{"script", 600'000}};
  session.command("POST", "/timeouts", &timeouts);
  const auto timed = [&](const char* call) {
    const nlohmann::json result =
        session.execute_async(std::string("const done = arguments[arguments.length - 1]; const calls = arguments[0];"
                                          "const call = () => ") +
                                  call +
                                  ";"
                                  "(async () => {"
                                  "  for (let i = 0; i < 50; ++i) await call();"
                                  "  const started = performance.now();"
                                  "  for (let i = 0; i < calls; ++i) await call();"
                                  "  done((performance.now() - started) / calls);"
                                  "})().catch((error) => done(String(error)));",
                              nlohmann::json::array({calls}));
    if (!result.is_number()) throw kyv::test::WebDriverError(std::string(call) + " failed: " + result.dump());
    return result.get<double>();
  };
  return {timed("window.__KYV_SHELL__.invoke('install_state')"), timed("window.__KYV_SHELL__.version()")};
}

template <class Field>
double median(std::vector<Sample> samples, Field field) {
  std::sort(samples.begin(), samples.end(), [&](const Sample& a, const Sample& b) { return a.*field < b.*field; });
  return static_cast<double>(samples[samples.size() / 2].*field);
}

// The built-in configuration without a modpack address and with a closed local port as the game
// server, as the launcher reads it from its data folder.
bool write_offline_config(const fs::path& data_home) {
  auto config = nlohmann::json::parse(kyv::config::builtin_config_text(), nullptr, false);
  if (config.is_discarded()) return false;
  config["manifestUrl"] = nullptr;
  config["serverAddress"] = "127.0.0.1:1";
  const auto folder = data_home / std::string(kyv::platform::kDataFolderName);
  std::error_code ec;
  fs::create_directories(folder, ec);
  std::ofstream out(folder / "launcher.config.json");
  out << config.dump(2);
  return static_cast<bool>(out.flush());
}

std::vector<std::string> with(std::vector<std::string> env, const std::string& entry) {
  env.push_back(entry);
  return env;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  if (!parse_args(argc, argv, settings)) {
    std::fprintf(stderr, "usage: bench_startup [--rounds N] [--settle-ms MS] [--calls N]\n");
    return 2;
  }
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "bench_startup: needs a desktop; run it through bench/startup.sh\n");
    return 2;
  }
  kyv::test::X11Display x11;
  if (!x11.open()) {
    std::fprintf(stderr, "bench_startup: cannot open the display\n");
    return 2;
  }

  // The same built page for the reference, over loopback HTTP (module scripts do not load from
  // file://). Outside the launcher it shows its preview.
  httplib::Server page;
  if (!page.set_mount_point("/", KYV_PAGE_DIST)) {
    std::fprintf(stderr, "bench_startup: the page is not built (%s)\n", KYV_PAGE_DIST);
    return 2;
  }
  const int port = page.bind_to_any_port("127.0.0.1");
  std::thread server([&page] { page.listen_after_bind(); });
  while (!page.is_running()) std::this_thread::sleep_for(1ms);
  const std::string page_url = "http://127.0.0.1:" + std::to_string(port) + "/";

  const auto root = fs::temp_directory_path() / ("kyv-bench-startup-" + std::to_string(::getpid()));
  // WebKit's own switches from the caller's environment would blur the modes below.
  const auto home = kyv::test::private_home(root);
  auto env = kyv::test::environment_with(home);
  std::erase_if(env, [](const std::string& entry) { return entry.starts_with("WEBKIT_"); });
  if (!write_offline_config(fs::path(home.at("XDG_DATA_HOME")))) {
    std::fprintf(stderr, "bench_startup: cannot write the launcher's configuration\n");
    return 2;
  }
  const std::vector<std::string> launcher = {KYV_PROGRAM_PATH};
  const std::vector<std::string> reference = {kReference, "--bg-color=#050505", page_url};

  // Without compositing first: the launcher's own choice on this machine, which has no GPU.
  struct Mode {
    const char* name;
    std::vector<std::string> env;
  };
  const Mode modes[] = {
      {"compositing off", with(env, "WEBKIT_DISABLE_COMPOSITING_MODE=1")},
      {"compositing on", with(env, "WEBKIT_FORCE_COMPOSITING_MODE=1")},
  };
  struct Row {
    std::string name;
    const std::vector<std::string>* argv;
    const std::vector<std::string>* env;
    std::vector<Sample> samples;
    Size page{0, 0};
  };
  Size launcher_page{0, 0};
  std::vector<Row> rows;
  for (const auto& mode : modes) {
    rows.push_back({std::string("launcher, ") + mode.name, &launcher, &mode.env, {}});
    rows.push_back({std::string("MiniBrowser, ") + mode.name, &reference, &mode.env, {}});
  }
  int status = 0;
  try {
    for (int round = 0; round < settings.rounds; ++round) {
      for (auto& row : rows) {
        // MiniBrowser's window is given the page area of the launcher's.
        const bool is_launcher = row.argv == &launcher;
        row.samples.push_back(measure(x11, *row.argv, *row.env, settings,
                                      is_launcher ? std::nullopt : std::optional<Size>(launcher_page), row.page));
        if (is_launcher) launcher_page = row.page;
      }
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_startup: %s\n", error.what());
    status = 1;
  }
  if (status == 0) {
    std::printf(
        "medians of %d rounds              page area   launcher view (ms)   RSS (MiB)   PSS (MiB)   USS (MiB)\n",
        settings.rounds);
    for (const auto& row : rows) {
      std::printf("%-32s %4dx%-4d %18.0f %11.0f %11.0f %11.0f\n", row.name.c_str(), row.page.first, row.page.second,
                  median(row.samples, &Sample::view_ms), median(row.samples, &Sample::rss_kib) / 1024,
                  median(row.samples, &Sample::pss_kib) / 1024, median(row.samples, &Sample::uss_kib) / 1024);
    }
    std::printf("idle USS by process (MiB, medians):\n");
    for (const auto& row : rows) {
      std::set<std::string> names;
      for (const auto& sample : row.samples) {
        for (const auto& [name, kib] : sample.uss_by_program) names.insert(name);
      }
      std::printf("  %-30s", row.name.c_str());
      for (const auto& name : names) {
        std::vector<long> values;
        for (const auto& sample : row.samples) {
          const auto it = sample.uss_by_program.find(name);
          values.push_back(it == sample.uss_by_program.end() ? 0 : it->second);
        }
        std::sort(values.begin(), values.end());
        std::printf("  %s %.1f", name.c_str(), static_cast<double>(values[values.size() / 2]) / 1024);
      }
      std::printf("\n");
    }
    const auto ratio = [&](std::size_t row, auto field) {
      return median(rows[row].samples, field) / median(rows[row + 1].samples, field);
    };
    for (std::size_t mode = 0; mode < std::size(modes); ++mode) {
      std::printf("%s: launcher view, launcher / MiniBrowser: %.2f (target <= 1.00)\n", modes[mode].name,
                  ratio(2 * mode, &Sample::view_ms));
      std::printf("%s: idle USS of all processes, launcher / MiniBrowser: %.2f (target <= 0.85)\n", modes[mode].name,
                  ratio(2 * mode, &Sample::uss_kib));
    }
    std::fflush(stdout);
    try {
      const RoundTrip bridge = bridge_round_trip(env, settings.calls);
      std::printf("bridge round trip: %.3f ms per install_state call (%d calls in a row); target <= 1\n",
                  bridge.invoke_ms, settings.calls);
      std::printf("                   %.3f ms per version call (answered by the shell alone)\n", bridge.shell_ms);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "bench_startup: %s\n", error.what());
      status = 1;
    }
  }
  page.stop();
  server.join();
  fs::remove_all(root);
  return status;
}
