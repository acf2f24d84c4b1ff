#include "updater/update_journal.hpp"

#include <array>

#include "common/files.hpp"
#include "downloads/digest.hpp"
#include "error/error_codes.hpp"
#include "manifests/manifest_sources.hpp"

namespace kyv::updater {
namespace fs = std::filesystem;

namespace {

// Far above the journal of any pack; a bigger file is not one.
constexpr std::size_t kMaxJournalBytes = 4 * 1024 * 1024;

// A move stays inside the mod folders and the launcher's own folder of the game folder, by plain
// names only.
bool inside_game_folder(const std::string& text) {
  constexpr std::array<std::string_view, 3> kRoots = {"mods", "disabled-mods", ".launcher"};
  if (text.empty() || text.front() == '/' || text.find('\0') != std::string::npos) return false;
  const fs::path path(text);
  bool first = true;
  for (const auto& part : path) {
    const auto& name = part.native();
    if (name.empty() || name == "." || name == ".." || name == "/") return false;
    if (first && std::ranges::find(kRoots, name) == kRoots.end()) return false;
    first = false;
  }
  return !first;
}

}  // namespace

fs::path journal_path(const fs::path& game_folder) { return game_folder / manifests::kLauncherFolder / kJournalName; }

std::string record_digest(const manifests::ModpackManifest& record) {
  downloads::HashState state(downloads::HashKind::sha256);
  state.update(manifests::serialize_manifest_pretty(record));
  return std::move(state).finish();
}

Result<void> write_journal(const fs::path& game_folder, const UpdateJournal& journal) {
  const auto text = json::write_pretty(journal);
  if (!text) return fail(LauncherError::from(text.error()));
  if (const auto ec = common::replace_file_durably(journal_path(game_folder), *text)) {
    return fail(error::io_error("сохранить журнал обновления", ec));
  }
  return {};
}

Result<std::optional<UpdateJournal>> read_journal(const fs::path& game_folder) {
  const auto path = journal_path(game_folder);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return std::optional<UpdateJournal>();
  auto text = common::read_text_file(path, {.max_bytes = kMaxJournalBytes, .follow_links = false});
  if (!text) return fail(error::io_error("прочитать журнал обновления", text.error()));
  auto journal = json::read<UpdateJournal>(*text);
  if (!journal) return fail(LauncherError::from(journal.error()));
  for (const auto& move : journal->moves) {
    for (const auto* side : {&move.from, &move.to}) {
      if (!inside_game_folder(*side)) {
        return fail(listed_error("UNSAFE_PATH").with_detail_str(*side));
      }
    }
  }
  return std::optional<UpdateJournal>(std::move(*journal));
}

}  // namespace kyv::updater
