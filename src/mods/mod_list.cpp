/*
 * Builds the mod list from the disk. scan first makes the folders through ensure_mod_dirs, then
 * adds the manifest entries that apply here, with their state read from which folder holds the
 * jar, then the player's jars from "mods" and "disabled-mods" minus names the pack owns, marks
 * shared ids, and sorts for display. scan_unchecked takes the same path with no pack names and
 * turns every jar into a locked row of unknown origin. Folder failures become MOD_FOLDER_UNUSABLE
 * through unusable_folder, which walks the path to name what blocks it.
 */
#include "mods/mod_list.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "common/files.hpp"
#include "common/unique_fd.hpp"
#include "common/utf8.hpp"
#include "error/error_codes.hpp"
#include "manifests/manifest_sources.hpp"
#include "mods/jar_metadata.hpp"
#include "mods/required_mods.hpp"
#include "mods/text.hpp"

namespace kyv::mods {
namespace fs = std::filesystem;
using manifests::ModEntry;

// The error code absorbs failures, so a broken link or an unreadable parent yields false instead
// of throwing.
bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

namespace {

// Why `folder` (a path under the game folder) cannot serve as a folder, as the player can act on
// it: the first part of its path that is a file, or a link to nothing; else the system's refusal.
LauncherError unusable_folder(const fs::path& game_folder, std::string_view folder, std::error_code ec) {
  fs::path at = game_folder;
  fs::path shown;
  std::string what_to_do;
  // A game folder that is itself a file is named first; the loop below then stops at once on its
  // non-empty text.
  if (std::error_code probe; fs::exists(game_folder, probe) && !fs::is_directory(game_folder, probe)) {
    what_to_do = fmt::format(
        "Папка игры «{}» — файл, а не папка. Выберите другую папку игры в настройках или уберите этот файл.",
        game_folder.string());
  }
  // For ".launcher/mod-list-backups" the walk probes game/.launcher, then
  // game/.launcher/mod-list-backups. It stops silently at the first part that is missing or cannot
  // be probed, since nothing there can be blamed.
  for (const auto& part : fs::path(folder)) {
    if (!what_to_do.empty()) break;
    at /= part;
    shown /= part;
    std::error_code probe;
    const auto self = fs::symlink_status(at, probe);
    if (probe || !fs::exists(self)) break;
    // Only a link is followed; a target that does not exist means a link pointing nowhere.
    const auto target = fs::is_symlink(self) ? fs::status(at, probe) : self;
    if (!fs::exists(target)) {
      what_to_do = fmt::format(
          "«{}» в папке игры — ссылка на папку, которой сейчас нет (например, на неподключённом диске). "
          "Подключите диск или удалите ссылку, затем повторите.",
          shown.string());
      break;
    }
    if (!fs::is_directory(target)) {
      what_to_do = fmt::format("«{}» в папке игры — файл, а не папка. Переименуйте или уберите его, затем повторите.",
                               shown.string());
      break;
    }
  }
  // Every existing part was a folder, so what is left to suspect is access.
  if (what_to_do.empty()) {
    what_to_do = fmt::format("Проверьте, что папка «{}» в папке игры доступна для записи, затем повторите.", folder);
  }
  return listed_error("MOD_FOLDER_UNUSABLE")
      .with_detail_str(fmt::format("{}: {}", (game_folder / folder).string(), ec.message()))
      .with_recommendation(what_to_do)
      .with_retryable(true);
}

// Whether a process other than this call has the file open: a write lease is granted only on a
// file nobody else holds. Where leases cannot be taken at all, nobody is known to hold it.
bool open_elsewhere(int fd) {
  // The lease is released at once; it serves only as a test.
  if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    return false;
  }
  // Any other errno, such as a file system without leases, counts as not held.
  return errno == EAGAIN || errno == EBUSY || errno == EACCES || errno == EPERM;
}

// A jar only in "disabled-mods" gives enabled false and installed true; a jar in neither folder
// gives both false.
ModEntry pack_entry(const fs::path& game_folder, const ModEntry& listed) {
  ModEntry entry = listed;
  entry.enabled = is_regular(game_folder / kModsFolder / listed.file_name);
  entry.installed = entry.enabled || is_regular(game_folder / kDisabledModsFolder / listed.file_name);
  entry.compatible = true;
  return entry;
}

// The player's jars of one folder, in the order the system lists them.
Result<void> collect_user_jars(const fs::path& folder, bool enabled, const std::unordered_set<std::string>& pack_names,
                               ModFileCache* cache, std::vector<ModEntry>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // The parent is the game folder and the filename is the single part that unusable_folder walks.
  if (ec) return fail(unusable_folder(folder.parent_path(), folder.filename().string(), ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An increment error ends the walk; it is reported below as IO_ERROR, and `out` keeps the rows
    // already added.
    if (ec) break;
    const fs::path path = it->path();
    std::string name = path.filename().native();
    // Names that are not UTF-8 get no row at all.
    if (!common::is_utf8(name)) continue;
    const std::string lowered = lower_text(name);
    // The comparison ignores case: "Foo.JAR" counts as a jar, and it is skipped when the pack
    // lists "foo.jar".
    if (!lowered.ends_with(".jar") || pack_names.contains(lowered)) continue;

    auto meta = cache != nullptr ? cache->metadata(path) : inspect_jar(path);
    // A jar whose metadata cannot be read still gets a row, described from its name; a size that
    // cannot be read becomes 0.
    JarMetadata description = meta ? std::move(*meta) : fallback_metadata(name);
    std::error_code size_error;
    const auto size = fs::file_size(path, size_error);
    out.push_back(user_entry(std::move(description), std::move(name), std::nullopt, size_error ? 0 : size, enabled));
  }
  if (ec) return fail(error::io_error("просканировать моды", ec));
  return {};
}

// The list in the order of `mod_entry_is_less`, each name lower-cased once rather than at every
// comparison: a folder of thousands of jars is sorted on every snapshot.
std::vector<ModEntry> sorted_for_display(std::vector<ModEntry> list) {
  struct Key {
    bool required;
    std::string name;
    std::size_t index;
  };
  std::vector<Key> keys;
  keys.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) keys.push_back({list[i].required, lower_text(list[i].display_name), i});
  // stable_sort keeps the scan order among equal keys, which matches sorting the entries with
  // mod_entry_is_less.
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.required != b.required) return a.required;
    return a.name < b.name;
  });
  std::vector<ModEntry> out;
  out.reserve(list.size());
  // Each index occurs once, so every entry is moved out exactly once.
  for (const auto& k : keys) out.push_back(std::move(list[k.index]));
  return out;
}

}  // namespace

