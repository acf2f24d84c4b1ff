#pragma once
// The rounds of the install benchmarks: installs into an empty game folder against curl plus the
// checksum tools fetching the same files, then installs over the complete folder against one
// checksum pass over it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "https_fake.hpp"
#include "mirror.hpp"
#include "reference.hpp"

namespace kyv::bench {

// One install into the game folder; seconds, or none on failure.
using InstallRound = std::function<std::optional<double>()>;

struct InstallRounds {
  const test::HttpsFake& server;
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
  std::vector<double> first, reference;  // from an empty folder, and curl plus the checks
  std::vector<double> second, pass;      // over the complete folder, and one checksum pass
};

// `rounds` counted rounds of each half, printed as they end (`checker` names the checksum tools);
// round 0 of each warms up and is not counted. None when a round fails. The game folder is left
// complete; curl's folder is removed.
[[nodiscard]] std::optional<InstallTimes> time_install_rounds(const InstallRounds& setup, const InstallRound& install,
                                                              int parallel, int rounds, std::string_view checker);

}  // namespace kyv::bench
