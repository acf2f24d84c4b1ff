#pragma once
// The reference tools a benchmark measures the launcher against, run as separate programs:
// curl fetching many files at once, sha1sum checking them in parallel processes, and h2load
// fetching the same bytes without writing them (the floor of the transfer on this machine).
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "https_fake.hpp"
#include "mirror.hpp"

namespace kyv::bench {

// The checks run as this many processes at once, as `xargs -P8 sha1sum` would.
inline constexpr std::size_t kCheckProcesses = 8;

// Runs a program found on PATH and answers its exit status (-1 when it could not run).
int run_program(const std::vector<std::string>& args);

// A program run to its end: wall time from start to exit, the time its command took as it
// reported it, and the peak resident memory it reported. (The kernel's own figure for a child
// started by this process begins at this process's peak, which the mirror makes large.)
struct ProgramRun {
  double seconds = 0;
  // From the command to its answer, without the process's own start (loading its libraries),
  // which a player pays once, when the launcher opens.
  double command_seconds = 0;
  long peak_kib = 0;
  // Files whose digest the run read rather than took from the record; -1 when not reported.
  long fresh_readings = -1;
};

// Runs `args` (an absolute path or a program on PATH) with standard output into `output`; none
// when it cannot start or exits with another status than 0. The peak and the command's time are
// read from the lines "peak-kib N" and "command-seconds S" of that output, as print_own_figures
// writes them, and the readings from a line "fresh-readings N" when there is one.
[[nodiscard]] std::optional<ProgramRun> run_measured(const std::vector<std::string>& args,
                                                     const std::filesystem::path& output);

// Prints this process's peak resident memory so far, and the time its command took, for
// run_measured.
void print_own_figures(Clock::time_point command);
void print_own_figures(double command_seconds);

// The running program's own path, to start it again in another role.
[[nodiscard]] std::filesystem::path own_program();

// The curl configuration (one url/output pair per file, below `out`) and the check lists (paths
// relative to the folder they are run in), each split into kCheckProcesses interleaved parts,
// written once and reused by every round. Files checked by SHA-256 go to sha256sum lists instead.
struct ReferenceLists {
  std::filesystem::path curl_config;
  std::filesystem::path ca_bundle;  // the system's roots with the test CA, as the launcher trusts them
  std::vector<std::filesystem::path> sha1_parts;
  std::vector<std::filesystem::path> sha256_parts;  // empty when no file is checked by SHA-256
  // h2load's input: one address list per host, each fetched over one connection.
  struct HostList {
    std::filesystem::path uris;
    std::size_t count = 0;
  };
  std::vector<HostList> hosts;
};
[[nodiscard]] ReferenceLists write_reference_lists(const std::vector<MirrorFile>& files,
                                                   const std::filesystem::path& out, const std::filesystem::path& work);

// Seconds of one check of every file of the lists by kCheckProcesses sha1sum processes at once
// (then as many sha256sum processes when such files exist), run in `folder`; none when a file
// does not match.
[[nodiscard]] std::optional<double> checksum_pass(const ReferenceLists& lists, const std::filesystem::path& folder);

// The floor of any check of files in place: a bare stat of every file, by kCheckProcesses threads
// at once (each taking every kCheckProcesses-th path); seconds, or none when a file is missing.
[[nodiscard]] std::optional<double> stat_floor(const std::vector<std::filesystem::path>& files);

struct ReferenceTimes {
  double fetch = 0;  // curl
  double check = 0;  // sha1sum (and sha256sum)
  [[nodiscard]] double total() const { return fetch + check; }
};

// curl --parallel --parallel-max `parallel` fetches every file into `out`, then the parallel
// checks run; none when either fails.
[[nodiscard]] std::optional<ReferenceTimes> curl_then_sha1sum(const test::HttpsFake& server,
                                                              const ReferenceLists& lists,
                                                              const std::filesystem::path& out, int parallel);

// The floor of the same fetch: h2load with 8 requests in flight per host (over HTTP/1.1, which
// the mirror speaks, that is 8 connections per host), every host at once, the bodies read and
// dropped; seconds until the last host is done. None when a request fails.
[[nodiscard]] std::optional<double> floor_fetch(const test::HttpsFake& server, const ReferenceLists& lists,
                                                const std::filesystem::path& work);

}  // namespace kyv::bench
