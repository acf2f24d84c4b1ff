#include "minecraft/earlier_install.hpp"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <future>
#include <utility>

#include "common/files.hpp"
#include "common/unique_fd.hpp"
#include "downloads/job_group.hpp"
#include "minecraft/asset_install.hpp"
#include "minecraft/library_install.hpp"
#include "minecraft/vanilla_install.hpp"
#include "security/host_lists.hpp"
#include "security/https_url.hpp"

namespace kyv::minecraft {
namespace fs = std::filesystem;

namespace {

// A file left in the game folder is not yet checked: anything larger than any published metadata
// or index is not worth reading for a guess.
constexpr std::size_t kMaxGuessBytes = 64 * 1024 * 1024;

// The file read whole while it stays one file, with the identity it had.
std::optional<std::pair<std::string, platform::FileIdentity>> read_steady(const fs::path& file) {
  const auto before = platform::file_identity(file);
  if (!before) return std::nullopt;
  auto text = common::read_text_file(file, {.max_bytes = kMaxGuessBytes});
  if (!text || platform::file_identity(file) != before) return std::nullopt;
  return std::make_pair(std::move(*text), *before);
}

// What the asset objects folder holds: the files of each of its two-letter folders by name, with
// their sizes and whether the record of verified files holds their very content, unchanged since,
// as the digest their name gives. Taken while the index is parsed, so the objects' checks after
// it are look-ups alone: the stat calls and record look-ups of tens of thousands of files no
// longer wait for the parse. While the record is still being read, a folder's files are looked
// at and kept for their look-ups once it is read, so the stat calls do not wait for it either.
class ObjectsSurvey {
 public:
  static ObjectsSurvey take(const fs::path& objects_folder, downloads::DigestCache& digests, std::size_t parallel) {
    ObjectsSurvey survey;
    const common::UniqueFd root(::open(objects_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) return survey;
    for_each_name(::dup(root.get()), [&](const char* name) {
      if (std::strlen(name) == 2) survey.folders_.push_back(Folder{{name[0], name[1]}, {}, {}});
    });
    const auto path_of = [&objects_folder](const Folder& folder) {
      // The path the object's job names: the objects folder, "/", the two letters, "/", the hash.
      return (objects_folder / std::string_view(folder.name.data(), 2)).native() + "/";
    };
    (void)downloads::run_job_group(survey.folders_.size(), parallel, [&](std::size_t i) -> Result<void> {
      Folder& folder = survey.folders_[i];
      const char name[] = {folder.name[0], folder.name[1], '\0'};
      const int fd = ::openat(root.get(), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return {};
      std::string path = path_of(folder);
      const std::size_t prefix = path.size();
      const bool now = digests.ready();
      for_each_name(fd, [&](const char* file) {
        if (std::strlen(file) != kHashLength) return;
        // A file that is gone or is no file counts as not there, as a stat of its path would.
        const auto identity = platform::file_identity_at(fd, file);
        if (!identity) return;
        Entry entry{{}, identity->size, false};
        std::memcpy(entry.name.data(), file, kHashLength);
        if (now) {
          path.resize(prefix);
          path.append(file);
          entry.recorded = on_record_as_named(digests, path, *identity, entry.name);
        } else {
          folder.waiting.push_back(*identity);
        }
        folder.entries.push_back(entry);
      });
      return {};
    });
    // The folders looked at while the record was read are looked up now that it is.
    (void)downloads::run_job_group(survey.folders_.size(), parallel, [&](std::size_t i) -> Result<void> {
      Folder& folder = survey.folders_[i];
      if (!folder.waiting.empty()) {
        std::string path = path_of(folder);
        const std::size_t prefix = path.size();
        for (std::size_t k = 0; k < folder.entries.size(); ++k) {
          Entry& entry = folder.entries[k];
          path.resize(prefix);
          path.append(entry.name.data(), kHashLength);
          entry.recorded = on_record_as_named(digests, path, folder.waiting[k], entry.name);
        }
        folder.waiting = {};
      }
      std::ranges::sort(folder.entries, {}, &Entry::name);
      return {};
    });
    std::ranges::sort(survey.folders_, {}, &Folder::name);
    return survey;
  }
  // The object with this hash was seen in place with this size and its content on record.
  [[nodiscard]] bool on_record(std::string_view hash, std::uint64_t size) const {
    if (hash.size() != kHashLength) return false;
    const std::array<char, 2> folder_name{hash[0], hash[1]};
    const auto folder = std::ranges::lower_bound(folders_, folder_name, {}, &Folder::name);
    if (folder == folders_.end() || folder->name != folder_name) return false;
    std::array<char, kHashLength> name{};
    std::memcpy(name.data(), hash.data(), kHashLength);
    const auto entry = std::ranges::lower_bound(folder->entries, name, {}, &Entry::name);
    return entry != folder->entries.end() && entry->name == name && entry->recorded && entry->size == size;
  }

 private:
  static constexpr std::size_t kHashLength = 40;
  struct Entry {
    std::array<char, kHashLength> name;
    std::uint64_t size;
    bool recorded;
  };
  struct Folder {
    std::array<char, 2> name;
    std::vector<Entry> entries;
    // While the record was still being read: each entry's identity, for its look-up once it is.
    std::vector<platform::FileIdentity> waiting;
  };

  // The record holds the file as it is now with the digest its name gives.
  static bool on_record_as_named(downloads::DigestCache& digests, std::string_view path,
                                 const platform::FileIdentity& identity, const std::array<char, kHashLength>& name) {
    return digests.holds(path, identity, downloads::HashKind::sha1, std::string_view(name.data(), kHashLength));
  }

  // Calls `take` with each name in the folder open as `fd`, which it closes.
  template <class Take>
  static void for_each_name(int fd, Take take) {
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
      return;
    }
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') take(entry->d_name);
    }
    ::closedir(dir);
  }

