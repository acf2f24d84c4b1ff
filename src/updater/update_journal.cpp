#include "updater/update_journal.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "common/files.hpp"
#include "downloads/digest.hpp"
#include "error/error_codes.hpp"
#include "manifests/manifest_sources.hpp"
#include "mods/mod_list.hpp"

namespace kyv::updater {
namespace fs = std::filesystem;

namespace {

// Far above the journal of any pack; a bigger file is not one.
constexpr std::size_t kMaxJournalBytes = 4 * 1024 * 1024;

using mods::kDisabledModsFolder;
using mods::kModsFolder;

// One ordinary name: what a journal the launcher wrote has below each of its folders.
bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The folders a run's moves may reach, relative to the game folder: the two mod folders, and the
// run's own rollback point and staging folder. None when the journal names a rollback point or a
// version that is not one plain name in its place.
std::optional<std::array<std::string, 4>> reachable_folders(const UpdateJournal& journal) {
  const std::string rollback_root = std::string(manifests::kLauncherFolder) + "/rollback/";
  if (!journal.rollback_point.starts_with(rollback_root) ||
      !plain_name(std::string_view(journal.rollback_point).substr(rollback_root.size())) ||
      !plain_name(journal.pack_version)) {
    return std::nullopt;
  }
  return std::array<std::string, 4>{
      std::string(kModsFolder), std::string(kDisabledModsFolder), journal.rollback_point + "/mods",
      fmt::format("{}/staging/{}/mods", manifests::kLauncherFolder, journal.pack_version)};
}

// The folder of a move's side when the side is one plain name directly inside one of `folders`.
std::optional<std::string_view> folder_of(std::string_view side, const std::array<std::string, 4>& folders) {
  const auto slash = side.rfind('/');
  if (slash == std::string_view::npos || !plain_name(side.substr(slash + 1))) return std::nullopt;
  const auto folder = side.substr(0, slash);
  if (std::ranges::find(folders, folder) == folders.end()) return std::nullopt;
  return folder;
}

// The first folder on the way to `folder` that is a link. The launcher makes every folder of its
// own as a real one, so a link there leads elsewhere; the two mod folders are the player's, who may
// keep them on another drive, and the launcher follows them everywhere.
std::optional<std::string> linked_folder(const fs::path& game_folder, std::string_view folder) {
  if (folder == kModsFolder || folder == kDisabledModsFolder) return std::nullopt;
  fs::path walked;
  for (const auto& part : fs::path(folder)) {
    walked /= part;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(game_folder / walked, ec))) return walked.generic_string();
  }
  return std::nullopt;
}

LauncherError unsafe(std::string_view what) { return listed_error("UNSAFE_PATH").with_detail_str(what); }

// Only the moves the launcher itself makes: a journal written by anyone else may hold anything.
Result<void> check_moves(const fs::path& game_folder, const UpdateJournal& journal) {
  const auto folders = reachable_folders(journal);
  if (!folders) return fail(unsafe(journal.rollback_point));
  for (const auto& move : journal.moves) {
    for (const auto* side : {&move.from, &move.to}) {
      const auto folder = folder_of(*side, *folders);
      if (!folder) return fail(unsafe(*side));
      if (const auto link = linked_folder(game_folder, *folder)) return fail(unsafe(*link));
    }
  }
  return {};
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
  if (auto checked = check_moves(game_folder, *journal); !checked) return fail(std::move(checked.error()));
  return std::optional<UpdateJournal>(std::move(*journal));
}

}  // namespace kyv::updater
