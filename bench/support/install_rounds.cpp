/*
 * Runs and reports the install and start benchmarks. write_install_rounds prepares the reference
 * lists once. time_install_rounds and time_check_rounds then repeat launcher runs alongside the
 * reference tools, collecting ProgramRun records and seconds into InstallTimes or CheckTimes. The
 * print functions reduce these to medians and ratios against their targets. In both loops round 0
 * runs but is not recorded, and a failed step ends the loop with no result. Between steps, ::sync
 * flushes pending writes so one side's writeback does not slow the next.
 */
#include "install_rounds.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace kyv::bench {
namespace {

// The median of one figure of the runs, in the unit it is kept in.
double median_of(const std::vector<ProgramRun>& runs, double (*figure)(const ProgramRun&)) {
  // Takes one value per run, so the median is over runs rather than over rounds.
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
  // Peak memory is converted to MB before the median, so the result is in MB.
  return median_of(runs, [](const ProgramRun& run) { return megabytes(run.peak_kib); });
}

double median_readings(const std::vector<ProgramRun>& runs) {
  return median_of(runs, [](const ProgramRun& run) { return static_cast<double>(run.fresh_readings); });
}

}  // namespace

// Decimal megabytes from KiB: 34180 KiB is 34180 × 1024 / 1e6 = 35.0 MB.
double megabytes(long kib) { return static_cast<double>(kib) * 1024 / 1e6; }

InstallRounds write_install_rounds(const test::HttpsFake& server, const std::filesystem::path& work,
                                   const std::filesystem::path& game, const std::vector<MirrorFile>& fetched,
                                   const std::vector<MirrorFile>& stored) {
  const auto out = work / "reference";
  // Both list folders are created before write_reference_lists writes into them.
  std::filesystem::create_directories(work / "fetch");
  std::filesystem::create_directories(work / "tree");
  // The fetch lists send curl's downloads into `out`; the tree lists check the files already in
  // `game`.
  auto fetch = write_reference_lists(fetched, out, work / "fetch");
  auto tree = write_reference_lists(stored, game, work / "tree");
  std::vector<std::filesystem::path> tree_files;
  // Full paths, so stat_floor can stat each file without knowing the game folder.
  for (const auto& file : stored) tree_files.push_back(game / file.relative);
  return {server, work, game, out, std::move(fetch), std::move(tree), std::move(tree_files)};
}

std::optional<InstallTimes> time_install_rounds(const InstallRounds& setup, const InstallRound& install, int rounds,
                                                std::string_view checker) {
  // Copied into a std::string because printf's %s needs a null-terminated string, which a
  // string_view does not promise.
  const std::string tools(checker);
  InstallTimes times;
  bool ok = true;
  // The sides alternate so neither always runs on a cache the other has just filled. Each starts
  // once what the side before it wrote is on disk: a gigabyte still being written back would slow
  // whichever side came next.
  for (int round = 0; round <= rounds && ok; ++round) {
    // Each install starts from an empty game folder, so it downloads every file.
    remove_folder(setup.game);
    ::sync();
    const auto most = install(kMostDownloads, RecordUse::fresh);
    remove_folder(setup.game);
    ::sync();
    const auto first = install(kDefaultDownloads, RecordUse::fresh);
    ::sync();
    const auto floor = floor_fetch(setup.server, setup.fetch, setup.work);
    // Curl's folder is emptied so the reference fetches every file as well.
    remove_folder(setup.out);
    ::sync();
    const auto reference = curl_then_sha1sum(setup.server, setup.fetch, setup.out, kMostDownloads);
    // One failed step ends the loop through its condition; round 0 skips the recording.
    ok = most && first && floor && reference;
    if (!ok || round == 0) continue;
    times.first.push_back(*first);
    times.first_most.push_back(*most);
    times.floor.push_back(*floor);
    // Only the sum of curl's fetch and the checks is kept; the two parts appear only in the
    // per-round line.
    times.reference.push_back(reference->total());
    std::printf(
        "round %d: install at %d %.3f s (process %.3f s) %.1f MB, at %d %.3f s (process %.3f s) %.1f MB; floor %.3f s; "
        "curl %.3f s + %s %.3f s\n",
        round, kDefaultDownloads, first->command_seconds, first->seconds, megabytes(first->peak_kib), kMostDownloads,
        most->command_seconds, most->seconds, megabytes(most->peak_kib), *floor, reference->fetch, tools.c_str(),
        reference->check);
    std::fflush(stdout);
  }
  // Curl's folder is removed whether or not a round failed.
  remove_folder(setup.out);
  if (!ok) return std::nullopt;
  return times;
}

