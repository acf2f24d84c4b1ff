// Start-up to a loaded page and memory of the launcher's window, against WebKitGTK's MiniBrowser
// loading a small page, both started through WebKitWebDriver on the same display in the same run.
//
// Start-up: from asking the driver for a session (which starts the program) until the page's
// document is complete and drawn (the page has rendered into its root element; for the
// reference, its small document is complete). Memory: after the page settles, the RSS and PSS
// of the program and every process below it (WebKit's network and web processes, the sandbox).
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_process.hpp"
#include "flags.hpp"
#include "webdriver.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using kyv::test::WebDriver;
using kyv::test::WebDriverSession;

constexpr const char* kReference = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
// A page about the size of the launcher's first screen, without the bundle.
constexpr const char* kReferencePage =
    "data:text/html,<!doctype html><title>reference</title><body style='background:%23050505;color:white'>"
    "<div id=root><h1>KYV TALMA</h1><p>reference page</p></div></body>";

struct Settings {
  int rounds = 5;
  int settle_ms = 2000;
};

struct Sample {
  double start_ms = 0;
  long rss_kib = 0;
  long pss_kib = 0;
};

bool parse_args(int argc, char** argv, Settings& s) {
  using kyv::bench::Flag;
  return kyv::bench::parse_flags(argc, argv, Flag{"--rounds", &s.rounds}, Flag{"--settle-ms", &s.settle_ms}) &&
         s.rounds > 0;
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

pid_t browser_under(pid_t driver, const std::string& binary) {
  const auto program = std::filesystem::canonical(binary);
  for (int attempt = 0; attempt < 200; ++attempt) {
    for (pid_t pid : kyv::test::descendants_of(driver)) {
      std::error_code ec;
      if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == program) return pid;
    }
    std::this_thread::sleep_for(20ms);
  }
  return 0;
}

Sample measure(const std::vector<std::string>& env, const std::string& binary, bool reference, const Settings& s) {
  WebDriver driver(env);
  const auto started = Clock::now();
  WebDriverSession session(driver, binary, {"--automation"});
  if (reference) {
    const nlohmann::json navigate = {{"url", kReferencePage}};
    session.command("POST", "/url", &navigate);
  }
  const bool ready = session.wait_until(
      "return document.readyState === 'complete' && !!document.getElementById('root') && "
      "document.getElementById('root').childElementCount > 0;",
      60s);
  if (!ready) throw kyv::test::WebDriverError("the page did not load");
  // Drawn: one animation frame after the document is complete.
  session.execute_async("requestAnimationFrame(() => arguments[0](true));");
  Sample sample;
  sample.start_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  std::this_thread::sleep_for(std::chrono::milliseconds(s.settle_ms));
  const pid_t browser = browser_under(driver.pid(), binary);
  if (browser == 0) throw kyv::test::WebDriverError("no browser process below the driver");
  std::vector<pid_t> processes = kyv::test::descendants_of(browser);
  processes.push_back(browser);
  for (pid_t pid : processes) {
    const auto [rss, pss] = memory_of(pid);
    sample.rss_kib += rss;
    sample.pss_kib += pss;
  }
  return sample;
}

template <class Field>
double median(std::vector<Sample> samples, Field field) {
  std::sort(samples.begin(), samples.end(), [&](const Sample& a, const Sample& b) { return a.*field < b.*field; });
  const auto& middle = samples[samples.size() / 2];
  return static_cast<double>(middle.*field);
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  if (!parse_args(argc, argv, settings)) {
    std::fprintf(stderr, "usage: bench_startup [--rounds N] [--settle-ms MS]\n");
    return 2;
  }
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "bench_startup: needs a desktop; run it through bench/startup.sh\n");
    return 2;
  }
  const auto root = std::filesystem::temp_directory_path() / ("kyv-bench-startup-" + std::to_string(::getpid()));
  const auto env = kyv::test::environment_with(kyv::test::private_home(root));
  std::vector<Sample> launcher, reference;
  try {
    for (int round = 0; round < settings.rounds; ++round) {
      launcher.push_back(measure(env, KYV_PROGRAM_PATH, false, settings));
      reference.push_back(measure(env, kReference, true, settings));
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_startup: %s\n", error.what());
    std::filesystem::remove_all(root);
    return 1;
  }
  std::filesystem::remove_all(root);

  const double start = median(launcher, &Sample::start_ms), start_ref = median(reference, &Sample::start_ms);
  const double rss = median(launcher, &Sample::rss_kib) / 1024, rss_ref = median(reference, &Sample::rss_kib) / 1024;
  const double pss = median(launcher, &Sample::pss_kib) / 1024, pss_ref = median(reference, &Sample::pss_kib) / 1024;
  std::printf("medians of %d rounds           launcher   MiniBrowser   ratio\n", settings.rounds);
  std::printf("start-up to page drawn (ms)  %9.0f   %11.0f   %5.2f\n", start, start_ref, start / start_ref);
  std::printf("memory RSS, all processes (MiB) %6.0f   %11.0f   %5.2f\n", rss, rss_ref, rss / rss_ref);
  std::printf("memory PSS, all processes (MiB) %6.0f   %11.0f   %5.2f\n", pss, pss_ref, pss / pss_ref);
  return 0;
}
