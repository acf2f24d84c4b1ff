#pragma once
// The player's changes to the mod folders: adding a jar of their own, switching a mod between
// "mods" and "disabled-mods", deleting a jar they added. Each checks its request against the
// current mod list first and writes a backup of that list before it changes anything; a refusal
// or failure leaves the mod folders and the backups as they were.
//
// The caller holds the operation lock and the manifest read lock for the whole call and passes its
// own copy of the manifest.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/launcher_error.hpp"
#include "logging/launcher_log.hpp"
#include "manifests/manifest.hpp"
#include "mods/file_cache.hpp"

namespace kyv::mods {

struct ModCommandContext {
  std::filesystem::path game_folder;
  // The pack whose files the folders hold (the installed record where there is one).
  const manifests::ModpackManifest& manifest;
  // UTC time of the backup's name.
  std::function<std::chrono::system_clock::time_point()> now;
  ModFileCache* cache = nullptr;
  // Where a switch allowed inside a cycle of dependencies is noted; none: not noted.
  logging::LauncherLog* log = nullptr;
  // The pack an update will bring, when another: its file names and ids are the pack's too, so a
  // jar the player adds never takes one of them.
  const manifests::ModpackManifest* upcoming = nullptr;
};

// Copies the jar at `path` into "mods" through "<name>.jar.part", read and hashed before the
// rename; answers the new entry (its digest that of the copy).
[[nodiscard]] Result<manifests::ModEntry> add_user_mod(const ModCommandContext& context, std::string_view path);

// Moves the mod's jar to the folder of the wanted state; answers the new mod list.
[[nodiscard]] Result<std::vector<manifests::ModEntry>> set_mod_enabled(const ModCommandContext& context,
                                                                       std::string_view id, bool enabled);

// Removes a jar the player added; answers the new mod list.
[[nodiscard]] Result<std::vector<manifests::ModEntry>> delete_user_mod(const ModCommandContext& context,
                                                                       std::string_view id);

// A backup written: its path, and whether the name was new (two in one millisecond share it).
struct WrittenBackup {
  std::filesystem::path path;
  bool created = true;
};

// Writes the list as "mods-<UTC stamp with milliseconds>.json" into the backups folder (which the
// scan before it created); IO_ERROR "Не удалось создать резервную копию списка модов".
[[nodiscard]] Result<WrittenBackup> backup_mod_list(const std::filesystem::path& game_folder,
                                                    const std::vector<manifests::ModEntry>& list,
                                                    std::chrono::system_clock::time_point now);

// True when the text holds "/" or "\".
[[nodiscard]] bool has_path_separator(std::string_view name);

// The name itself, or INVALID_MOD_NAME when there is none (a name that is not UTF-8).
[[nodiscard]] Result<std::string> invalid_mod_name_error(std::optional<std::string> name);

// The enabled entries of the list, in list order, whose dependencies name the entry's id (ASCII
// case ignored); the entry itself is never its own dependent.
[[nodiscard]] std::vector<const manifests::ModEntry*> enabled_dependents(const std::vector<manifests::ModEntry>& list,
                                                                         const manifests::ModEntry& entry);

// The entry's dependencies, as written, whose first entry in the list (ASCII case ignored) is not
// enabled; ids no entry has, and the entry's own id, are left out.
[[nodiscard]] std::vector<std::string> disabled_dependencies(const manifests::ModEntry& entry,
                                                             const std::vector<manifests::ModEntry>& list);

// Whether `a` and `b` need each other, directly or through other entries of the list: switching
// one of them alone is then the only way to switch both.
[[nodiscard]] bool in_one_cycle(const std::vector<manifests::ModEntry>& list, const manifests::ModEntry& a,
                                const manifests::ModEntry& b);

}  // namespace kyv::mods