ModEntry user_entry(JarMetadata meta, std::string file_name, std::optional<std::string> sha256, std::uint64_t size,
                    bool enabled) {
  ModEntry entry;
  entry.id = std::move(meta.id);
  entry.display_name = std::move(meta.display_name);
  entry.version = std::move(meta.version);
  entry.file_name = std::move(file_name);
  entry.sha256 = std::move(sha256);
  entry.file_size = size;
  entry.required = false;
  entry.toggleable = true;
  entry.enabled = enabled;
  entry.default_enabled = true;
  entry.side = manifests::ModSide::client;
  entry.dependencies = std::move(meta.dependencies);
  entry.source = kUserModSource;
  entry.license = std::move(meta.license);
  entry.installed = true;
  entry.compatible = meta.compatible;
  entry.origin = manifests::ModOrigin::player;
  return entry;
}

Result<void> ensure_mod_dirs(const fs::path& game_folder) {
  for (std::string_view folder : {kModsFolder, kDisabledModsFolder}) {
    std::error_code ec;
    fs::create_directories(game_folder / folder, ec);
    if (ec) return fail(unusable_folder(game_folder, folder, ec));
  }
  // The backups go into the launcher's own folder, which is never made or entered through a link
  // in its place: every locked command refuses such a ".launcher", and the snapshot's scan, which
  // runs without that lock, must not fill the place the link leads to.
  const auto linked = [](const std::error_code& ec) { return ec == std::errc::too_many_symbolic_link_levels; };
  const auto unusable = [&](const std::error_code& ec) {
    return fail(unusable_folder(game_folder, kBackupsFolder, ec));
  };
  auto game = common::open_folder(game_folder);
  if (!game) return unusable(game.error());
  auto launcher = common::open_inner_folder(game->get(), std::string(manifests::kLauncherFolder));
  if (!launcher) return linked(launcher.error()) ? Result<void>() : unusable(launcher.error());
  // The filename is "mod-list-backups", opened relative to the ".launcher" handle and not by the
  // full path.
  const auto backups = fs::path(kBackupsFolder).filename().string();
  if (auto made = common::open_inner_folder(launcher->get(), backups); !made && !linked(made.error())) {
    return unusable(made.error());
  }
  return {};
}

// Opening each folder for listing exposes a folder that exists but cannot be read, which
// create_directories reports as success.
Result<void> check_mod_folders(const fs::path& game_folder) {
  if (auto made = ensure_mod_dirs(game_folder); !made) return made;
  for (std::string_view folder : {kModsFolder, kDisabledModsFolder}) {
    std::error_code ec;
    fs::directory_iterator listing(game_folder / folder, ec);
    if (ec) return fail(unusable_folder(game_folder, folder, ec));
  }
  return {};
}