std::optional<CheckTimes> time_check_rounds(const InstallRounds& setup, const InstallRound& install, int rounds,
                                            std::string_view checker) {
  const std::string tools(checker);
  CheckTimes times;
  bool ok = true;
  for (int round = 0; round <= rounds && ok; ++round) {
    remove_folder(setup.game);
    ::sync();
    // A fresh install fills the folder and writes a new record for the starts below.
    ok = install(kDefaultDownloads, RecordUse::fresh).has_value();
    // The next start comes once the install's writes are on disk, as every side here does; which
    // files its record vouches for was settled when the install wrote the record.
    ::sync();
    // Each step runs only when the one before it succeeded; otherwise it stays empty and `ok`
    // fails.
    const auto after = ok ? install(kDefaultDownloads, RecordUse::kept) : std::nullopt;
    const auto after_pass = after ? checksum_pass(setup.tree, setup.game) : std::nullopt;
    // The two starts that read every file alternate, so neither always runs second.
    std::optional<ProgramRun> writing, plain;
    const auto read_all = [&](bool with_record) {
      auto& run = with_record ? writing : plain;
      run = install(kDefaultDownloads, with_record ? RecordUse::fresh : RecordUse::none);
      return run.has_value();
    };
    bool read = false;
    if (!setup.without_record) {
      read = read_all(true);
    } else {
      // Without a no-record mode, only the writing start runs. Otherwise the order alternates:
      // even rounds write the record first, odd rounds start with the plain run.
      read = round % 2 == 0 ? read_all(true) && read_all(false) : read_all(false) && read_all(true);
    }
    // A RecordUse::none run neither reads nor writes the record, so the record read here is always
    // the one the writing run left, in either order.
    const auto again = read ? install(kDefaultDownloads, RecordUse::kept) : std::nullopt;
    const auto pass = again ? checksum_pass(setup.tree, setup.game) : std::nullopt;
    // The bare stat runs last, after the checksum pass.
    const auto floor = pass ? stat_floor(setup.tree_files) : std::nullopt;
    ok = after && after_pass && read && again && pass && floor;
    if (!ok || round == 0) continue;
    times.after.push_back(*after);
    times.after_pass.push_back(after_pass.value_or(0));
    times.writing.push_back(*writing);
    // `plain` is stored only when it ran, so print_check_figures decides by its emptiness whether
    // to show it.
    if (setup.without_record) times.plain.push_back(*plain);
    times.again.push_back(*again);
    times.pass.push_back(*pass);
    times.floor.push_back(*floor);
    std::printf("round %d: first start after the install %.4f s (process %.3f s, %ld files read), %s x%zu %.4f s; ",
                round, after->command_seconds, after->seconds, after->fresh_readings, tools.c_str(), kCheckProcesses,
                *after_pass);
    std::printf("writing the record %.4f s", writing->command_seconds);
    if (setup.without_record) std::printf(", without a record %.4f s", plain->command_seconds);
    std::printf("; repeat %.4f s (process %.3f s) %.1f MB, %s x%zu %.4f s, stat x%zu %.4f s\n", again->command_seconds,
                again->seconds, megabytes(again->peak_kib), tools.c_str(), kCheckProcesses, *pass, kCheckProcesses,
                *floor);
    std::fflush(stdout);
  }
  if (!ok) return std::nullopt;
  return times;
}

