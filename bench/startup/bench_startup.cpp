// Start-up and memory of the launcher's window as a player sees them, against WebKitGTK's
// MiniBrowser showing the same built page (served over loopback HTTP) in the same run, on the
// same display; and the round trip of the page's bridge.
//
// Start-up: from starting the process until its first frame is on screen, read from the X
// server's pixels: the splash's white mark and letters appear in the middle of the window
// (the page and the window are #050505 or darker before that). Memory: after the page settles,
// the RSS and PSS of the process and every process below it (WebKit's network and web
// processes, the sandbox). PSS splits shared libraries with every other process using them, so
// it moves with whatever else runs on the machine: compare the rows of one run. Each is measured
// for both programs as they set WebKit up, with Skia painting on the CPU, and with compositing
// forced off (WEBKIT_DISABLE_COMPOSITING_MODE=1).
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
#include <optional>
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

constexpr const char* kReference = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

struct Settings {
  int rounds = 5;
  int settle_ms = 3000;
  int calls = 1000;
};

struct Sample {
  double frame_ms = 0;
  long rss_kib = 0;
  long pss_kib = 0;
};

bool parse_args(int argc, char** argv, Settings& s) {
  using kyv::bench::Flag;
  return kyv::bench::parse_flags(argc, argv, Flag{"--rounds", &s.rounds}, Flag{"--settle-ms", &s.settle_ms},
                                 Flag{"--calls", &s.calls}) &&
         s.rounds > 0 && s.calls > 0;
}

// "Rss:" and "Pss:" of one process, in KiB (0 when it is gone).
std::pair<long, long> memory_of(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  long rss = 0, pss = 0;
  for (std::string line; std::getline(rollup, line);) {
    const auto read = [&line](std::string_view key, long& out) {
      if (!line.starts_with(key)) return;
      const auto digits = line.find_first_of("0123456789", key.size());
      if (digits != std::string::npos) std::from_chars(line.data() + digits, line.data() + line.size(), out);
    };
    read("Rss:", rss);
    read("Pss:", pss);
  }
  return {rss, pss};
}

// True once any pixel of the middle of the window is brighter than the dark background: the
// splash (white mark and letters, centred in the page) is on screen.
bool middle_painted(Display* display, Window window, int width, int height) {
  const int box_w = std::min(width, 480), box_h = std::min(height, 320);
  const int x0 = (width - box_w) / 2, y0 = (height - box_h) / 2;
  XImage* image = XGetImage(display, window, x0, y0, static_cast<unsigned>(box_w), static_cast<unsigned>(box_h),
                            AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  bool painted = false;
  for (int y = 0; y < box_h && !painted; y += 2) {
    for (int x = 0; x < box_w; x += 2) {
      const unsigned long pixel = XGetPixel(image, x, y);
      if (std::max({(pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff}) > 96) {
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

Sample measure(const kyv::test::X11Display& x11, const std::vector<std::string>& argv,
               const std::vector<std::string>& env, const Settings& s) {
  Sample sample;
  std::vector<pid_t> processes;
  {
    const auto started = Clock::now();
    kyv::test::ChildProcess program(argv, env);
    const auto window = main_window_of(x11, program.pid(), started + 60s);
    if (!window) throw std::runtime_error("no window for " + argv.front());
    const auto [width, height] = x11.size(*window);
    while (!middle_painted(x11.get(), *window, width, height)) {
      if (Clock::now() - started > 60s) throw std::runtime_error("nothing painted by " + argv.front());
      std::this_thread::sleep_for(5ms);
    }
    sample.frame_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(s.settle_ms));
    processes = kyv::test::descendants_of(program.pid());
    processes.push_back(program.pid());
    for (pid_t pid : processes) {
      const auto [rss, pss] = memory_of(pid);
      sample.rss_kib += rss;
      sample.pss_kib += pss;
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
  auto env = kyv::test::environment_with(kyv::test::private_home(root));
  std::erase_if(env, [](const std::string& entry) { return entry.starts_with("WEBKIT_"); });
  const std::vector<std::string> launcher = {KYV_PROGRAM_PATH};
  const std::vector<std::string> reference = {kReference, "--bg-color=#050505", page_url};

  // WebKit's rendering as each program chooses it, then two ways of sparing software OpenGL:
  // painting on the CPU while still compositing, and no compositing at all.
  struct Mode {
    const char* name;
    std::vector<std::string> env;
  };
  const Mode modes[] = {
      {"as set", env},
      {"CPU painting", with(env, "WEBKIT_SKIA_ENABLE_CPU_RENDERING=1")},
      {"compositing off", with(env, "WEBKIT_DISABLE_COMPOSITING_MODE=1")},
  };
  struct Row {
    std::string name;
    const std::vector<std::string>* argv;
    const std::vector<std::string>* env;
    std::vector<Sample> samples;
  };
  std::vector<Row> rows;
  for (const auto& mode : modes) {
    rows.push_back({std::string("launcher, ") + mode.name, &launcher, &mode.env, {}});
    rows.push_back({std::string("MiniBrowser, ") + mode.name, &reference, &mode.env, {}});
  }
  int status = 0;
  try {
    for (int round = 0; round < settings.rounds; ++round) {
      for (auto& row : rows) row.samples.push_back(measure(x11, *row.argv, *row.env, settings));
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_startup: %s\n", error.what());
    status = 1;
  }
  if (status == 0) {
    std::printf("medians of %d rounds               first frame (ms)   RSS (MiB)   PSS (MiB)\n", settings.rounds);
    for (const auto& row : rows) {
      std::printf("%-32s %16.0f %11.0f %11.0f\n", row.name.c_str(), median(row.samples, &Sample::frame_ms),
                  median(row.samples, &Sample::rss_kib) / 1024, median(row.samples, &Sample::pss_kib) / 1024);
    }
    const auto frame = [&](std::size_t row) { return median(rows[row].samples, &Sample::frame_ms); };
    // The player's case: the launcher as it sets itself up against MiniBrowser as WebKit sets it up.
    std::printf("first frame, launcher / MiniBrowser: %.2f; target <= 1.20 (same mode: %.2f, %.2f, %.2f)\n",
                frame(0) / frame(1), frame(0) / frame(1), frame(2) / frame(3), frame(4) / frame(5));
    std::printf("idle PSS of all launcher processes: %.0f MiB; target <= 250\n",
                median(rows[0].samples, &Sample::pss_kib) / 1024);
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
