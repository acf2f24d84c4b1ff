#pragma once
// A launcher process that installs the game version from the mirror and nothing else, with the
// record of verified files a launcher keeps in its data folder: the install benchmarks start the
// benchmark's own program again in this role, so each install's time and memory are its own.
#include <filesystem>
#include <string_view>

#include "https_fake.hpp"
#include "install_rounds.hpp"

namespace kyv::bench {

inline constexpr std::string_view kInstallRole = "--install";

// Installs into `game` by this program started again in the install role, with the record of
// verified files at `record` (removed first for RecordUse::fresh), each one's output in `output`.
[[nodiscard]] InstallRound install_round(const test::HttpsFake& server, const std::filesystem::path& game,
                                         const std::filesystem::path& record, const std::filesystem::path& output);

// The role itself, for main when argv[1] is kInstallRole; prints its figures for run_measured.
int install_role(int argc, char** argv);

}  // namespace kyv::bench