std::vector<fs::path> remove_leftover_copies(const fs::path& game_folder) {
  std::vector<fs::path> removed;
  for (std::string_view folder : {kModsFolder, kDisabledModsFolder}) {
    std::error_code ec;
    // A listing error ends only that folder's walk; the other folder is still cleaned.
    for (fs::directory_iterator it(game_folder / folder, ec), end; !ec && it != end; it.increment(ec)) {
      const auto name = it->path().filename().native();
      // Only a regular file that is not a link is a candidate; a name like "x.JAR.PART" matches.
      if (!lower_text(name).ends_with(".jar.part") || !it->is_regular_file(ec) || it->is_symlink(ec)) continue;
      // O_NOFOLLOW refuses a link that took the file's place after the check above.
      const common::UniqueFd fd(::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
      if (!fd.valid() || open_elsewhere(fd.get())) continue;
      // The recorded path is relative to the game folder, e.g. "mods/x.jar.part".
      if (::unlink(it->path().c_str()) == 0) removed.push_back(fs::path(folder) / name);
    }
  }
  return removed;
}

std::unordered_set<std::string> pack_file_names(const fs::path& game_folder,
                                                const manifests::ModpackManifest& manifest) {
  std::unordered_set<std::string> names;
  // All entries count here, not only those applicable_here keeps, so a server-only jar never shows
  // up as the player's.
  for (const auto& entry : manifest.mods) names.insert(lower_text(entry.file_name));
  // Between a pack release and its update the installed version's jars are still the pack's,
  // renamed ones included.
  if (auto installed = manifests::read_installed_manifest(game_folder); installed && *installed) {
    for (const auto& entry : (*installed)->mods) names.insert(lower_text(entry.file_name));
  }
  return names;
}

bool may_hold_jars(const fs::path& game_folder) {
  for (std::string_view folder : {kModsFolder, kDisabledModsFolder}) {
    std::error_code ec;
    // A missing folder is skipped; a link to nothing still exists here, fails the listing below,
    // and so answers true.
    if (!fs::exists(fs::symlink_status(game_folder / folder, ec))) continue;
    fs::directory_iterator it(game_folder / folder, ec);
    if (ec) return true;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return true;
      if (lower_text(it->path().filename().native()).ends_with(".jar")) return true;
    }
    if (ec) return true;
  }
  return false;
}

Result<std::vector<ModEntry>> scan_unchecked(const fs::path& game_folder, ModFileCache* cache) {
  if (auto made = ensure_mod_dirs(game_folder); !made) return fail(std::move(made.error()));
  std::vector<ModEntry> list;
  // With no pack names, every jar in the folders becomes a row.
  const std::unordered_set<std::string> none;
  if (auto r = collect_user_jars(game_folder / kModsFolder, true, none, cache, list); !r) return fail(r.error());
  if (auto r = collect_user_jars(game_folder / kDisabledModsFolder, false, none, cache, list); !r) {
    return fail(r.error());
  }
  // These overwrite the player defaults that user_entry set, so no row can be switched or deleted.
  for (auto& entry : list) {
    entry.origin = manifests::ModOrigin::unknown;
    entry.toggleable = false;
    entry.source = kUncheckedSource;
  }
  mark_duplicates(list);
  return sorted_for_display(std::move(list));
}

Result<std::vector<ModEntry>> scan(const fs::path& game_folder, const manifests::ModpackManifest& manifest,
                                   ModFileCache* cache) {
  if (auto made = ensure_mod_dirs(game_folder); !made) return fail(std::move(made.error()));

  const auto pack_names = pack_file_names(game_folder, manifest);

  std::vector<ModEntry> list;
  for (const auto& entry : manifest.mods) {
    // Only the pack rows pass through applicable_here; the player's jars are not filtered this
    // way.
    if (applicable_here(entry)) list.push_back(pack_entry(game_folder, entry));
  }
  // Jars named by the pack or by the installed record are left out, so a pack jar is never listed
  // twice.
  if (auto r = collect_user_jars(game_folder / kModsFolder, true, pack_names, cache, list); !r) return fail(r.error());
  if (auto r = collect_user_jars(game_folder / kDisabledModsFolder, false, pack_names, cache, list); !r) {
    return fail(r.error());
  }

  // Marking runs over pack and player rows together, so a player jar that repeats a pack id flags
  // both.
  mark_duplicates(list);
  return sorted_for_display(std::move(list));
}

void mark_duplicates(std::vector<ModEntry>& list) {
  std::vector<std::string> ids;
  ids.reserve(list.size());
  std::unordered_map<std::string, std::size_t> counts;
  // emplace_back returns the lowered id it stored, which then serves as the key: "JEI" and "jei"
  // both land on "jei" with a count of 2.
  for (const auto& entry : list) ++counts[ids.emplace_back(lower_text(entry.id))];
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The duplicate text replaces any conflict the entry already had; entries counted once keep
    // theirs.
    if (counts[ids[i]] >= 2) list[i].conflict = std::string(kDuplicateIdConflict);
  }
}

bool mod_entry_is_less(const ModEntry& a, const ModEntry& b) {
  // Same order as sorted_for_display, but it lowers both names on every comparison.
  if (a.required != b.required) return a.required;
  // std::string compares char_traits<char>, which orders bytes as unsigned: code-point order.
  return lower_text(a.display_name) < lower_text(b.display_name);
}

}  // namespace kyv::mods