  std::vector<Folder> folders_;
};

// On record: the size and the recorded digest of the file as it is now are the job's. The caller
// checks the job's address too, while the version list is still on its way: the installation
// credits a found file without checking it again.
bool on_record(const DownloadJob& job, downloads::DigestCache& digests) {
  const auto seen = platform::file_identity(job.destination);
  if (!seen || !job.size || seen->size != *job.size) return false;
  return digests.holds(job.destination.native(), *seen, downloads::HashKind::sha1, job.sha1);
}

bool address_allowed(const DownloadJob& job) {
  return security::validate_https(job.url, security::MOJANG_HOSTS).has_value();
}

}  // namespace

template <class T>
std::optional<T> EarlierInstall::take(std::optional<Parsed<T>>& parsed, const fs::path& file) {
  if (!parsed || parsed->file != file || platform::file_identity(file) != parsed->identity) return std::nullopt;
  auto value = std::move(parsed->value);
  parsed.reset();
  return value;
}

std::optional<MinecraftVersion> EarlierInstall::take_version(const fs::path& file) { return take(version_, file); }

std::optional<EarlierInstall::AssetPlan> EarlierInstall::take_asset_plan(const fs::path& file) {
  return take(assets_, file);
}

bool EarlierInstall::in_place(const DownloadJob& job) const {
  const auto it = found_.find(job.destination.native());
  return it != found_.end() && jobs_[it->second] == job;
}

EarlierInstall EarlierInstall::look(const fs::path& game_folder, const config::AppConfig& config,
                                    downloads::DigestCache& digests, std::size_t parallel) {
  EarlierInstall earlier;
  // The metadata's place when the version list names the configured version (its id is that name).
  const fs::path version_folder = game_folder / "versions" / config.minecraft_version;
  const fs::path version_file = version_folder / (config.minecraft_version + ".json");
  auto version_text = read_steady(version_file);
  if (!version_text) return earlier;
  // With nothing to look up (no record yet), nothing is looked at: the installation checks each
  // file the usual way.
  const bool look_up = !digests.knows_nothing();
  // The record of verified files is read meanwhile, and the objects folder surveyed.
  auto loading = std::async(std::launch::async, [&digests] { digests.preload(); });
  const auto objects_folder = game_folder / "assets" / "objects";
  auto surveying = std::async(std::launch::async, [&objects_folder, &digests, parallel, look_up] {
    return look_up ? ObjectsSurvey::take(objects_folder, digests, parallel) : ObjectsSurvey();
  });
  auto version = parse_minecraft_version(version_text->first);
  if (!version) return earlier;

  auto& jobs = earlier.jobs_;
  if (auto client = client_download_job(*version, version_folder)) jobs.push_back(std::move(*client));
  if (auto logging = logging_download_job(*version, game_folder); logging && *logging) {
    jobs.push_back(std::move(**logging));
  }
  if (auto libraries = plan_library_downloads(*version, game_folder / "libraries")) {
    jobs.insert(jobs.end(), std::make_move_iterator(libraries->begin()), std::make_move_iterator(libraries->end()));
  }
  if (auto index_job = asset_index_download_job(*version, game_folder)) {
    if (auto index_text = read_steady(index_job->destination)) {
      if (auto files = read_asset_files(index_text->first)) {
        earlier.assets_ =
            Parsed<AssetPlan>{index_job->destination, index_text->second, AssetPlan{std::move(*files), {}}};
      }
    }
    jobs.push_back(std::move(*index_job));
  }
  earlier.version_ = Parsed<MinecraftVersion>{version_file, version_text->second, std::move(*version)};

  loading.get();
  const auto survey = surveying.get();
  // The named files, then the asset objects, all in one group of workers.
  AssetPlan* plan = earlier.assets_ ? &earlier.assets_->value : nullptr;
  const std::size_t objects = plan != nullptr ? plan->files.size() : 0;
  if (plan != nullptr) plan->found.assign(objects, 0);
  std::vector<char> found(jobs.size(), 0);
  const std::string_view base = config.endpoints.mojang_resources_base;
  // Every object's address is the resources base followed by hex digits of its hash, so all of
  // them name the host the first one names: the address is checked once, for the first.
  const bool objects_hosted = objects > 0 && address_allowed(plan->files.job(0, base, objects_folder));
  (void)downloads::run_job_group(look_up ? jobs.size() + objects : 0, parallel, [&](std::size_t i) -> Result<void> {
    if (i < jobs.size()) {
      found[i] = on_record(jobs[i], digests) && address_allowed(jobs[i]) ? 1 : 0;
    } else if (objects_hosted) {
      const std::size_t object = i - jobs.size();
      std::array<char, 40> hash{};
      plan->found[object] = survey.on_record(plan->files.hash(object, hash), plan->files.size_of(object)) ? 1 : 0;
    }
    return {};
  });
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (found[i] != 0) earlier.found_.emplace(jobs[i].destination.native(), i);
  }
  return earlier;
}

}  // namespace kyv::minecraft
