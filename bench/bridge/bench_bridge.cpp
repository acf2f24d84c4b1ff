// The page's calls through the bridge as a player's window makes them: the Home page visible,
// focused and animating, the rendering the launcher itself chooses (no GPU here: compositing
// off), no automation. The page times its own calls (bridge_launcher.cpp); this program starts
// that launcher on a private home, gives its window the focus as a window manager would and
// prints what the page measured: an install_state call through the core against a version call
// the shell answers alone, in the same window at the same time, then both again with every
// animation stopped. A second launcher forces compositing on, for comparison.
// clang-format off
#include <X11/Xlib.h>
// clang-format on
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop_process.hpp"
#include "flags.hpp"
#include "x11_windows.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr double kTargetMs = 1.5;
constexpr double kTargetRatio = 1.1;

struct Settings {
  int calls = 4000;
  int settle_ms = 2000;
  int compositing_row = 1;  // 0 leaves out the row with compositing forced on
};

struct Mode {
  const char* name;
  std::vector<std::string> extra_env;
  bool player;
};

nlohmann::json run_mode(kyv::test::X11Display& x11, const Mode& mode, const Settings& settings, const fs::path& root) {
  fs::remove_all(root);
  const fs::path figures = root / "figures.json";
  auto env = kyv::test::environment_with(kyv::test::private_home(root));
  // What a player's session holds: none of WebKit's switches.
  std::erase_if(env, [](const std::string& entry) { return entry.starts_with("WEBKIT_"); });
  env.insert(env.end(), mode.extra_env.begin(), mode.extra_env.end());
  env.push_back("KYV_BENCH_FIGURES=" + figures.string());
  env.push_back("KYV_BENCH_CALLS=" + std::to_string(settings.calls));
  env.push_back("KYV_BENCH_SETTLE_MS=" + std::to_string(settings.settle_ms));

  kyv::test::ChildProcess launcher({KYV_BENCH_LAUNCHER_PATH}, env);
  const auto window = x11.window_of(launcher.pid(), 60s);
  if (!window) throw std::runtime_error("no launcher window");
  x11.focus(*window);
  if (!launcher.wait_for_exit(600s)) throw std::runtime_error("the page did not report within 10 minutes");
  std::ifstream in(figures);
  if (!in) throw std::runtime_error("the page reported nothing");
  return nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  using kyv::bench::Flag;
  if (!kyv::bench::parse_flags(argc, argv, Flag{"--calls", &settings.calls}, Flag{"--settle-ms", &settings.settle_ms},
                               Flag{"--compositing-row", &settings.compositing_row}) ||
      settings.calls <= 0) {
    std::fprintf(stderr, "usage: bench_bridge [--calls N] [--settle-ms MS] [--compositing-row 0|1]\n");
    return 2;
  }
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "bench_bridge: needs a desktop; run it through bench/bridge.sh\n");
    return 2;
  }
  kyv::test::X11Display x11;
  if (!x11.open()) {
    std::fprintf(stderr, "bench_bridge: cannot open the display\n");
    return 2;
  }
  std::vector<Mode> modes = {{"player's mode", {}, true}};
  if (settings.compositing_row != 0)
    modes.push_back({"compositing forced on", {"WEBKIT_FORCE_COMPOSITING_MODE=1"}, false});

  const auto root = fs::temp_directory_path() / ("kyv-bench-bridge-" + std::to_string(::getpid()));
  int status = 0;
  std::printf("bridge round trip, ms per call as the page times it (%d calls of each, in turn; medians of 20 blocks)\n",
              settings.calls);
  std::printf("%-22s %-12s %14s %14s %7s  %s\n", "mode", "compositing", "install_state", "shell only", "ratio",
              "page state");
  for (const Mode& mode : modes) {
    try {
      const nlohmann::json seen = run_mode(x11, mode, settings, root);
      if (seen.contains("error")) throw std::runtime_error("the page failed: " + seen["error"].dump());
      const auto& moving = seen.at("moving");
      const auto& still = seen.at("still");
      const double invoke = moving.at("invoke_ms").get<double>();
      const double shell = moving.at("version_ms").get<double>();
      const bool focused = seen.at("focused").get<bool>();
      const std::string motion = seen.at("motion").get<std::string>();
      const int animations = seen.at("animations").get<int>();
      const std::string state = seen.at("page").get<std::string>() + ", " + seen.at("scene").get<std::string>() + ", " +
                                std::to_string(animations) + " animations, motion " + motion +
                                (focused ? ", focused" : ", NOT focused");
      const std::string compositing = seen.at("compositing").get<std::string>();
      std::printf("%-22s %-12s %14.3f %14.3f %7.2f  %s\n", mode.name, compositing.c_str(), invoke, shell,
                  invoke / shell, state.c_str());
      const double still_invoke = still.at("invoke_ms").get<double>();
      const double still_shell = still.at("version_ms").get<double>();
      std::printf("%-22s %-12s %14.3f %14.3f %7.2f  the same window, every animation stopped\n", "  still page",
                  compositing.c_str(), still_invoke, still_shell, still_invoke / still_shell);
      if (mode.player) {
        // Figures of a still or unfocused page are not the player's mode: no verdict on them.
        if (!focused || motion != "running" || animations == 0) {
          throw std::runtime_error("the window was not in the player's mode (focused, Home animating)");
        }
        const bool met = invoke <= kTargetMs && invoke / shell <= kTargetRatio;
        std::printf("%-22s targets: install_state <= %.1f ms and <= %.1fx the shell-only call: %s\n", "", kTargetMs,
                    kTargetRatio, met ? "met" : "NOT met");
      }
      std::fflush(stdout);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "bench_bridge: %s: %s\n", mode.name, error.what());
      status = 1;
    }
  }
  fs::remove_all(root);
  return status;
}
