#pragma once
// The journal of an update's guarded phase: every file move the phase is about to make, written
// durably beside the installed record before the first of them. A run cut off in the middle (a
// kill, a power cut, a restore that failed) leaves it behind, and the next update, repair or
// launch check finishes or undoes that run from it before looking at the mod folders.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error/launcher_error.hpp"
#include "json/json.hpp"
#include "manifests/manifest.hpp"

namespace kyv::updater {

inline constexpr std::string_view kJournalName = "update-journal.json";

// One rename, both paths relative to the game folder in "/" form.
struct JournalMove {
  std::string from;
  std::string to;
  friend bool operator==(const JournalMove&, const JournalMove&) = default;
};
inline auto describe(json::tag<JournalMove>) {
  using namespace json;
  return record<JournalMove>("JournalMove", required("from", &JournalMove::from), required("to", &JournalMove::to));
}

struct UpdateJournal {
  std::string pack_version;
  // Where this run saves the files it takes out, relative to the game folder.
  std::string rollback_point;
  // The digest of the record the run writes as its last step: that record in place means the run
  // got to its end.
  std::string record_sha256;
  std::vector<JournalMove> moves;
  friend bool operator==(const UpdateJournal&, const UpdateJournal&) = default;
};
inline auto describe(json::tag<UpdateJournal>) {
  using namespace json;
  return record<UpdateJournal>("UpdateJournal", required("packVersion", &UpdateJournal::pack_version),
                               required("rollbackPoint", &UpdateJournal::rollback_point),
                               required("recordSha256", &UpdateJournal::record_sha256),
                               required("moves", &UpdateJournal::moves));
}

[[nodiscard]] std::filesystem::path journal_path(const std::filesystem::path& game_folder);

// The digest the journal keeps of an installed record.
[[nodiscard]] std::string record_digest(const manifests::ModpackManifest& record);

// Writes the journal durably (the file and its folder reach the disk before this returns).
[[nodiscard]] Result<void> write_journal(const std::filesystem::path& game_folder, const UpdateJournal& journal);

// None when there is no journal. A journal that does not read is INVALID_JSON (or IO_ERROR); one
// with a move the launcher never makes is UNSAFE_PATH: each side must be one plain name directly
// inside "mods" or "disabled-mods", or inside the "mods" folder of the run's own rollback point
// (".launcher/rollback/<one name>") or staging folder (".launcher/staging/<packVersion>"), and no
// folder of ".launcher" on the way may be a link.
[[nodiscard]] Result<std::optional<UpdateJournal>> read_journal(const std::filesystem::path& game_folder);

}  // namespace kyv::updater