void print_install_figures(const InstallTimes& times, int rounds, std::string_view what, std::string_view checker) {
  const std::string name(what), tools(checker);
  // Ratios use the command-to-answer time. The whole process time, which includes the launcher's
  // own start, appears only in brackets.
  const double first = median_command(times.first), most = median_command(times.first_most);
  const double floor = median(times.floor), reference = median(times.reference);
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
  // Example: a first install of 11.5 s over a 10 s floor gives 1.15, exactly at the target.
  std::printf("  ratio first %s at %d / floor: %.2f (target at most 1.15; process %.2f)\n", name.c_str(),
              kDefaultDownloads, first / floor, median_seconds(times.first) / floor);
  // A ratio of at most 1.00 means 8 downloads at a time are no slower than 4.
  std::printf("  ratio first %s at %d / at %d: %.2f (target at most 1.00)\n", name.c_str(), kMostDownloads,
              kDefaultDownloads, most / first);
  std::printf("  ratio first %s at %d / curl + %s x%zu: %.2f\n", name.c_str(), kDefaultDownloads, tools.c_str(),
              kCheckProcesses, first / reference);
}

void print_check_figures(const CheckTimes& times, int rounds, std::size_t files, std::string_view what,
                         std::string_view checker) {
  const std::string name(what), tools(checker);
  const double after = median_command(times.after), after_pass = median(times.after_pass);
  const double writing = median_command(times.writing), again = median_command(times.again);
  const double pass = median(times.pass), floor = median(times.floor);
  std::printf(
      "medians of %d rounds over the complete folder of %zu files, each %s by a launcher process started\n"
      "afresh, timed from the command to its answer (the whole process in brackets):\n",
      rounds, files, name.c_str());
  std::printf(
      "  first start after the %s (the folder it has just installed): %.4f s (process %.3f s), %.0f files read\n",
      name.c_str(), after, median_seconds(times.after), median_readings(times.after));
  std::printf("  %s x%zu over the same files right after it: %.4f s\n", tools.c_str(), kCheckProcesses, after_pass);
  std::printf("  ratio first start after the %s / %s x%zu: %.3f (target at most 0.10)\n", name.c_str(), tools.c_str(),
              kCheckProcesses, after / after_pass);
  std::printf("  %s that reads every file and writes the record: %.4f s (process %.3f s)\n", name.c_str(), writing,
              median_seconds(times.writing));
  // Empty when the install cannot run without a record, so the comparison is left out.
  if (!times.plain.empty()) {
    const double plain = median_command(times.plain);
    std::printf("  the same without a record: %.4f s (process %.3f s)\n", plain, median_seconds(times.plain));
    std::printf("  ratio writing the record / without a record: %.3f (target at most 1.10)\n", writing / plain);
  }
  std::printf("  repeat %s over the recorded folder: %.4f s (process %.3f s), peak %.1f MB\n", name.c_str(), again,
              median_seconds(times.again), median_peak(times.again));
  std::printf("  %s x%zu over the same files: %.4f s\n", tools.c_str(), kCheckProcesses, pass);
  std::printf("  bare stat of every file, %zu threads: %.4f s\n", kCheckProcesses, floor);
  std::printf("  ratio repeat %s / %s x%zu: %.3f (target at most 0.10; process %.2f)\n", name.c_str(), tools.c_str(),
              kCheckProcesses, again / pass, median_seconds(times.again) / pass);
  // The bare stat is the lower bound for a start that only looks at its files; it is the fallback
  // target when a tenth of the checksum time cannot be reached.
  std::printf("  ratio repeat %s / bare stat: %.2f (target at most 1.5 where 0.10 of %s is out of reach)\n",
              name.c_str(), again / floor, tools.c_str());
}

}  // namespace kyv::bench
