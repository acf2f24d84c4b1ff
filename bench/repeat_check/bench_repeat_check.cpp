// The checks a launcher makes of a complete installation of the game version (from a local HTTPS
// mirror shaped like 1.21.1), each by a launcher process started afresh: the first start right
// after the install that filled the folder (with the record of verified files that install
// wrote), the start that reads every file and writes the record, the same without any record,
// and the repeat over the recorded folder; against `sha1sum --check` run as 8 processes at once
// over the same files, and a bare stat of every file by 8 threads. Then, in this process, the
// check of the files alone through a fresh digest cache reading the record, and the record's
// reading. Prints the times and the ratios with their targets (the check alone also against the
// bare stat).
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "downloads/digest_cache.hpp"
#include "downloads/file_check.hpp"
#include "downloads/job_group.hpp"
#include "downloads/verified_record.hpp"
#include "flags.hpp"
#include "game_mirror.hpp"
#include "https_fake.hpp"
#include "install_rounds.hpp"
#include "launcher_install.hpp"
#include "mirror.hpp"

namespace {

namespace fs = std::filesystem;
using kyv::bench::Clock;
using kyv::bench::MirrorFile;
using kyv::downloads::DigestCache;

// The in-process rounds per round of launcher processes.
constexpr int kInProcessRounds = 4;

struct Settings {
  double scale = 1.0;
  std::size_t objects = 0;
  std::size_t split = 1;  // asset files per asset object
  int parallel = 8;       // files the in-process check takes at a time
  int rounds = 5;
};

bool parse_args(int argc, char** argv, Settings& s) {
  using kyv::bench::Flag;
  return kyv::bench::parse_flags(argc, argv, Flag{"--scale", &s.scale}, Flag{"--objects", &s.objects},
                                 Flag{"--split", &s.split}, Flag{"--parallel", &s.parallel},
                                 Flag{"--rounds", &s.rounds}) &&
         s.scale > 0 && s.split > 0 && s.parallel > 0 && s.rounds > 0;
}

// The digest cache of a launcher just started with the record `record`.
std::unique_ptr<DigestCache> fresh_cache(const fs::path& record) {
  return std::make_unique<DigestCache>(
      DigestCache::RecordOptions{.file = record, .warn = [](std::string_view line) {
                                   std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
                                 }});
}

// Every stored file checked through a fresh cache, `parallel` at a time, as the installation's
// downloads check files in place; seconds, or none when a file does not verify or is read. Given
// each file's path and digest made beforehand, as the bare stat is given its paths.
std::optional<double> check_files(const std::vector<MirrorFile>& files, const fs::path& game, const fs::path& record,
                                  int parallel) {
  std::vector<fs::path> paths;
  std::vector<kyv::downloads::ExpectedHash> expected;
  paths.reserve(files.size());
  expected.reserve(files.size());
  for (const auto& f : files) {
    paths.push_back(game / f.relative);
    expected.push_back(kyv::downloads::ExpectedHash::sha1(f.sha1));
  }
  const auto start = Clock::now();
  auto cache = fresh_cache(record);
  const auto checked = kyv::downloads::run_job_group(
      files.size(), static_cast<std::size_t>(parallel),
      [&](std::size_t i) { return kyv::downloads::verify_file(paths[i], files[i].size, expected[i], cache.get()); });
  const double seconds = kyv::bench::seconds_since(start);
  if (!checked || cache->fresh_readings() != 0) return std::nullopt;
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && argv[1] == kyv::bench::kInstallRole) return kyv::bench::install_role(argc, argv);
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
  const auto record = work / "data" / std::string(kyv::downloads::kVerifiedRecordName);
  fs::create_directories(record.parent_path());
  // The files as the installation leaves them (the version manifest is read, never stored).
  const std::vector<MirrorFile> stored(mirror->files.begin(), mirror->files.end() - 1);
  std::uint64_t stored_bytes = 0;
  for (const auto& f : stored) stored_bytes += f.size;
  std::printf("installation shaped like 1.21.1: %zu files, %.1f MB\n", stored.size(), stored_bytes / 1e6);
  std::fflush(stdout);

  const auto rounds = kyv::bench::write_install_rounds(server, work, game, mirror->files, stored);
  const auto install = kyv::bench::install_round(server, game, record, work / "install.out");
  const auto checks = kyv::bench::time_check_rounds(rounds, install, s.rounds, "sha1sum");

  // The folder is complete and recorded: the check of its files alone, in this process, each
  // round beside a bare stat of the same files (both take some milliseconds, so more rounds).
  std::vector<double> alone, stats, reads;
  bool ok = checks.has_value();
  std::error_code ec;
  const auto record_bytes = fs::file_size(record, ec);
  std::vector<fs::path> paths;
  for (const auto& f : stored) paths.push_back(game / f.relative);
  for (int round = 0; round <= kInProcessRounds * s.rounds && ok; ++round) {
    const auto checked = check_files(stored, game, record, s.parallel);
    const auto stat = kyv::bench::stat_floor(paths);
    const auto read_start = Clock::now();
    fresh_cache(record)->preload();
    const double read = kyv::bench::seconds_since(read_start);
    ok = checked.has_value() && stat.has_value();
    if (!ok || round == 0) continue;
    alone.push_back(*checked);
    stats.push_back(*stat);
    reads.push_back(read);
  }
  kyv::bench::remove_folder(work);
  if (!ok) {
    std::fprintf(stderr, "a round failed\n");
    return 1;
  }
  kyv::bench::print_check_figures(*checks, s.rounds, stored.size(), "install", "sha1sum");
  using kyv::bench::median;
  std::printf("in this process, through a fresh digest cache, %d files at a time:\n", s.parallel);
  std::printf("  the check of the %zu files alone: %.4f s, ratio %.3f of sha1sum x%zu (target at most 0.10)\n",
              stored.size(), median(alone), median(alone) / median(checks->pass), kyv::bench::kCheckProcesses);
  std::printf("  bare stat of every file, 8 threads, in the same rounds: %.4f s\n", median(stats));
  std::printf("  ratio the check alone / bare stat: %.2f (target at most 1.5 where 0.10 of sha1sum is out of reach)\n",
              median(alone) / median(stats));
  std::printf("  the record of verified files: %.1f KB, read in %.4f s\n", record_bytes / 1e3, median(reads));
  return 0;
}
