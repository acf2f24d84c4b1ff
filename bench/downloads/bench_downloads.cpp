// Verified parallel downloads of many asset-sized files: the launcher's download_file with eight
// workers against `curl --parallel --parallel-max 8` followed by `sha1sum -c`, both fetching the
// same files from the same local HTTPS server in the same run. Prints both times and their ratio.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "downloads/digest.hpp"
#include "downloads/download_file.hpp"
#include "https_fake.hpp"
#include "security/host_lists.hpp"
#include "test_ca.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using kyv::downloads::Downloader;
using kyv::downloads::ExpectedHash;
using kyv::downloads::FileDownload;
using kyv::downloads::HashKind;
using kyv::downloads::HashState;

constexpr std::string_view kHost = "resources.download.minecraft.net";

struct Settings {
  std::size_t files = 2000;
  double total_mb = 100;
  int parallel = 8;
  int rounds = 3;
};

struct RemoteFile {
  std::string path;  // "/ab/<sha1>", as asset objects are laid out
  std::string sha1;
  std::size_t size = 0;
};

bool parse_number(const char* text, auto& out) {
  const std::string_view s(text);
  return std::from_chars(s.data(), s.data() + s.size(), out).ec == std::errc();
}

bool parse_args(int argc, char** argv, Settings& s) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag(argv[i]);
    bool ok = false;
    if (flag == "--files") ok = parse_number(argv[i + 1], s.files);
    if (flag == "--total-mb") ok = parse_number(argv[i + 1], s.total_mb);
    if (flag == "--parallel") ok = parse_number(argv[i + 1], s.parallel);
    if (flag == "--rounds") ok = parse_number(argv[i + 1], s.rounds);
    if (!ok) return false;
  }
  return argc % 2 == 1 && s.files > 0 && s.total_mb > 0 && s.parallel > 0 && s.rounds > 0;
}

// Sizes shaped like the game's asset objects (asset index 17: most between 10 and 100 KB, a fifth
// between 1 and 10 KB, a few up to megabytes), scaled so they add up to the wanted total.
std::vector<std::size_t> asset_like_sizes(std::size_t count, double total_bytes) {
  std::mt19937_64 random(17);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> raw;
  double sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double pick = unit(random);
    double low = 1e4, high = 1e5;
    if (pick < 0.2) {
      low = 1e3, high = 1e4;
    } else if (pick > 0.97) {
      low = 1e5, high = 2e6;
    }
    raw.push_back(std::exp(std::log(low) + unit(random) * (std::log(high) - std::log(low))));
    sum += raw.back();
  }
  std::vector<std::size_t> sizes;
  for (const double r : raw) sizes.push_back(std::max<std::size_t>(1, static_cast<std::size_t>(r * total_bytes / sum)));
  return sizes;
}

std::string sha1_of(std::string_view bytes) {
  HashState state(HashKind::sha1);
  state.update(bytes);
  return std::move(state).finish();
}

std::vector<RemoteFile> publish(kyv::test::HttpsFake& server, const Settings& settings) {
  std::mt19937_64 random(42);
  std::vector<RemoteFile> files;
  for (const auto size : asset_like_sizes(settings.files, settings.total_mb * 1e6)) {
    std::string bytes(size, '\0');
    for (auto& c : bytes) c = static_cast<char>(random());
    RemoteFile f;
    f.sha1 = sha1_of(bytes);
    f.path.append("/").append(f.sha1, 0, 2).append("/").append(f.sha1);
    f.size = size;
    server.serve(std::string(f.path), std::move(bytes));
    files.push_back(std::move(f));
  }
  return files;
}

std::string url_of(const RemoteFile& f) { return "https://" + std::string(kHost) + f.path; }

// One round of the launcher: a new client (cold, as the reference starts cold) and `parallel`
// workers taking files from a shared queue, each file fetched and verified by download_file.
bool launcher_round(const kyv::test::HttpsFake& server, const std::vector<RemoteFile>& files,
                    const std::filesystem::path& out, int parallel) {
  kyv::downloads::DownloaderOptions options;
  options.extra_ca_file = kyv::test::test_pki().ca_file;
  options.connect_to = {server.connect_to(kHost)};
  auto downloader = Downloader::create(nullptr, options);
  if (!downloader) return false;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> ok{true};
  std::vector<std::thread> workers;
  for (int w = 0; w < parallel; ++w) {
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < files.size(); i = next++) {
        FileDownload d;
        d.url = url_of(files[i]);
        d.target = out / files[i].path.substr(1);
        d.expected_hash = ExpectedHash::sha1(files[i].sha1);
        d.expected_size = files[i].size;
        d.allowed_hosts = kyv::security::MOJANG_HOSTS;
        if (auto done = kyv::downloads::download_file(*downloader, d); !done) {
          std::fprintf(stderr, "launcher: %s: %s\n", d.url.c_str(), done.error().detail.value_or("").c_str());
          ok = false;
        }
      }
    });
  }
  for (auto& w : workers) w.join();
  return ok;
}

