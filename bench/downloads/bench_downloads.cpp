// Verified parallel downloads of many asset-sized files: the launcher's download_file with eight
// workers (a new client trusting the system's roots plus the test CA, as a player's does) against
// `curl --parallel --parallel-max 8` followed by `sha1sum -c` x8, and against the floor of the same
// fetch (h2load, 8 requests in flight), all fetching the same files from the same local HTTPS
// server in the same run. Prints the times and the ratios.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "downloads/download_file.hpp"
#include "flags.hpp"
#include "https_fake.hpp"
#include "mirror.hpp"
#include "reference.hpp"
#include "security/host_lists.hpp"
#include "test_ca.hpp"

namespace {

using kyv::bench::Clock;
using kyv::bench::MirrorFile;
using kyv::downloads::Downloader;
using kyv::downloads::ExpectedHash;
using kyv::downloads::FileDownload;

constexpr std::string_view kBase = "https://resources.download.minecraft.net";

struct Settings {
  std::size_t files = 2000;
  double total_mb = 100;
  int parallel = 8;
  int rounds = 3;
};

bool parse_args(int argc, char** argv, Settings& s) {
  using kyv::bench::Flag;
  return kyv::bench::parse_flags(argc, argv, Flag{"--files", &s.files}, Flag{"--total-mb", &s.total_mb},
                                 Flag{"--parallel", &s.parallel}, Flag{"--rounds", &s.rounds}) &&
         s.files > 0 && s.total_mb > 0 && s.parallel > 0 && s.rounds > 0;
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

std::vector<MirrorFile> publish(kyv::test::HttpsFake& server, const Settings& settings) {
  std::mt19937_64 random(42);
  std::vector<MirrorFile> files;
  for (const auto size : asset_like_sizes(settings.files, settings.total_mb * 1e6)) {
    files.push_back(kyv::bench::publish_object(server, kBase, kyv::bench::random_bytes(size, random)));
  }
  return files;
}

// One round of the launcher: a new client (cold, as the reference starts cold) and `parallel`
// workers taking files from a shared queue, each file fetched and verified by download_file.
bool launcher_round(const kyv::test::HttpsFake& server, const std::vector<MirrorFile>& files,
                    const std::filesystem::path& out, int parallel) {
  kyv::downloads::DownloaderOptions options;
  options.extra_ca_file = kyv::test::test_pki().ca_file;
  options.connect_to = server.connect_to_all();
  auto downloader = Downloader::create(options);
  if (!downloader) return false;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> ok{true};
  std::vector<std::thread> workers;
  for (int w = 0; w < parallel; ++w) {
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < files.size(); i = next++) {
        FileDownload d;
        d.url = files[i].url;
        d.target = out / files[i].relative;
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

  const auto work = kyv::bench::make_work_folder("kyv-bench-downloads");
  if (work.empty()) return 1;
  const auto out = work / "objects";
  const auto lists = kyv::bench::write_reference_lists(files, out, work);

  std::printf("%zu files, %.1f MB, %d in parallel, from a local HTTPS server\n", files.size(), total / 1e6,
              settings.parallel);
  std::vector<double> launcher_times, reference_times, fetch_times, check_times, floor_times;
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
    const double launcher_seconds = kyv::bench::seconds_since(start);
    if (!ok) {
      std::fprintf(stderr, "launcher round %d failed\n", round);
      break;
    }
    fresh_output();
    const auto reference = kyv::bench::curl_then_sha1sum(server, lists, out, settings.parallel);
    const auto floor = kyv::bench::floor_fetch(server, lists, work);
    if (!reference || !floor) {
      std::fprintf(stderr, "reference round %d failed\n", round);
      ok = false;
      break;
    }
    if (round == 0) continue;
    floor_times.push_back(*floor);
    launcher_times.push_back(launcher_seconds);
    fetch_times.push_back(reference->fetch);
    check_times.push_back(reference->check);
    reference_times.push_back(reference->total());
    std::printf("round %d: launcher %.3f s, reference %.3f s (curl %.3f s + sha1sum x%zu %.3f s), floor %.3f s\n",
                round, launcher_seconds, reference_times.back(), reference->fetch, kyv::bench::kCheckProcesses,
                reference->check, *floor);
  }
  std::error_code ec;
  std::filesystem::remove_all(work, ec);
  if (!ok) return 1;

  using kyv::bench::median;
  const double launcher = median(launcher_times);
  const double reference = median(reference_times);
  std::printf("launcher (download_file, SHA-1 while receiving): %.3f s (median of %d)\n", launcher, settings.rounds);
  std::printf("reference (curl --parallel + sha1sum x%zu):       %.3f s (median of %d; curl %.3f s, sha1sum %.3f s)\n",
              kyv::bench::kCheckProcesses, reference, settings.rounds, median(fetch_times), median(check_times));
  std::printf("floor (h2load, %d in flight, bodies dropped):    %.3f s (median of %d)\n", 8, median(floor_times),
              settings.rounds);
  std::printf("ratio launcher/reference: %.2f (target at most 1.00)\n", launcher / reference);
  std::printf("ratio launcher/floor: %.2f (target at most 1.15)\n", launcher / median(floor_times));
  return 0;
}
