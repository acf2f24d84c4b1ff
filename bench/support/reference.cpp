/*
 * Runs the reference tools as child processes and times them. start_program spawns a program with
 * standard output optionally sent to a file, and finish reaps it. run_measured pairs the two and
 * reads back the figures a child printed through print_own_figures. write_reference_lists writes
 * the curl configuration, CA bundle, checksum parts and per-host h2load lists once. checksum_pass,
 * curl_then_sha1sum and floor_fetch then run the tools over those files. stat_floor uses threads
 * of this process instead of processes.
 */
#include "reference.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include "test_ca.hpp"

// Passed to every child, so each tool inherits this process's environment.
extern char** environ;

namespace kyv::bench {
namespace {

// The argv pointers point into `args`, which must outlive the spawn call. An empty `output` leaves
// standard output inherited; otherwise the file is created or truncated with mode 0644.
std::optional<pid_t> start_program(const std::vector<std::string>& args, const std::filesystem::path& output) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!output.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  pid_t pid = 0;
  // posix_spawnp searches PATH unless argv[0] contains a slash.
  const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return std::nullopt;
  return pid;
}

// The exit status, or -1 when the program did not exit normally.
int finish(pid_t pid) {
  int status = 0;
  // A failed wait and a death by signal both give -1, so callers treat them like any non-zero
  // exit.
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The system's roots as curl finds them, followed by the test CA.
std::filesystem::path write_ca_bundle(const std::filesystem::path& work) {
  std::string system_bundle;
  // CURLINFO_CAINFO gives libcurl's default CA path. When there is none, the bundle holds only the
  // test CA.
  if (CURL* probe = curl_easy_init()) {
    char* text = nullptr;
    if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &text) == CURLE_OK && text != nullptr) system_bundle = text;
    curl_easy_cleanup(probe);
  }
  const auto path = work / "ca-bundle.pem";
  std::ofstream out(path, std::ios::binary);
  if (!system_bundle.empty()) out << std::ifstream(system_bundle, std::ios::binary).rdbuf();
  out << std::ifstream(test::test_pki().ca_file, std::ios::binary).rdbuf();
  return path;
}

std::string host_of(std::string_view url) {
  url.remove_prefix(std::min(url.size(), std::string_view("https://").size()));
  return std::string(url.substr(0, url.find('/')));
}

// Every part checked at once by its own process of `tool`, in `folder`.
bool check_parts(const char* tool, const std::vector<std::filesystem::path>& parts,
                 const std::filesystem::path& folder) {
  std::error_code ec;
  const auto previous = std::filesystem::current_path(ec);
  // The lists hold relative paths, so the tools must start in `folder`. Children inherit the
  // working directory at spawn, and the previous one is restored after every child has finished.
  std::filesystem::current_path(folder, ec);
  if (ec) return false;
  std::vector<pid_t> running;
  bool ok = true;
  for (const auto& part : parts) {
    // With --check and --quiet, the tool reads the list, prints only mismatches and exits non-zero
    // on any.
    const auto pid = start_program({tool, "--quiet", "--check", part.string()}, {});
    // A part that fails to start marks the pass failed, but the others still run and are reaped.
    if (pid) running.push_back(*pid);
    ok = ok && pid.has_value();
  }
  // finish is called before the && so every child is waited for even after an earlier failure.
  for (pid_t pid : running) ok = finish(pid) == 0 && ok;
  std::filesystem::current_path(previous, ec);
  return ok;
}

// The per-host cap on h2load connections in floor_fetch.
constexpr std::size_t kFloorStreams = 8;

}  // namespace

int run_program(const std::vector<std::string>& args) {
  const auto pid = start_program(args, {});
  return pid ? finish(*pid) : -1;
}

