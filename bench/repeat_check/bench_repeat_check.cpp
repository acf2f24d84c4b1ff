// The check a freshly started launcher makes of a complete, unchanged installation of the game
// version (from a local HTTPS mirror shaped like 1.21.1): a new download client and a new digest
// cache that reads the record of verified files a launcher before it left in the data folder.
// Measured against `sha1sum --check` run as 8 processes at once over the same files, alternating
// round by round. Prints the whole repeat installation, the file check alone and the record's read
// time, with the ratios against the reference.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/app_config.hpp"
#include "downloads/digest_cache.hpp"
#include "downloads/file_check.hpp"
#include "downloads/job_group.hpp"
#include "downloads/verified_record.hpp"
#include "flags.hpp"
#include "game_mirror.hpp"
#include "https_fake.hpp"
#include "minecraft/vanilla_install.hpp"
#include "mirror.hpp"
#include "test_ca.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kyv::bench::Clock;
using kyv::bench::MirrorFile;
using kyv::downloads::DigestCache;

constexpr int kReferenceProcesses = 8;
constexpr double kTarget = 0.10;

struct Settings {
  double scale = 1.0;
  std::size_t objects = 0;
  std::size_t split = 1;  // asset files per asset object
  int parallel = 8;
  int rounds = 5;
};

bool parse_args(int argc, char** argv, Settings& s) {
  using kyv::bench::Flag;
  return kyv::bench::parse_flags(argc, argv, Flag{"--scale", &s.scale}, Flag{"--objects", &s.objects},
                                 Flag{"--split", &s.split}, Flag{"--parallel", &s.parallel},
                                 Flag{"--rounds", &s.rounds}) &&
         s.scale > 0 && s.split > 0 && s.parallel > 0 && s.rounds > 0;
}

// The digest cache of a launcher just started over `data`.
std::unique_ptr<DigestCache> fresh_cache(const fs::path& data) {
  return std::make_unique<DigestCache>(
      DigestCache::RecordOptions{.file = data / kyv::downloads::kVerifiedRecordName, .warn = [](std::string_view line) {
                                   std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
                                 }});
}

// One installation with a new client, through `digests` when given; seconds, or none on failure.
std::optional<double> install(const kyv::test::HttpsFake& server, const kyv::config::AppConfig& config,
                              const fs::path& game, int parallel, DigestCache* digests) {
  kyv::downloads::DownloaderOptions options;
  options.extra_ca_file = kyv::test::test_pki().ca_file;
  options.connect_to = server.connect_to_all();
  const auto start = Clock::now();
  auto downloader = kyv::downloads::Downloader::create(options);
  if (!downloader) return std::nullopt;
  const kyv::minecraft::InstallTarget target{
      .game_folder = game, .parallel_downloads = static_cast<std::uint32_t>(parallel), .digests = digests};
  kyv::models::QuietOperation quiet;
  const auto installed = kyv::minecraft::install_minecraft(*downloader, config, target, quiet);
  if (!installed) {
    std::fprintf(stderr, "install: %s %s\n", installed.error().code.c_str(),
                 installed.error().detail.value_or("").c_str());
    return std::nullopt;
  }
  return kyv::bench::seconds_since(start);
}

// Every stored file checked through a fresh cache, `parallel` at a time, as the installation's
// downloads check files in place; seconds, or none when a file does not verify.
std::optional<double> check_files(const std::vector<MirrorFile>& files, const fs::path& game, const fs::path& data,
                                  int parallel) {
  const auto start = Clock::now();
  auto cache = fresh_cache(data);
  const auto checked =
      kyv::downloads::run_job_group(files.size(), static_cast<std::size_t>(parallel), [&](std::size_t i) {
        const auto& f = files[i];
        return kyv::downloads::verify_file(game / f.relative, f.size, kyv::downloads::ExpectedHash::sha1(f.sha1),
                                           cache.get());
      });
  if (!checked) return std::nullopt;
  return kyv::bench::seconds_since(start);
}

// Check lists with absolute paths, the files dealt round-robin into `count` lists.
std::vector<fs::path> write_split_lists(const std::vector<MirrorFile>& files, const fs::path& game,
                                        const fs::path& work, int count) {
  std::vector<fs::path> lists;
  std::vector<std::ofstream> out;
  for (int i = 0; i < count; ++i) {
    lists.push_back(work / ("sha1sums." + std::to_string(i)));
    out.emplace_back(lists.back());
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    out[i % count] << files[i].sha1 << "  " << (game / files[i].relative).string() << "\n";
  }
  return lists;
}

