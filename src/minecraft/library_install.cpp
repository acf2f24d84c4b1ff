/*
 * Turns the libraries of a version's metadata into download jobs for this machine and runs them.
 * plan_library_downloads filters libraries by their rules, takes each one's jar and, through
 * native_classifier and substitute_native_arch, its native jar for this OS, and feeds both to
 * JobList, which refuses unsafe relative paths and drops repeated destinations. install_libraries
 * plans, announces the libraries' sub-stage with their total size, then runs the jobs with the
 * target's parallelism, digest cache and earlier-install record.
 */
#include "minecraft/library_install.hpp"

#include <set>

#include "error/error_codes.hpp"
#include "minecraft/rules.hpp"
#include "platform/os.hpp"
#include "security/relative_path.hpp"

namespace kyv::minecraft {
namespace fs = std::filesystem;

namespace {

LauncherError missing_library_path(const Library& library) {
  return listed_error("MISSING_LIBRARY_PATH").with_detail_str(library.name);
}

LauncherError missing_native_path(const Library& library) {
  return listed_error("MISSING_NATIVE_PATH").with_detail_str(library.name);
}

// Jobs with one destination each: two jobs writing one file would share its partial file.
class JobList {
 public:
  // Only a reference to the folder is kept, so the folder must outlive the list; here it is the
  // caller's libraries_folder.
  explicit JobList(const fs::path& folder) : folder_(folder) {}

  Result<void> add(const DownloadArtifact& artifact, const std::string& path) {
    // The first unsafe path fails the whole plan, so nothing is fetched for any library.
    auto relative = security::safe_relative_path(path);
    if (!relative) return fail(std::move(relative.error()));
    fs::path destination = folder_ / *relative;
    // Destinations are compared in normal form, so "a/./b.jar" and "a/b.jar" count as one; the
    // later job is dropped without error, keeping the first job's URL and digest.
    if (!destinations_.insert(destination.lexically_normal()).second) return {};
    jobs_.push_back(DownloadJob{artifact.url, artifact.sha1, artifact.size, std::move(destination)});
    return {};
  }

  std::vector<DownloadJob> take() && { return std::move(jobs_); }

 private:
  const fs::path& folder_;
  std::set<fs::path> destinations_;
  std::vector<DownloadJob> jobs_;
};

}  // namespace

// Each loop appends the text before the next "${arch}" and then the arch; at npos, substr appends
// the rest and returns. With kNativesArch "64", "natives-windows-${arch}" becomes
// "natives-windows-64"; a key without the placeholder comes back unchanged.
std::string substitute_native_arch(std::string_view key) {
  constexpr std::string_view placeholder = "${arch}";
  std::string out;
  for (;;) {
    const auto at = key.find(placeholder);
    out.append(key.substr(0, at));
    if (at == std::string_view::npos) return out;
    out.append(platform::kNativesArch);
    key.remove_prefix(at + placeholder.size());
  }
}

const DownloadArtifact* native_classifier(const Library& library) {
  if (!library.downloads) return nullptr;
  // `natives` maps an OS name to the classifier key whose download holds that OS's native jar.
  const auto key = library.natives.find(std::string(platform::kRulesOsName));
  if (key == library.natives.end()) return nullptr;
  const auto& classifiers = library.downloads->classifiers;
  const auto found = classifiers.find(substitute_native_arch(key->second));
  return found == classifiers.end() ? nullptr : &found->second;
}

Result<std::vector<DownloadJob>> plan_library_downloads(const MinecraftVersion& version,
                                                        const fs::path& libraries_folder) {
  JobList jobs(libraries_folder);
  for (const auto& library : version.libraries) {
    // A library without downloads has nothing to fetch, its natives included.
    if (!rules_allow(library.rules) || !library.downloads) continue;
    if (const auto& artifact = library.downloads->artifact) {
      // A jar without a path fails the plan rather than being skipped, so an install never
      // silently lacks a library.
      if (!artifact->path) return fail(missing_library_path(library));
      if (auto added = jobs.add(*artifact, *artifact->path); !added) return fail(std::move(added.error()));
    }
    if (const auto* native = native_classifier(library)) {
      if (!native->path) return fail(missing_native_path(library));
      if (auto added = jobs.add(*native, *native->path); !added) return fail(std::move(added.error()));
    }
  }
  return std::move(jobs).take();
}

Result<void> install_libraries(const downloads::Downloader& downloader, const MinecraftVersion& version,
                               const InstallTarget& target, models::OperationContext& context,
                               EarlierInstall* earlier) {
  auto jobs = plan_library_downloads(version, target.game_folder / "libraries");
  if (!jobs) return fail(std::move(jobs.error()));
  // The total is announced before any download starts, so progress has its full byte count from
  // the first byte.
  context.set_sub_stage(kStageLibraries, total_size(*jobs));
  return run_download_jobs(downloader, *jobs, downloads::download_parallelism(target.parallel_downloads),
                           context.cancel_check(), context.progress(), {target.digests, earlier});
}

}  // namespace kyv::minecraft