std::optional<ProgramRun> run_measured(const std::vector<std::string>& args, const std::filesystem::path& output) {
  // The clock starts before the spawn, so `seconds` includes process start-up while
  // command_seconds excludes it.
  const auto start = Clock::now();
  const auto pid = start_program(args, output);
  if (!pid) return std::nullopt;
  const int status = finish(*pid);
  const double seconds = seconds_since(start);
  if (status != 0) return std::nullopt;
  ProgramRun run{seconds, 0, 0};
  std::ifstream in(output);
  // Each substr offset equals its prefix's length: 9, 16 and 15.
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("peak-kib ")) run.peak_kib = std::stol(line.substr(9));
    if (line.starts_with("command-seconds ")) run.command_seconds = std::stod(line.substr(16));
    if (line.starts_with("fresh-readings ")) run.fresh_readings = std::stol(line.substr(15));
  }
  // A zero command time means the child printed no figures, so its run is not counted.
  if (run.command_seconds == 0) {
    std::fprintf(stderr, "%s reported no command time\n", args.front().c_str());
    return std::nullopt;
  }
  return run;
}

void print_own_figures(Clock::time_point command) { print_own_figures(seconds_since(command)); }

void print_own_figures(double command_seconds) {
  std::printf("command-seconds %.6f\n", command_seconds);
  // VmHWM is the kernel's peak resident set in kB. stol skips the padding after the colon and
  // stops at " kB".
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) std::printf("peak-kib %ld\n", std::stol(line.substr(6)));
  }
  // Standard output into a file is fully buffered; flushing puts the figures into it at once.
  std::fflush(stdout);
}

// Started through the link rather than its target: a rebuild during a run replaces the file, not
// the program that runs.
std::filesystem::path own_program() { return "/proc/self/exe"; }

ReferenceLists write_reference_lists(const std::vector<MirrorFile>& files, const std::filesystem::path& out,
                                     const std::filesystem::path& work) {
  ReferenceLists lists;
  lists.curl_config = work / "curl.config";
  lists.ca_bundle = write_ca_bundle(work);
  std::ofstream cfg(lists.curl_config);
  // One stream per part. SHA-1 and SHA-256 files are dealt round-robin separately, each from part
  // 0. Ten SHA-1 files give parts 0 and 1 two lines each and the other six one line.
  std::vector<std::ostringstream> sha1(kCheckProcesses), sha256(kCheckProcesses);
  std::size_t sha1_count = 0, sha256_count = 0;
  // An ordered map, so hosts come out sorted by name. floor_fetch's report index i follows that
  // order.
  std::map<std::string, std::ostringstream> by_host;
  std::map<std::string, std::size_t> host_count;
  for (const auto& f : files) {
    cfg << "url = \"" << f.url << "\"\noutput = \"" << (out / f.relative).string() << "\"\n";
    const auto host = host_of(f.url);
    by_host[host] << f.url << "\n";
    ++host_count[host];
    // Interleaved, so every part gets its share of large and small files.
    if (f.sha256.empty()) {
      sha1[sha1_count++ % kCheckProcesses] << f.sha1 << "  " << f.relative.string() << "\n";
    } else {
      sha256[sha256_count++ % kCheckProcesses] << f.sha256 << "  " << f.relative.string() << "\n";
    }
  }
  const auto write_parts = [&work](const char* name, std::vector<std::ostringstream>& parts, std::size_t count,
                                   std::vector<std::filesystem::path>& paths) {
    // Only min(count, 8) part files are written, so three files give three parts and no empty
    // list. With zero files the path list stays empty.
    for (std::size_t i = 0; i < std::min(count, parts.size()); ++i) {
      paths.push_back(work / (std::string(name) + "." + std::to_string(i)));
      std::ofstream(paths.back()) << parts[i].str();
    }
  };
  write_parts("sha1sums", sha1, sha1_count, lists.sha1_parts);
  write_parts("sha256sums", sha256, sha256_count, lists.sha256_parts);
  for (auto& [host, uris] : by_host) {
    // host_count matches the number of address lines written for that host, which h2load takes as
    // its request count.
    lists.hosts.push_back({work / ("h2load-" + host + ".txt"), host_count[host]});
    std::ofstream(lists.hosts.back().uris) << uris.str();
  }
  return lists;
}

