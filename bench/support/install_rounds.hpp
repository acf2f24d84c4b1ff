#pragma once
// The rounds of the install benchmarks: installs into an empty game folder at the player's
// default of 4 downloads and at 8, each by a launcher process started afresh, against the floor
// of the same fetch (h2load) and curl plus the parallel checks; then installs over the complete
// folder against the parallel checks over it. Prints every figure with its target.
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "https_fake.hpp"
#include "mirror.hpp"
#include "reference.hpp"

namespace kyv::bench {

// The player's default number of downloads at a time, and the most the settings allow.
inline constexpr int kDefaultDownloads = 4;
inline constexpr int kMostDownloads = 8;

// One install into the game folder by a new launcher process with `downloads` at a time; none
// on failure.
using InstallRound = std::function<std::optional<ProgramRun>(int downloads)>;

struct InstallRounds {
  const test::HttpsFake& server;
  std::filesystem::path work;
  std::filesystem::path game;  // what the install fills
  std::filesystem::path out;   // where curl fetches the same files
  ReferenceLists fetch;        // curl into `out`, with the check lists for it
  ReferenceLists tree;         // the check lists for the complete game folder
};

// Writes the reference lists below `work` once for every round: `fetched` are the files the
// install downloads, `stored` those it leaves in `game`.
[[nodiscard]] InstallRounds write_install_rounds(const test::HttpsFake& server, const std::filesystem::path& work,
                                                 const std::filesystem::path& game,
                                                 const std::vector<MirrorFile>& fetched,
                                                 const std::vector<MirrorFile>& stored);

struct InstallTimes {
  std::vector<ProgramRun> first, first_most;  // from an empty folder at 4 and at 8 downloads
  std::vector<double> floor, reference;       // h2load; curl plus the checks
  std::vector<ProgramRun> second;             // over the complete folder
  std::vector<double> pass;                   // the parallel checks over it
};

// `rounds` counted rounds of each half, printed as they end (`checker` names the checksum tools);
// round 0 of each warms up and is not counted. None when a round fails. The game folder is left
// complete; curl's folder is removed.
[[nodiscard]] std::optional<InstallTimes> time_install_rounds(const InstallRounds& setup, const InstallRound& install,
                                                              int rounds, std::string_view checker);

// The medians of the rounds, each with its target.
void print_install_figures(const InstallTimes& times, int rounds, std::string_view what, std::string_view checker);

// Peak resident memory in MB.
[[nodiscard]] double megabytes(long kib);

}  // namespace kyv::bench
