#pragma once
// The reference tools a benchmark measures the launcher against, run as separate programs:
// curl fetching many files at once and sha1sum checking them.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "https_fake.hpp"
#include "mirror.hpp"

namespace kyv::bench {

// Runs a program found on PATH and answers its exit status (-1 when it could not run).
int run_program(const std::vector<std::string>& args);

// The curl configuration (one url/output pair per file, below `out`) and the sha1sum check list
// (paths relative to the folder it is run in), written once and reused by every round. Files
// checked by SHA-256 go to a sha256sum list instead, written only when there are such files.
struct ReferenceLists {
  std::filesystem::path curl_config;
  std::filesystem::path checklist;
  std::filesystem::path sha256_checklist;  // empty when no file is checked by SHA-256
};
[[nodiscard]] ReferenceLists write_reference_lists(const std::vector<MirrorFile>& files,
                                                   const std::filesystem::path& out, const std::filesystem::path& work);

// Seconds of `sha1sum --check` over the list, run in `folder`; none when a file does not match.
[[nodiscard]] std::optional<double> sha1sum_check(const std::filesystem::path& checklist,
                                                  const std::filesystem::path& folder);

// Seconds of one check of every file of the lists (sha1sum, then sha256sum when its list exists),
// run in `folder`; none when a file does not match.
[[nodiscard]] std::optional<double> checksum_pass(const ReferenceLists& lists, const std::filesystem::path& folder);

struct ReferenceTimes {
  double fetch = 0;  // curl
  double check = 0;  // sha1sum (and sha256sum)
  [[nodiscard]] double total() const { return fetch + check; }
};

// curl --parallel --parallel-max `parallel` fetches every file into `out`, then sha1sum (and
// sha256sum) check them; none when either fails.
[[nodiscard]] std::optional<ReferenceTimes> curl_then_sha1sum(const test::HttpsFake& server,
                                                              const ReferenceLists& lists,
                                                              const std::filesystem::path& out, int parallel);

}  // namespace kyv::bench
