#include "java/java_detection.hpp"

#include <algorithm>
#include <string>
#include <system_error>

#include "common/utf8.hpp"
#include "downloads/job_group.hpp"
#include "error/error_codes.hpp"
#include "error/launcher_error.hpp"
#include "platform/os.hpp"

namespace kyv::java {
namespace fs = std::filesystem;

namespace {

fs::path bin_java(const fs::path& home) { return home / "bin" / platform::kJavaExecutableName; }

// Two spellings of one path compare equal when they differ only in repeated or trailing
// separators or in "." components after the first; ".." and links are left as written.
std::vector<std::string> path_key(const fs::path& p) {
  std::vector<std::string> key;
  bool first = true;
  for (const auto& part : p) {
    const std::string& s = part.native();
    if (s.empty() || (s == "." && !first)) {
      first = false;
      continue;
    }
    key.push_back(s);
    first = false;
  }
  return key;
}

}  // namespace

JavaSearch JavaSearch::for_this_machine(platform::Environment environment) {
  JavaSearch search;
  search.environment = std::move(environment);
  for (auto folder : platform::kJavaSearchFolders) search.jvm_folders.emplace_back(folder);
  return search;
}

void scan_jvm_folder(const fs::path& folder, std::vector<fs::path>& candidates) {
  struct Entry {
    fs::path path;
    fs::path runtime;  // where the entry's executable really is, to spot aliases
    bool alias;        // the entry itself is a symbolic link
  };
  std::vector<Entry> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    Entry e{it->path(), fs::path(), it->is_symlink(entry_ec)};
    if (entry_ec) continue;
    e.runtime = fs::canonical(bin_java(e.path), entry_ec);
    if (entry_ec) e.runtime.clear();
    entries.push_back(std::move(e));
  }
  for (const auto& e : entries) {
    // A link such as java-1.17.0-openjdk-amd64 -> java-17-openjdk-amd64 is the same runtime under
    // a second name: keep the real folder (or the first of several links) only.
    const bool duplicate = !e.runtime.empty() && std::any_of(entries.begin(), entries.end(), [&](const Entry& other) {
      if (&other == &e || other.runtime != e.runtime) return false;
      if (e.alias != other.alias) return e.alias;
      return &other < &e;
    });
    if (!duplicate) candidates.push_back(bin_java(e.path));
  }
}

std::optional<fs::path> find_runtime_program(const fs::path& folder) {
  // Folders this far below `folder` are looked at: deep enough for a bundle's Contents/Home.
  constexpr std::size_t kMaxDepth = 4;
  std::vector<fs::path> level{folder};
  for (std::size_t depth = 0; depth <= kMaxDepth && !level.empty(); ++depth) {
    std::vector<fs::path> next;
    for (const auto& dir : level) {
      std::error_code ec;
      const auto bin = dir / "bin";
      const auto java = bin / platform::kJavaExecutableName;
      if (fs::symlink_status(bin, ec).type() == fs::file_type::directory &&
          fs::symlink_status(java, ec).type() == fs::file_type::regular) {
        return java;
      }
      std::vector<fs::path> inside;
      fs::directory_iterator it(dir, ec);
      if (ec) continue;
      for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code entry_ec;
        if (it->symlink_status(entry_ec).type() == fs::file_type::directory) inside.push_back(it->path());
      }
      std::sort(inside.begin(), inside.end());
      next.insert(next.end(), std::make_move_iterator(inside.begin()), std::make_move_iterator(inside.end()));
    }
    level = std::move(next);
  }
  return std::nullopt;
}

fs::path configured_program(const fs::path& java_path) {
  std::error_code ec;
  return fs::is_directory(java_path, ec) ? bin_java(java_path) : java_path;
}

std::vector<fs::path> candidate_paths(const std::optional<fs::path>& java_path,
                                      const std::optional<fs::path>& data_folder, const JavaSearch& search) {
  std::vector<fs::path> out;
  std::error_code ec;
  if (java_path) out.push_back(configured_program(*java_path));
  if (data_folder) {
    const auto managed = *data_folder / kRuntimeFolder / kManagedRuntimeFolder;
    if (auto found = find_runtime_program(managed)) out.push_back(*found);
  }
  const auto& vars = search.environment.all();
  // An empty JAVA_HOME still counts as set (it names bin/java in the working folder).
  if (auto home = vars.find("JAVA_HOME"); home != vars.end() && common::is_utf8(home->second)) {
    out.push_back(bin_java(home->second));
  }
  if (auto path = vars.find("PATH"); path != vars.end()) {
    std::string_view rest = path->second;
    for (;;) {
      const auto colon = rest.find(':');
      out.push_back(fs::path(rest.substr(0, colon)) / platform::kJavaExecutableName);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const auto& folder : search.jvm_folders) scan_jvm_folder(folder, out);
  return out;
}

JavaListing list_java(const std::optional<fs::path>& java_path, const std::optional<fs::path>& data_folder,
                      std::uint32_t wanted_major, const JavaSearch& search) {
  std::vector<std::vector<std::string>> seen;
  std::vector<fs::path> runnable;
  for (const auto& candidate : candidate_paths(java_path, data_folder, search)) {
    auto key = path_key(candidate);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(std::move(key));
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) runnable.push_back(candidate);
  }
  // Each probe starts a JVM, a tenth of a second or more: side by side they take about as long
  // as the slowest one.
  std::vector<std::optional<Result<ProbeAnswer>>> answers(runnable.size());
  (void)downloads::run_job_group(runnable.size(), kParallelProbes, [&](std::size_t i) -> Result<void> {
    answers[i] = search.cache ? search.cache->probe(runnable[i], wanted_major, search.environment, search.probe)
                              : probe_java_answer(runnable[i], wanted_major, search.environment, search.probe);
    return {};
  });
  JavaListing listing;
  const auto timeout_code = listed_error("JAVA_PROBE_TIMEOUT").code;
  for (std::size_t i = 0; i < runnable.size(); ++i) {
    auto& answer = *answers[i];
    if (answer) {
      if (answer->failed_run) listing.failed.push_back({runnable[i], *answer->failed_run});
      listing.runtimes.push_back(std::move(answer->java));
    } else if (answer.error().code == timeout_code) {
      // Not listed: nothing is known of it.
      listing.failed.push_back({runnable[i], answer.error().message});
    }
    // A runtime that cannot be started is passed over.
  }
  std::stable_sort(listing.runtimes.begin(), listing.runtimes.end(), [](const auto& a, const auto& b) {
    if (a.compatible != b.compatible) return a.compatible;
    return a.major > b.major;
  });
  return listing;
}

std::vector<models::JavaInstallation> detect_java(const std::optional<fs::path>& java_path,
                                                  const std::optional<fs::path>& data_folder,
                                                  std::uint32_t wanted_major, const JavaSearch& search) {
  return list_java(java_path, data_folder, wanted_major, search).runtimes;
}

}  // namespace kyv::java
