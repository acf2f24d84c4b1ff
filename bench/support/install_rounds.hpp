#pragma once
// The rounds of the install benchmarks: installs into an empty game folder at the player's
// default of 4 downloads and at 8, each by a launcher process started afresh, against the floor
// of the same fetch (h2load) and curl plus the parallel checks; then the starts over a complete
// folder (the first right after its install, the run that writes the record of verified files,
// the same without a record, the repeat over the recorded folder) against the parallel checks
// over it and a bare stat of its files. Prints every figure with its target.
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

// What an install does with the record of verified files in its data folder.
enum class RecordUse {
  kept,   // reads the one the installs before it left
  fresh,  // starts without one (it is removed first) and writes it
  none,   // has none at all, neither read nor written: every file in place is read
};

// One install into the game folder by a new launcher process with `downloads` at a time; none
// on failure.
using InstallRound = std::function<std::optional<ProgramRun>(int downloads, RecordUse record)>;

struct InstallRounds {
  const test::HttpsFake& server;
  std::filesystem::path work;
  std::filesystem::path game;                     // what the install fills
  std::filesystem::path out;                      // where curl fetches the same files
  ReferenceLists fetch;                           // curl into `out`, with the check lists for it
  ReferenceLists tree;                            // the check lists for the complete game folder
  std::vector<std::filesystem::path> tree_files;  // every file of the complete game folder
  // The install can run with RecordUse::none.
  bool without_record = true;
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
};

// `rounds` counted rounds of installs into an empty folder, printed as they end (`checker` names
// the checksum tools); round 0 warms up and is not counted. None when a round fails. Curl's folder
// is removed.
[[nodiscard]] std::optional<InstallTimes> time_install_rounds(const InstallRounds& setup, const InstallRound& install,
                                                              int rounds, std::string_view checker);

struct CheckTimes {
  std::vector<ProgramRun> after;    // the first start over the folder its install has just left
  std::vector<double> after_pass;   // the parallel checks right after it
  std::vector<ProgramRun> writing;  // the start that reads every file and writes the record
  std::vector<ProgramRun> plain;    // the same start without a record (when the install can)
  std::vector<ProgramRun> again;    // over the recorded folder
  std::vector<double> pass, floor;  // the parallel checks over it; a bare stat of its files
};

// `rounds` counted rounds of starts over a complete folder, each round installing it afresh
// first, printed as they end; round 0 warms up. None when a round fails. The game folder is
// left complete and recorded.
[[nodiscard]] std::optional<CheckTimes> time_check_rounds(const InstallRounds& setup, const InstallRound& install,
                                                          int rounds, std::string_view checker);

// The medians of the rounds, each with its target.
void print_install_figures(const InstallTimes& times, int rounds, std::string_view what, std::string_view checker);
void print_check_figures(const CheckTimes& times, int rounds, std::size_t files, std::string_view what,
                         std::string_view checker);

// Peak resident memory in MB.
[[nodiscard]] double megabytes(long kib);

}  // namespace kyv::bench
