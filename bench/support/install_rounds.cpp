#include "install_rounds.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "downloads/digest_cache.hpp"

namespace kyv::bench {
namespace {

// The median of one figure of the runs, in the unit it is kept in.
double median_of(const std::vector<ProgramRun>& runs, double (*figure)(const ProgramRun&)) {
  std::vector<double> v;
  for (const auto& run : runs) v.push_back(figure(run));
  return median(v);
}

double median_seconds(const std::vector<ProgramRun>& runs) {
  return median_of(runs, [](const ProgramRun& run) { return run.seconds; });
}

double median_command(const std::vector<ProgramRun>& runs) {
  return median_of(runs, [](const ProgramRun& run) { return run.command_seconds; });
}

double median_peak(const std::vector<ProgramRun>& runs) {
  return median_of(runs, [](const ProgramRun& run) { return megabytes(run.peak_kib); });
}

}  // namespace

double megabytes(long kib) { return static_cast<double>(kib) * 1024 / 1e6; }

InstallRounds write_install_rounds(const test::HttpsFake& server, const std::filesystem::path& work,
                                   const std::filesystem::path& game, const std::vector<MirrorFile>& fetched,
                                   const std::vector<MirrorFile>& stored) {
  const auto out = work / "reference";
  std::filesystem::create_directories(work / "fetch");
  std::filesystem::create_directories(work / "tree");
  auto fetch = write_reference_lists(fetched, out, work / "fetch");
  auto tree = write_reference_lists(stored, game, work / "tree");
  return {server, work, game, out, std::move(fetch), std::move(tree)};
}

std::optional<InstallTimes> time_install_rounds(const InstallRounds& setup, const InstallRound& install, int rounds,
                                                std::string_view checker) {
  const std::string tools(checker);
  InstallTimes times;
  bool ok = true;
  // The sides alternate so neither always runs on a cache the other has just filled. Each starts
  // once what the side before it wrote is on disk: a gigabyte still being written back would slow
  // whichever side came next.
  for (int round = 0; round <= rounds && ok; ++round) {
    remove_folder(setup.game);
    ::sync();
    const auto most = install(kMostDownloads);
    remove_folder(setup.game);
    ::sync();
    const auto first = install(kDefaultDownloads);
    ::sync();
    const auto floor = floor_fetch(setup.server, setup.fetch, setup.work);
    remove_folder(setup.out);
    ::sync();
    const auto reference = curl_then_sha1sum(setup.server, setup.fetch, setup.out, kMostDownloads);
    ok = most && first && floor && reference;
    if (!ok || round == 0) continue;
    times.first.push_back(*first);
    times.first_most.push_back(*most);
    times.floor.push_back(*floor);
    times.reference.push_back(reference->total());
    std::printf(
        "round %d: install at %d %.3f s (process %.3f s) %.1f MB, at %d %.3f s (process %.3f s) %.1f MB; floor %.3f s; "
        "curl %.3f s + %s %.3f s\n",
        round, kDefaultDownloads, first->command_seconds, first->seconds, megabytes(first->peak_kib), kMostDownloads,
        most->command_seconds, most->seconds, megabytes(most->peak_kib), *floor, reference->fetch, tools.c_str(),
        reference->check);
    std::fflush(stdout);
  }
  remove_folder(setup.out);
  // Over the complete folder the last round left: every file is checked, none fetched. A file
  // written within the settle margin of its check is not recorded as verified; a player's next
  // start comes later than that.
  std::this_thread::sleep_for(downloads::DigestCache::kSettleMargin + std::chrono::milliseconds(200));
  for (int round = 0; round <= rounds && ok; ++round) {
    const auto again = install(kDefaultDownloads);
    const auto pass = again ? checksum_pass(setup.tree, setup.game) : std::nullopt;
    ok = again && pass;
    if (!ok || round == 0) continue;
    times.second.push_back(*again);
    times.pass.push_back(*pass);
    std::printf("round %d: repeat install %.3f s (process %.3f s) %.1f MB, %s x%zu %.3f s\n", round,
                again->command_seconds, again->seconds, megabytes(again->peak_kib), tools.c_str(), kCheckProcesses,
                *pass);
    std::fflush(stdout);
  }
  if (!ok) return std::nullopt;
  return times;
}

void print_install_figures(const InstallTimes& times, int rounds, std::string_view what, std::string_view checker) {
  const std::string name(what), tools(checker);
  const double first = median_command(times.first), most = median_command(times.first_most);
  const double floor = median(times.floor), reference = median(times.reference);
  const double second = median_command(times.second), pass = median(times.pass);
  std::printf(
      "medians of %d rounds, each install by a launcher process started afresh, timed from the command to its\n"
      "answer; the whole process, with its own start (loading its libraries, which a player's launcher does\n"
      "once, when it opens), in brackets:\n",
      rounds);
  std::printf("  first %s at %d downloads: %.3f s (process %.3f s), peak %.1f MB (target at most 35 MB)\n",
              name.c_str(), kDefaultDownloads, first, median_seconds(times.first), median_peak(times.first));
  std::printf("  first %s at %d downloads: %.3f s (process %.3f s), peak %.1f MB\n", name.c_str(), kMostDownloads, most,
              median_seconds(times.first_most), median_peak(times.first_most));
  std::printf("  floor (h2load, 8 in flight per host, all hosts at once): %.3f s\n", floor);
  std::printf("  curl --parallel %d + %s x%zu: %.3f s\n", kMostDownloads, tools.c_str(), kCheckProcesses, reference);
  std::printf("  ratio first %s at %d / floor: %.2f (target at most 1.15; process %.2f)\n", name.c_str(),
              kDefaultDownloads, first / floor, median_seconds(times.first) / floor);
  std::printf("  ratio first %s at %d / at %d: %.2f (target at most 1.00)\n", name.c_str(), kMostDownloads,
              kDefaultDownloads, most / first);
  std::printf("  ratio first %s at %d / curl + %s x%zu: %.2f\n", name.c_str(), kDefaultDownloads, tools.c_str(),
              kCheckProcesses, first / reference);
  std::printf("  repeat %s over the complete folder: %.3f s (process %.3f s), peak %.1f MB\n", name.c_str(), second,
              median_seconds(times.second), median_peak(times.second));
  std::printf("  %s x%zu over the same files: %.3f s\n", tools.c_str(), kCheckProcesses, pass);
  std::printf("  ratio repeat %s / %s x%zu: %.2f (target at most 0.10; process %.2f)\n", name.c_str(), tools.c_str(),
              kCheckProcesses, second / pass, median_seconds(times.second) / pass);
}

}  // namespace kyv::bench
