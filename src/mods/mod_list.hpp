#pragma once
// The mod list the player sees: the pack mods that concern this machine with their state in the
// game folder, then the player's own jars from "mods" (enabled) and "disabled-mods" (disabled),
// duplicate ids marked, in display order. Built afresh from the disk on every call.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "error/launcher_error.hpp"
#include "manifests/manifest.hpp"
#include "mods/file_cache.hpp"
#include "mods/jar_metadata.hpp"

namespace kyv::mods {

inline constexpr std::string_view kModsFolder = "mods";
inline constexpr std::string_view kDisabledModsFolder = "disabled-mods";

// Whether path names a regular file (following links); an error counts as no.
[[nodiscard]] bool is_regular(const std::filesystem::path& path);
// Under the game folder's ".launcher" folder.
inline constexpr std::string_view kBackupsFolder = ".launcher/mod-list-backups";
// The source text shown for every jar the player brought. Which rows those are is told by
// ModEntry::origin, never by this text, which a pack's manifest may give too.
inline constexpr std::string_view kUserModSource = "Пользовательский файл";
inline constexpr std::string_view kDuplicateIdConflict = "Обнаружен дубликат mod id";
// The source text shown for a jar while the installed pack is unknown.
inline constexpr std::string_view kUncheckedSource = "Сборка не проверена";

// Creates "mods", "disabled-mods" and ".launcher/mod-list-backups" (with missing parents); the
// backups folder only inside a real ".launcher", never through a link in its place (nothing is
// made then). MOD_FOLDER_UNUSABLE when one cannot be made: its recommendation names what stands
// in the way (a file, or a link to a folder that is not there, such as one on a drive not plugged
// in) and what to do.
[[nodiscard]] Result<void> ensure_mod_dirs(const std::filesystem::path& game_folder);

// The mod folders as the mod list needs them: made when missing, and "mods" and "disabled-mods"
// open for listing. The error is the one that keeps scan from listing them (MOD_FOLDER_UNUSABLE).
[[nodiscard]] Result<void> check_mod_folders(const std::filesystem::path& game_folder);

// Removes from "mods" and "disabled-mods" what a copy of the launcher's own left when it was cut
// off (a kill, a power cut): a regular file "<name>.jar.part", from adding a jar or from a move
// onto another drive. A file some process still has open (a browser saving a jar straight into the
// folder under the same kind of name) is left. Answers the files removed, relative to the game
// folder. Only for a caller that holds the operation lock and the game folder's lock, so that no
// copy of any launcher is under way there.
[[nodiscard]] std::vector<std::filesystem::path> remove_leftover_copies(const std::filesystem::path& game_folder);

// The lower-cased file names that belong to the pack: every name of `manifest` (server-only and
// excluded entries too) and of the installed record, whose jars stay until the update replaces
// them. A record that cannot be read adds nothing.
[[nodiscard]] std::unordered_set<std::string> pack_file_names(const std::filesystem::path& game_folder,
                                                              const manifests::ModpackManifest& manifest);

// Whether "mods" or "disabled-mods" holds a jar (a name ending in ".jar" in any case), or cannot be
// listed and so may: what tells a game folder a pack was installed into from one nothing was.
[[nodiscard]] bool may_hold_jars(const std::filesystem::path& game_folder);

// The jars of both mod folders while the installed pack is unknown (its record damaged or missing
// beside installed files, the server's manifest not read): rows of unknown origin, neither
// switchable nor deletable, since which of them are the pack's cannot be told. Errors as scan's.
[[nodiscard]] Result<std::vector<manifests::ModEntry>> scan_unchecked(const std::filesystem::path& game_folder,
                                                                      ModFileCache* cache = nullptr);

// The mod list. Only the folders are created; nothing else on disk changes. A jar that cannot be
// read is listed with the description made from its file name. With a cache, a jar's metadata is
// reused while the file is unchanged.
[[nodiscard]] Result<std::vector<manifests::ModEntry>> scan(const std::filesystem::path& game_folder,
                                                            const manifests::ModpackManifest& manifest,
                                                            ModFileCache* cache = nullptr);

// The row of a jar the player brought (origin player), described by `meta`; `sha256` is known only
// when the launcher copied the jar itself.
[[nodiscard]] manifests::ModEntry user_entry(JarMetadata meta, std::string file_name, std::optional<std::string> sha256,
                                             std::uint64_t size, bool enabled);

// Every entry whose lower-cased id occurs twice or more gets the duplicate conflict text.
void mark_duplicates(std::vector<manifests::ModEntry>& list);

// Display order: required first, then by lower-cased display name (byte order).
[[nodiscard]] bool mod_entry_is_less(const manifests::ModEntry& a, const manifests::ModEntry& b);

}  // namespace kyv::mods
