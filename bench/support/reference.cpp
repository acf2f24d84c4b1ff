#include "reference.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <fstream>

#include "test_ca.hpp"

extern char** environ;

namespace kyv::bench {

int run_program(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ReferenceLists write_reference_lists(const std::vector<MirrorFile>& files, const std::filesystem::path& out,
                                     const std::filesystem::path& work) {
  ReferenceLists lists{work / "curl.config", work / "sha1sums", {}};
  std::ofstream cfg(lists.curl_config);
  std::ofstream sums(lists.checklist);
  std::ofstream sha256_sums;
  for (const auto& f : files) {
    cfg << "url = \"" << f.url << "\"\noutput = \"" << (out / f.relative).string() << "\"\n";
    if (f.sha256.empty()) {
      sums << f.sha1 << "  " << f.relative.string() << "\n";
      continue;
    }
    if (lists.sha256_checklist.empty()) {
      lists.sha256_checklist = work / "sha256sums";
      sha256_sums.open(lists.sha256_checklist);
    }
    sha256_sums << f.sha256 << "  " << f.relative.string() << "\n";
  }
  return lists;
}

namespace {

std::optional<double> check_with(const char* tool, const std::filesystem::path& checklist,
                                 const std::filesystem::path& folder) {
  std::error_code ec;
  const auto previous = std::filesystem::current_path(ec);
  std::filesystem::current_path(folder, ec);
  if (ec) return std::nullopt;
  const auto start = Clock::now();
  const int status = run_program({tool, "--quiet", "--check", checklist.string()});
  const double seconds = seconds_since(start);
  std::filesystem::current_path(previous, ec);
  if (status != 0) return std::nullopt;
  return seconds;
}

}  // namespace

std::optional<double> sha1sum_check(const std::filesystem::path& checklist, const std::filesystem::path& folder) {
  return check_with("sha1sum", checklist, folder);
}

std::optional<double> checksum_pass(const ReferenceLists& lists, const std::filesystem::path& folder) {
  auto seconds = check_with("sha1sum", lists.checklist, folder);
  if (!seconds || lists.sha256_checklist.empty()) return seconds;
  const auto sha256 = check_with("sha256sum", lists.sha256_checklist, folder);
  if (!sha256) return std::nullopt;
  return *seconds + *sha256;
}

std::optional<ReferenceTimes> curl_then_sha1sum(const test::HttpsFake& server, const ReferenceLists& lists,
                                                const std::filesystem::path& out, int parallel) {
  std::vector<std::string> args = {"curl", "--parallel", "--parallel-max", std::to_string(parallel)};
  for (const auto& entry : server.connect_to_all()) {
    args.push_back("--connect-to");
    args.push_back(entry);
  }
  const std::vector<std::string> rest = {"--cacert",
                                         test::test_pki().ca_file.string(),
                                         "--create-dirs",
                                         "--fail",
                                         "--silent",
                                         "--show-error",
                                         "--no-progress-meter",
                                         "--config",
                                         lists.curl_config.string()};
  args.insert(args.end(), rest.begin(), rest.end());
  const auto start = Clock::now();
  if (run_program(args) != 0) return std::nullopt;
  ReferenceTimes times;
  times.fetch = seconds_since(start);
  const auto check = checksum_pass(lists, out);
  if (!check) return std::nullopt;
  times.check = *check;
  return times;
}

}  // namespace kyv::bench
