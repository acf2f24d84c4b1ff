// The launcher as the bridge benchmark runs it: the program's own start-up, shell, page and
// rendering choice, with a script in the page that times the page's own calls once the launcher
// view is shown and the window has the focus, and hands the figures back through the bridge as a
// call the real dispatcher does not know. No automation: WebDriver would keep compositing on.
//   KYV_BENCH_FIGURES   the file the figures are written to (JSON); the program then ends
//   KYV_BENCH_CALLS     calls of each kind (default 4000)
//   KYV_BENCH_SETTLE_MS quiet time after the view is shown, before the calls (default 2000)
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "common/files.hpp"
#include "program_main.hpp"

namespace {

constexpr std::string_view kFiguresCall = "bench_figures";

constexpr std::string_view kTimingScript = R"JS((() => {
  'use strict';
  const shell = window.__KYV_SHELL__;
  if (!shell) return;
  const calls = @CALLS@;
  const settleMs = @SETTLE@;
  const blocks = 20;
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const until = async (test, ms) => {
    const end = performance.now() + ms;
    while (!test()) {
      if (performance.now() > end) return false;
      await sleep(50);
    }
    return true;
  };
  const report = (figures) => shell.invoke('@CALL@', figures);
  const state = () => {
    const scene = document.querySelector('.safe-scene');
    return {
      page: location.pathname,
      scene: scene ? scene.className : 'none',
      animations: scene && scene.getAnimations ? scene.getAnimations({ subtree: true }).length : 0,
      motion: document.documentElement.dataset.motion || 'running',
      focused: document.hasFocus(),
      visibility: document.visibilityState,
      compositing: '@COMPOSITING@',
    };
  };
  (async () => {
    await until(() => !document.getElementById('boot') && !!document.querySelector('.app-shell nav'), 60000);
    await until(() => document.hasFocus() && !document.documentElement.dataset.motion, 20000);
    await sleep(settleMs);
    const invoke = () => shell.invoke('install_state');
    const version = () => shell.version();
    for (let i = 0; i < 50; ++i) {
      await invoke();
      await version();
    }
    // One call of each kind in turn (which goes first alternates), so both meet the same scene
    // steps and the same load; the coarse clock's rounding evens out over many calls. Medians of
    // blocks keep a burst of the machine's load from deciding the figures.
    const median = (values) => {
      const sorted = values.slice().sort((x, y) => x - y);
      const mid = sorted.length >> 1;
      return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
    };
    const perBlock = Math.max(1, Math.ceil(calls / blocks));
    const measure = async () => {
      const invokeMs = [];
      const versionMs = [];
      for (let block = 0; block < blocks; ++block) {
        let a = 0;
        let b = 0;
        for (let i = 0; i < perBlock; ++i) {
          const t0 = performance.now();
          await (i % 2 ? version() : invoke());
          const t1 = performance.now();
          await (i % 2 ? invoke() : version());
          const t2 = performance.now();
          a += i % 2 ? t2 - t1 : t1 - t0;
          b += i % 2 ? t1 - t0 : t2 - t1;
        }
        invokeMs.push(a / perBlock);
        versionMs.push(b / perBlock);
      }
      return { invoke_ms: median(invokeMs), version_ms: median(versionMs) };
    };
    const before = state();
    const moving = await measure();
    const after = state();
    // The same calls with every animation of the page stopped: what the moving scene costs them.
    for (const animation of document.getAnimations()) animation.pause();
    await sleep(500);
    const still = await measure();
    return {
      ...before,
      focused: before.focused && after.focused,
      motion: after.motion !== 'running' ? after.motion : before.motion,
      calls: perBlock * blocks,
      moving,
      still,
    };
  })().then(report, (error) => report({ error: String(error) }));
})();
)JS";

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

// A whole number from the environment, or the fallback.
std::string number_from(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  std::string text = value != nullptr ? value : "";
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) text = fallback;
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const char* figures = std::getenv("KYV_BENCH_FIGURES");
  if (figures == nullptr || *figures == '\0') {
    std::fprintf(stderr, "bench_bridge_launcher: KYV_BENCH_FIGURES names no file; run it through bench/bridge.sh\n");
    return 2;
  }
  const std::string figures_path(figures);
  return kyv::program_main(argc, argv, {}, [figures_path](kyv::shell::ShellOptions& options, auto& handler) {
    std::string script(kTimingScript);
    replace_all(script, "@CALLS@", number_from("KYV_BENCH_CALLS", "4000"));
    replace_all(script, "@SETTLE@", number_from("KYV_BENCH_SETTLE_MS", "2000"));
    replace_all(script, "@CALL@", kFiguresCall);
    // The shell has made its rendering choice by now.
    const char* off = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
    replace_all(script, "@COMPOSITING@", off != nullptr && std::string_view(off) == "1" ? "off" : "on");
    options.page_script = std::move(script);
    handler = [figures_path, reported = std::make_shared<std::atomic<bool>>(false), real = std::move(handler)](
                  std::string name, std::string args_json, kyv::models::CommandResponder reply) {
      if (name != kFiguresCall) {
        real(std::move(name), std::move(args_json), std::move(reply));
        return;
      }
      // The first report is the one; the window is closing after it.
      if (reported->exchange(true)) return;
      reply(kyv::models::CommandReply::value("null"));
      if (auto ec = kyv::common::replace_file_durably(figures_path, args_json)) {
        std::fprintf(stderr, "bench_bridge_launcher: cannot write %s: %s\n", figures_path.c_str(),
                     ec.message().c_str());
      }
      // Ends the window the way a player's close does.
      std::raise(SIGTERM);
    };
  });
}