int run_program(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One round of the reference: curl fetches every file, eight at a time, then sha1sum checks them.
// Answers the seconds each of the two took, or nothing when either failed.
std::optional<std::pair<double, double>> reference_round(const kyv::test::HttpsFake& server,
                                                         const std::filesystem::path& config,
                                                         const std::filesystem::path& checklist,
                                                         const std::filesystem::path& out, int parallel) {
  const auto start = Clock::now();
  const int fetched =
      run_program({"curl", "--parallel", "--parallel-max", std::to_string(parallel), "--connect-to",
                   server.connect_to(kHost), "--cacert", kyv::test::test_pki().ca_file.string(), "--create-dirs",
                   "--fail", "--silent", "--show-error", "--no-progress-meter", "--config", config.string()});
  const auto between = Clock::now();
  if (fetched != 0) return std::nullopt;
  std::error_code ec;
  std::filesystem::current_path(out, ec);
  if (ec || run_program({"sha1sum", "--quiet", "--check", checklist.string()}) != 0) return std::nullopt;
  return std::pair{std::chrono::duration<double>(between - start).count(),
                   std::chrono::duration<double>(Clock::now() - between).count()};
}

void write_reference_lists(const std::vector<RemoteFile>& files, const std::filesystem::path& out,
                           const std::filesystem::path& config, const std::filesystem::path& checklist) {
  std::ofstream cfg(config);
  std::ofstream sums(checklist);
  for (const auto& f : files) {
    cfg << "url = \"" << url_of(f) << "\"\noutput = \"" << (out / f.path.substr(1)).string() << "\"\n";
    sums << f.sha1 << "  " << f.path.substr(1) << "\n";
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  if (!parse_args(argc, argv, settings)) {
    std::fprintf(stderr, "usage: bench_downloads [--files N] [--total-mb MB] [--parallel P] [--rounds R]\n");
    return 2;
  }
  kyv::test::HttpsFake server;
  const auto files = publish(server, settings);
  std::size_t total = 0;
  for (const auto& f : files) total += f.size;

  std::string pattern = (std::filesystem::temp_directory_path() / "kyv-bench-downloads-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const std::filesystem::path work(pattern);
  const auto out = work / "objects";
  const auto config = work / "curl.config";
  const auto checklist = work / "sha1sums";
  write_reference_lists(files, out, config, checklist);

  std::printf("%zu files, %.1f MB, %d in parallel, from a local HTTPS server\n", files.size(), total / 1e6,
              settings.parallel);
  std::vector<double> launcher_times, reference_times, fetch_times, check_times;
  bool ok = true;
  auto fresh_output = [&out] {
    std::error_code ec;
    std::filesystem::remove_all(out, ec);
    std::filesystem::create_directories(out, ec);
  };
  // Round 0 warms the page cache, the server and both programs; it is not counted. The two sides
  // alternate, so neither always runs on a cache the other has just filled.
  for (int round = 0; round <= settings.rounds && ok; ++round) {
    fresh_output();
    const auto start = Clock::now();
    ok = launcher_round(server, files, out, settings.parallel);
    const double launcher_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!ok) {
      std::fprintf(stderr, "launcher round %d failed\n", round);
      break;
    }
    fresh_output();
    const auto reference = reference_round(server, config, checklist, out, settings.parallel);
    if (!reference) {
      std::fprintf(stderr, "reference round %d failed\n", round);
      ok = false;
      break;
    }
    if (round == 0) continue;
    launcher_times.push_back(launcher_seconds);
    fetch_times.push_back(reference->first);
    check_times.push_back(reference->second);
    reference_times.push_back(reference->first + reference->second);
    std::printf("round %d: launcher %.3f s, reference %.3f s (curl %.3f s + sha1sum %.3f s)\n", round, launcher_seconds,
                reference_times.back(), reference->first, reference->second);
  }
  std::error_code ec;
  std::filesystem::current_path(std::filesystem::temp_directory_path(), ec);
  std::filesystem::remove_all(work, ec);
  if (!ok) return 1;

  const double launcher = median(launcher_times);
  const double reference = median(reference_times);
  std::printf("launcher (download_file, SHA-1 while receiving): %.3f s (median of %d)\n", launcher, settings.rounds);
  std::printf("reference (curl --parallel + sha1sum):          %.3f s (median of %d; curl %.3f s, sha1sum %.3f s)\n",
              reference, settings.rounds, median(fetch_times), median(check_times));
  std::printf("ratio launcher/reference: %.2f (target at most 1.00)\n", launcher / reference);
  return 0;
}