std::optional<double> checksum_pass(const ReferenceLists& lists, const std::filesystem::path& folder) {
  const auto start = Clock::now();
  // The SHA-1 pass finishes before the SHA-256 pass starts. The time covers both, and the first
  // failing pass ends the check.
  if (!check_parts("sha1sum", lists.sha1_parts, folder)) return std::nullopt;
  if (!check_parts("sha256sum", lists.sha256_parts, folder)) return std::nullopt;
  return seconds_since(start);
}

std::optional<double> stat_floor(const std::vector<std::filesystem::path>& files) {
  // Atomic because every thread may write it at once.
  std::atomic<bool> ok = true;
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (std::size_t part = 0; part < kCheckProcesses; ++part) {
    // Thread `part` stats indices part, part+8 and so on; with 20 files, thread 0 takes 0, 8 and
    // 16. All eight threads start even when there are fewer files.
    threads.emplace_back([&files, &ok, part] {
      struct stat st {};
      for (std::size_t i = part; i < files.size(); i += kCheckProcesses) {
        if (::stat(files[i].c_str(), &st) != 0) ok = false;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Read after every join. A missing file is reported only after the timing.
  const double seconds = seconds_since(start);
  if (!ok) return std::nullopt;
  return seconds;
}

std::optional<ReferenceTimes> curl_then_sha1sum(const test::HttpsFake& server, const ReferenceLists& lists,
                                                const std::filesystem::path& out, int parallel) {
  std::vector<std::string> args = {"curl", "--parallel", "--parallel-max", std::to_string(parallel)};
  // Each entry goes after --connect-to, so curl reaches the mirror's real host names at the fake
  // instead of resolving them.
  for (const auto& entry : server.connect_to_all()) {
    args.push_back("--connect-to");
    args.push_back(entry);
  }
  // --fail turns HTTP errors into a non-zero exit. --create-dirs makes the "<ab>/" folders below
  // `out`.
  const std::vector<std::string> rest = {"--cacert",
                                         lists.ca_bundle.string(),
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
  // Run in `out`, since the lists' paths are relative to it.
  const auto check = checksum_pass(lists, out);
  if (!check) return std::nullopt;
  times.check = *check;
  return times;
}

std::optional<double> floor_fetch(const test::HttpsFake& server, const ReferenceLists& lists,
                                  const std::filesystem::path& work) {
  // h2load connects to the fake's local port while the addresses keep their host names.
  const std::string connect_to = "--connect-to=127.0.0.1:" + std::to_string(server.port());
  std::vector<std::pair<pid_t, std::filesystem::path>> running;
  bool ok = true;
  const auto start = Clock::now();
  for (std::size_t i = 0; i < lists.hosts.size(); ++i) {
    const auto& host = lists.hosts[i];
    const auto report = work / ("h2load-" + std::to_string(i) + ".out");
    // The mirror speaks HTTP/1.1 and answers one request at a time per connection (it drops
    // pipelined ones): the 8 requests in flight per host take 8 connections.
    const auto clients = std::min<std::size_t>(kFloorStreams, host.count);
    // A host with 3 files gets 3 connections, and one with 20 gets 8. Each carries one request at
    // a time.
    const auto pid =
        start_program({"h2load", "--h1", "--clients=" + std::to_string(clients), "--max-concurrent-streams=1",
                       "--requests=" + std::to_string(host.count), "--input-file=" + host.uris.string(), connect_to},
                      report);
    if (pid) running.emplace_back(*pid, report);
    ok = ok && pid.has_value();
  }
  for (const auto& [pid, report] : running) {
    ok = finish(pid) == 0 && ok;
  }
  // Taken after every h2load exits, so it runs until the last host is done.
  const double seconds = seconds_since(start);
  // h2load exits with 0 even when requests fail: its summary line says how many succeeded.
  for (std::size_t i = 0; i < running.size() && ok; ++i) {
    std::ifstream in(running[i].second);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // For a host of 20 files this looks for "20 succeeded, 0 failed, 0 errored".
    ok = text.find(std::to_string(lists.hosts[i].count) + " succeeded, 0 failed, 0 errored") != std::string::npos;
    if (!ok) std::fprintf(stderr, "h2load:\n%s\n", text.c_str());
  }
  if (!ok) return std::nullopt;
  return seconds;
}

}  // namespace kyv::bench