// `sha1sum --quiet --check` over each list, all at once; seconds, or none when one fails.
std::optional<double> sha1sum_parallel(const std::vector<fs::path>& lists) {
  const auto start = Clock::now();
  std::vector<pid_t> children;
  bool ok = true;
  for (const auto& list : lists) {
    std::vector<std::string> args = {"sha1sum", "--quiet", "--check", list.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "sha1sum", nullptr, nullptr, argv.data(), environ) != 0) {
      ok = false;
      continue;
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
  }
  if (!ok) return std::nullopt;
  return kyv::bench::seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  if (!parse_args(argc, argv, s)) {
    std::fprintf(stderr,
                 "usage: bench_repeat_check [--scale F] [--objects N] [--split K] [--parallel P] [--rounds R]\n");
    return 2;
  }
  const auto config = kyv::config::parse_app_config(kyv::config::builtin_config_text());
  if (!config) return 1;
  kyv::test::HttpsFake server;
  const auto mirror = kyv::bench::publish_game_mirror(server, *config, {s.scale, s.objects, s.split});
  if (!mirror) {
    std::fprintf(stderr, "cannot read the published version file\n");
    return 1;
  }
  const auto work = kyv::bench::make_work_folder("kyv-bench-repeat-check");
  if (work.empty()) return 1;
  const auto game = work / "game";
  const auto data = work / "data";
  // The files as the installation leaves them (the version manifest is read, never stored).
  const std::vector<MirrorFile> stored(mirror->files.begin(), mirror->files.end() - 1);
  const auto lists = write_split_lists(stored, game, work, kReferenceProcesses);
  std::uint64_t stored_bytes = 0;
  for (const auto& f : stored) stored_bytes += f.size;
  std::printf("installation shaped like 1.21.1: %zu files, %.1f MB; the launcher checks %d at a time\n", stored.size(),
              stored_bytes / 1e6, s.parallel);

  // The installation, then, past the time-stamp margin, one check that reads every file and
  // records it (a player's second install or repair does the same).
  bool ok = install(server, *config, game, s.parallel, nullptr).has_value();
  std::this_thread::sleep_for(DigestCache::kSettleMargin + std::chrono::milliseconds(200));
  if (ok) {
    auto recording = fresh_cache(data);
    ok = install(server, *config, game, s.parallel, recording.get()).has_value();
    recording->save();
  }
  std::error_code ec;
  const auto record_bytes = fs::file_size(data / kyv::downloads::kVerifiedRecordName, ec);
  ok = ok && !ec;

  std::vector<double> repeat, checks, reads, reference;
  for (int round = 0; round <= s.rounds && ok; ++round) {
    auto cache = fresh_cache(data);
    const auto again = install(server, *config, game, s.parallel, cache.get());
    const auto unread = cache->fresh_readings() == 0;
    const auto checked = check_files(stored, game, data, s.parallel);
    const auto read_start = Clock::now();
    (void)fresh_cache(data)->digest(game / stored.front().relative, kyv::downloads::HashKind::sha1);
    const double read = kyv::bench::seconds_since(read_start);
    const auto sha1sum = sha1sum_parallel(lists);
    ok = again && checked && sha1sum && unread;
    if (!unread)
      std::fprintf(stderr, "the repeat check read %llu files\n",
                   static_cast<unsigned long long>(cache->fresh_readings()));
    if (!ok || round == 0) continue;
    repeat.push_back(*again);
    checks.push_back(*checked);
    reads.push_back(read);
    reference.push_back(*sha1sum);
    std::printf("round %d: repeat install %.4f s, file check %.4f s, sha1sum x%d %.4f s\n", round, *again, *checked,
                kReferenceProcesses, *sha1sum);
  }
  kyv::bench::remove_folder(work);
  if (!ok) {
    std::fprintf(stderr, "a round failed\n");
    return 1;
  }
  using kyv::bench::median;
  const double whole = median(repeat), check = median(checks), sha1sum = median(reference);
  std::printf("record of verified files: %.1f KB, read in %.4f s (median)\n", record_bytes / 1e3, median(reads));
  std::printf("sha1sum --check, %d processes at once:           %.4f s (median of %d)\n", kReferenceProcesses, sha1sum,
              s.rounds);
  std::printf("repeat install by a fresh launcher (nothing read): %.4f s, ratio %.3f (target at most %.2f)\n", whole,
              whole / sha1sum, kTarget);
  std::printf("its check of the %zu files alone:                %.4f s, ratio %.3f (target at most %.2f)\n",
              stored.size(), check, check / sha1sum, kTarget);
  return 0;
}
