#include "updater/modpack_update.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <date/date.h>
#include <fmt/format.h>

#include "common/ascii.hpp"
#include "common/files.hpp"
#include "common/utf8.hpp"
#include "downloads/download_errors.hpp"
#include "downloads/download_file.hpp"
#include "downloads/job_group.hpp"
#include "error/error_codes.hpp"
#include "manifests/manifest_sources.hpp"
#include "manifests/validate.hpp"
#include "mods/required_mods.hpp"
#include "mods/text.hpp"
#include "security/host_lists.hpp"
#include "updater/update_journal.hpp"

namespace kyv::updater {
namespace fs = std::filesystem;
using manifests::ModEntry;
using manifests::ModpackManifest;

namespace {

// Saved names in a rollback point tell where a file came from.
constexpr std::string_view kDisabledSuffix = ".disabled";
constexpr std::string_view kPreexistingSuffix = ".preexisting";
// The move of a file that stood where a new pack file goes: the player's own, or a pack file the
// installed record does not know.
constexpr std::string_view kSetAsideStep = "сохранить заменяемый мод";

struct Folders {
  fs::path game;
  fs::path mods;
  fs::path disabled;
  fs::path staging;
  fs::path staging_mods;
};

Folders folders_of(const fs::path& game, const ModpackManifest& target) {
  const auto staging = game / ".launcher" / "staging" / target.pack_version;
  return {game, game / "mods", game / "disabled-mods", staging, staging / "mods"};
}

// A path whose state cannot be read counts as absent; links are followed.
bool exists_followed(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Anything at all at the path, a dangling link included.
bool occupied(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

using mods::applicable_here;
using mods::file_matches_entry;
using mods::lower_text;

// Whether `folder` finds a name in another letter case (FAT and exFAT drives do: a game folder on
// a USB stick or a shared partition): an entry of it answers to its name with the case of its
// letters swapped, and no entry bears that swapped name. An empty folder, or one whose names hold
// no letter, tells nothing and counts as not folding.
bool folds_case(const fs::path& folder) {
  std::error_code ec;
  std::set<std::string> names;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.insert(it->path().filename().native());
  }
  for (const auto& name : names) {
    std::string swapped = name;
    for (auto& c : swapped) {
      if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
      } else if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
      }
    }
    if (swapped == name) continue;
    return !names.contains(swapped) && fs::exists(fs::symlink_status(folder / swapped, ec));
  }
  return false;
}

// The name under which something stands at `path` in its folder: its own, or on a drive that
// folds case the one that differs from it only by case. None when nothing stands there.
std::optional<std::string> standing_name(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return std::nullopt;
  const std::string wanted = path.filename().native();
  std::optional<std::string> folded;
  for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (name == wanted) return name;
    if (!folded && lower_text(name) == lower_text(wanted)) folded = name;
  }
  return folded.value_or(wanted);
}

// Ids match ignoring ASCII case.
bool same_id(std::string_view a, std::string_view b) { return mods::equals_ascii_ignoring_case(a, b); }

struct Plan {
  std::vector<ModEntry> downloads;
  std::set<std::string> download_names;
  std::set<std::string> new_names;
  std::set<std::string> disabled_ids;
  std::optional<ModpackManifest> old;
};

Result<void> prepare_staging(const Folders& f) {
  std::error_code ec;
  if (exists_followed(f.staging)) {
    fs::remove_all(f.staging, ec);
    if (ec) return fail(error::io_error("очистить staging обновления", ec));
  }
  fs::create_directories(f.staging_mods, ec);
  if (ec) return fail(error::io_error("создать staging обновления", ec));
  return {};
}

// Applicable entries whose file is not already in place, in manifest order. Up to `parallel` files
// are read at once; files unchanged since an earlier check are not read again.
std::vector<ModEntry> entries_to_fetch(const Folders& f, const ModpackManifest& target, downloads::DigestCache* digests,
                                       std::size_t parallel) {
  std::vector<const ModEntry*> applicable;
  for (const auto& entry : target.mods) {
    if (applicable_here(entry)) applicable.push_back(&entry);
  }
  // Filled by index, so the plan keeps the manifest's order whatever order the readings end in.
  std::vector<char> in_place(applicable.size(), 0);
  (void)downloads::run_job_group(applicable.size(), parallel, [&](std::size_t i) -> Result<void> {
    const auto& entry = *applicable[i];
    in_place[i] =
        static_cast<char>(file_matches_entry(f.mods / entry.file_name, entry, digests) ||
                          (entry.toggleable && file_matches_entry(f.disabled / entry.file_name, entry, digests)));
    return {};
  });
  std::vector<ModEntry> out;
  for (std::size_t i = 0; i < applicable.size(); ++i) {
    if (in_place[i] == 0) out.push_back(*applicable[i]);
  }
  return out;
}

const ModEntry* first_toggleable_with_id(const ModpackManifest& target, std::string_view id) {
  for (const auto& entry : target.mods) {
    if (applicable_here(entry) && entry.toggleable && same_id(entry.id, id)) return &entry;
  }
  return nullptr;
}

// Toggleable mods the player keeps switched off, also when their file name changes with the new
// version.
std::set<std::string> disabled_ids_of(const Folders& f, const ModpackManifest& target,
                                      const std::optional<ModpackManifest>& old) {
  std::set<std::string> out;
  for (const auto& entry : target.mods) {
    if (applicable_here(entry) && entry.toggleable && is_file(f.disabled / entry.file_name)) {
      out.insert(lower_text(entry.id));
    }
  }
  if (!old) return out;
  for (const auto& entry : old->mods) {
    if (!applicable_here(entry)) continue;
    if (first_toggleable_with_id(target, entry.id) != nullptr && is_file(f.disabled / entry.file_name)) {
      out.insert(lower_text(entry.id));
    }
  }
  return out;
}

bool old_has_id(const Plan& plan, std::string_view id) {
  if (!plan.old) return false;
  return std::ranges::any_of(plan.old->mods, [id](const ModEntry& e) { return same_id(e.id, id); });
}

bool goes_disabled(const Plan& plan, const ModEntry& entry) {
  if (!entry.toggleable) return false;
  return plan.disabled_ids.contains(lower_text(entry.id)) || (!old_has_id(plan, entry.id) && !entry.default_enabled);
}

// A file the installed record does not name is not the pack's: it is one the player put there. The
// record names a file only under its very name ("own.jar" and "OWN.jar" are two files here), and
// only when it was installed on this machine: a file the pack lists for the server alone never was.
// In "disabled-mods" only a mod the player can switch off is the pack's. Without a record to tell
// (a first install, or one missing or damaged), a file under the name of the pack file going there
// stands in the pack's place: it is saved in the rollback point and replaced, since refusing it
// would stop every repair and update until the player found and moved it by hand.
bool pack_file_name(const Plan& plan, std::string_view file_name, bool in_disabled) {
  if (!plan.old) return true;
  return std::ranges::any_of(plan.old->mods, [&](const ModEntry& e) {
    return e.side != manifests::ModSide::server && (e.toggleable || !in_disabled) && e.file_name == file_name;
  });
}

// The player's own jars are never moved aside to make room for a pack file: such a clash stops the
// update before anything is fetched or changed.
Result<void> check_own_files(const Folders& f, const Plan& plan) {
  for (const auto& entry : plan.downloads) {
    const bool disabled = goes_disabled(plan, entry);
    const auto target = (disabled ? f.disabled : f.mods) / entry.file_name;
    // On a drive that folds case the file standing there may bear the record's name in another
    // case (a release that changed only the case of a jar's name): that file is the pack's.
    const auto standing = standing_name(target);
    if (standing && !pack_file_name(plan, *standing, disabled)) {
      return fail(listed_error("MOD_FILE_CONFLICT")
                      .with_detail_bytes(target)
                      .with_recommendation(
                          "Файл с этим именем добавлен не сборкой. Переименуйте или перенесите его из папки модов "
                          "и повторите обновление."));
    }
  }
  return {};
}

Result<Plan> make_plan(const Folders& f, const ModpackManifest& target, downloads::DigestCache* digests,
                       std::size_t parallel, models::OperationContext& context) {
  Plan plan;
  plan.downloads = entries_to_fetch(f, target, digests, parallel);
  context.set_total_bytes(std::accumulate(plan.downloads.begin(), plan.downloads.end(), std::uint64_t{0},
                                          [](std::uint64_t sum, const ModEntry& e) { return sum + e.file_size; }));
  for (const auto& entry : plan.downloads) plan.download_names.insert(lower_text(entry.file_name));
  for (const auto& entry : target.mods) {
    if (applicable_here(entry)) plan.new_names.insert(lower_text(entry.file_name));
  }
  // A record that cannot be used (damaged, or of another game or loader version than the target,
  // which was checked against this launcher's) counts as none: this update writes the new one.
  auto old = manifests::read_installed_record(
      f.game, {.minecraft_version = target.minecraft_version, .loader_version = target.loader_version});
  if (old.damage) context.log_warn(manifests::damaged_record_line(*old.damage));
  plan.old = std::move(old.manifest);
  plan.disabled_ids = disabled_ids_of(f, target, plan.old);
  if (auto own = check_own_files(f, plan); !own) return fail(std::move(own.error()));
  return plan;
}

Result<void> fetch_one(const Folders& f, const ModEntry& entry, const downloads::Downloader& downloader,
                       const models::OperationContext& context, const models::ProgressCallback& progress) {
  if (!entry.download_url) {
    return fail(listed_error({"MISSING_DOWNLOAD_URL", "В manifest отсутствует URL обязательного мода"})
                    .with_detail_str(entry.id));
  }
  if (!entry.sha256) {
    return fail(listed_error({"MISSING_SHA256", "В manifest отсутствует SHA-256 обязательного мода"})
                    .with_detail_str(entry.id));
  }
  const downloads::FileDownload download{.url = *entry.download_url,
                                         .target = f.staging_mods / entry.file_name,
                                         .expected_hash = downloads::ExpectedHash::sha256(*entry.sha256),
                                         .expected_size = entry.file_size,
                                         .allowed_hosts = security::SERVER_HOSTS,
                                         .progress = progress,
                                         .cancelled = context.cancel_check()};
  return downloads::download_file(downloader, download);
}

// Up to `parallel` files at once, started in manifest order. Finished files are named and a
// failure is reported in manifest order, as if they had been fetched one after another: once a
// file fails no further one starts, so every file before it has been tried.
Result<void> fetch_into_staging(const Folders& f, const Plan& plan, const downloads::Downloader& downloader,
                                models::OperationContext& context, std::size_t parallel) {
  // One callback, so one transfer meter, for the whole set of files.
  const auto progress = context.progress();
  if (progress) progress(0, plan.downloads.empty() ? kNothingToFetch : kPreparingDelta);
  const auto count = plan.downloads.size();
  std::vector<std::optional<Result<void>>> results(count);
  std::mutex order_mutex;
  std::size_t named = 0;                         // files before this one have all been named
  std::atomic<std::size_t> first_failed{count};  // no file after a failed one starts
  (void)downloads::run_job_group(count, parallel, [&](std::size_t i) -> Result<void> {
    if (first_failed.load() < i) return {};
    auto fetched = fetch_one(f, plan.downloads[i], downloader, context, progress);
    const std::lock_guard lock(order_mutex);
    if (!fetched && i < first_failed.load()) first_failed.store(i);
    results[i] = std::move(fetched);
    for (; named < count && results[named] && results[named]->has_value(); ++named) {
      if (progress) progress(0, plan.downloads[named].file_name);
    }
    return {};
  });
  for (auto& result : results) {
    if (result && !result->has_value()) return fail(std::move(result->error()));
  }
  return {};
}

bool obsolete_in_old(const Plan& plan) {
  if (!plan.old) return false;
  return std::ranges::any_of(plan.old->mods, [&](const ModEntry& e) {
    return applicable_here(e) && !plan.new_names.contains(lower_text(e.file_name));
  });
}

// One rename of the guarded phase, both paths relative to the game folder, and the step its
// failure names.
struct Move {
  fs::path from;
  fs::path to;
  std::string_view step;
};

// Every move of the guarded phase, in order, worked out before the first is made: old files out
// into the rollback point (`rollback`, relative), then for each new file whatever stands at its
// place, then the file.
std::vector<Move> plan_moves(const Folders& f, const Plan& plan, const fs::path& rollback) {
  const fs::path mods = "mods";
  const fs::path disabled = "disabled-mods";
  const auto staging = fs::path(manifests::kLauncherFolder) / "staging" / f.staging.filename() / "mods";
  std::vector<Move> moves;
  std::set<fs::path> gone;
  std::set<fs::path> arrived;
  // In a folder that folds case, two names that differ only by case are one file.
  std::map<fs::path, bool> folding;
  const auto key = [&](const fs::path& path) {
    const auto folder = path.parent_path();
    auto known = folding.find(folder);
    if (known == folding.end()) known = folding.emplace(folder, folds_case(f.game / folder)).first;
    return known->second ? folder / lower_text(path.filename().native()) : path;
  };
  const auto present = [&](const fs::path& path) {
    return arrived.contains(key(path)) || (!gone.contains(key(path)) && occupied(f.game / path));
  };
  const auto add = [&](const fs::path& from, const fs::path& to, std::string_view step) {
    gone.insert(key(from));
    arrived.erase(key(from));
    arrived.insert(key(to));
    moves.push_back({from, to, step});
  };
  const auto saved = [&](const std::string& file_name, std::string_view suffix) {
    auto path = rollback / "mods" / file_name;
    path += suffix;
    return path;
  };
  if (plan.old) {
    for (const auto& entry : plan.old->mods) {
      if (entry.side == manifests::ModSide::server) continue;
      const auto name = lower_text(entry.file_name);
      const bool replaced =
          std::ranges::any_of(plan.downloads, [&](const ModEntry& e) { return same_id(e.id, entry.id); });
      const bool obsolete = !plan.new_names.contains(name);
      if (present(mods / entry.file_name) && (replaced || plan.download_names.contains(name) || obsolete)) {
        add(mods / entry.file_name, saved(entry.file_name, ""), "сохранить старый обязательный мод");
      }
      // Only a mod the player can switch off is ever the pack's in "disabled-mods": a file there
      // under the name of any other pack file is the player's own.
      if (entry.toggleable && present(disabled / entry.file_name) && (replaced || obsolete)) {
        add(disabled / entry.file_name, saved(entry.file_name, kDisabledSuffix), "сохранить старый отключённый мод");
      }
    }
  }
  for (const auto& entry : plan.downloads) {
    const bool off = goes_disabled(plan, entry);
    const auto target = (off ? disabled : mods) / entry.file_name;
    if (present(target)) {
      add(target, saved(entry.file_name, off ? kDisabledSuffix : kPreexistingSuffix), kSetAsideStep);
    }
    add(staging / entry.file_name, target, "применить обязательный мод");
  }
  return moves;
}

UpdateJournal journal_of(const ModpackManifest& target, const fs::path& rollback, const std::vector<Move>& moves) {
  UpdateJournal journal{.pack_version = target.pack_version,
                        .rollback_point = rollback.generic_string(),
                        .record_sha256 = record_digest(target),
                        .moves = {}};
  for (const auto& move : moves) journal.moves.push_back({move.from.generic_string(), move.to.generic_string()});
  return journal;
}

// A move is done when its file stands at the destination and no longer at the source.
bool move_done(const fs::path& game, const JournalMove& move) {
  return occupied(game / move.to) && !occupied(game / move.from);
}

// One file move of the guarded phase or of its undo. "mods" may be a link onto another drive,
// which no rename from the launcher's own folder reaches: the move is then a copy and a removal,
// and a run cut off between the two leaves both, byte for byte the same (see undo_moves).
std::error_code move_file(const fs::path& from, const fs::path& to, const UpdateSystem& system) {
  return common::move_file(from, to, {.rename = system.rename, .remove = system.remove});
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  if (fs::is_regular_file(fs::symlink_status(path, ignored))) fs::remove(path, ignored);
}

// The folder an undo could not change: of the two a move writes to, the first that refuses
// writing, else the one the file goes back to.
fs::path folder_to_fix(const fs::path& back, const fs::path& from) {
  for (const auto& folder : {back.parent_path(), from.parent_path()}) {
    if (::access(folder.c_str(), W_OK) != 0 && errno != ENOENT) return folder;
  }
  return back.parent_path();
}

// What the player can do when the undo cannot change a folder. The launch, the repair and the
// update all start by running this same undo, so checking files or reinstalling cannot help:
// only that folder made writable again does, and then any of them puts the files back.
std::string undo_advice(const fs::path& folder, const std::error_code& cause) {
  const auto name = common::lossy_utf8(folder.native());
  constexpr std::string_view kThen = "и повторите: лаунчер сам вернёт файлы сборки на место.";
  if (cause == std::errc::read_only_file_system) {
    return fmt::format(
        "Папка «{}» доступна только для чтения. Сделайте её доступной для записи (например, подключите диск "
        "заново без защиты от записи) {}",
        name, kThen);
  }
  if (cause == std::errc::no_space_on_device || cause.value() == EDQUOT) {
    return fmt::format("На диске с папкой «{}» не осталось места. Освободите место {}", name, kThen);
  }
  if (cause == std::errc::permission_denied || cause == std::errc::operation_not_permitted) {
    return fmt::format("Нет прав на запись в папку «{}». Верните права на запись {}", name, kThen);
  }
  return fmt::format("Не удаётся изменить папку «{}». Проверьте диск, на котором она находится, {}", name, kThen);
}

LauncherError undo_error(std::string_view step, const std::error_code& cause, const fs::path& back,
                         const fs::path& from) {
  return error::io_error(step, cause).with_recommendation(undo_advice(folder_to_fix(back, from), cause));
}

// Whether anything stands at `path`, for the undo. A state that cannot be read is not taken for
// absent there: a saved file would stay in the rollback point while the run passed for undone.
Result<bool> present_for_undo(const fs::path& path, std::string_view step) {
  std::error_code ec;
  (void)fs::symlink_status(path, ec);
  if (!ec) return true;
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return false;
  return fail(error::io_error(step, ec).with_recommendation(undo_advice(path.parent_path(), ec)));
}

// Takes back, last first, every move of the journal that was made; a move not made, or whose
// source the player has filled again since, is left as it is. Run again after an interruption,
// it goes on where it stopped.
Result<void> undo_moves(const fs::path& game, const UpdateJournal& journal, const UpdateSystem& system) {
  const auto staging = fmt::format("{}/staging/", manifests::kLauncherFolder);
  for (auto move = journal.moves.rbegin(); move != journal.moves.rend(); ++move) {
    const auto back = game / move->from;
    const auto moved = game / move->to;
    // What a copy across drives cut off left beside either end.
    remove_quietly(common::part_path(moved));
    remove_quietly(common::part_path(back));
    // A new file leaves the mod folders; a saved one comes back into them from the rollback point.
    const bool saved = !move->from.starts_with(staging);
    const std::string_view step = saved ? "восстановить файл обновления" : "удалить новый файл при откате";
    const auto at_back = present_for_undo(back, step);
    if (!at_back) return fail(at_back.error());
    const auto at_moved = present_for_undo(moved, saved ? "прочитать точку отката" : step);
    if (!at_moved) return fail(at_moved.error());
    // A move across drives cut off after its copy: the original still stands and the copy is the
    // same file. Undoing it is removing the copy.
    if (*at_back && *at_moved && common::same_content(back, moved)) {
      if (const auto removed = system.remove(moved)) return fail(undo_error(step, removed, moved, moved));
      continue;
    }
    // Not made, or its source filled again since.
    if (*at_back || !*at_moved) continue;
    std::error_code ec;
    fs::create_directories(back.parent_path(), ec);
    if (ec) return fail(undo_error("создать папку для отката", ec, back, back));
    if (const auto failed = move_file(moved, back, system)) return fail(undo_error(step, failed, back, moved));
  }
  return {};
}

// The run got to its end when its last move is done and its record is in place.
bool run_completed(const fs::path& game, const UpdateJournal& journal) {
  if (journal.moves.empty() || !move_done(game, journal.moves.back())) return false;
  const auto record = manifests::read_installed_manifest(game);
  return record && *record && record_digest(**record) == journal.record_sha256;
}

// The guarded phase: the planned moves, then the record. Its moves stand in the journal first.
Result<void> swap_files(const Folders& f, const std::vector<Move>& moves, const ModpackManifest& target,
                        const UpdateSystem& system) {
  for (const auto& move : moves) {
    const auto from = f.game / move.from;
    const auto to = f.game / move.to;
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    if (ec) return fail(error::io_error("создать папку модов", ec));
    // A rename would replace what stands there, and nothing of the player's is ever replaced.
    if (occupied(to)) return fail(error::io_error(move.step, std::make_error_code(std::errc::file_exists)));
    if (const auto moved = move_file(from, to, system)) return fail(error::io_error(move.step, moved));
  }
  return manifests::write_installed_manifest(f.game, target);
}

// The fetched files stand in their mod folders, checked and moved there by this run: the digests
// of verified files learn each as it is there, so nothing reads it to know it.
void learn_fetched(const Folders& f, const Plan& plan, downloads::DigestCache* digests) {
  if (digests == nullptr) return;
  for (const auto& entry : plan.downloads) {
    // Every file fetched was checked against its digest (an entry without one is never fetched).
    if (!entry.sha256) continue;
    digests->learn_written((goes_disabled(plan, entry) ? f.disabled : f.mods) / entry.file_name,
                           downloads::HashKind::sha256, common::ascii_lower(*entry.sha256));
  }
}

// A failure down to the system's own words ("Не удалось сохранить manifest: No space left on
// device (os error 28)"): the player and support see why, not only which step.
std::string error_text(const LauncherError& e) {
  return e.detail ? fmt::format("{}: {}", e.message, *e.detail) : e.message;
}

LauncherError rolled_back(const std::string& cause) {
  return listed_error("UPDATE_ROLLED_BACK")
      .with_detail_str(cause)
      .with_recommendation("Проверьте логи и повторите обновление.");
}

// The restore itself failed: the folders are neither the old nor the new pack, and saying the
// previous files were restored would be false. The journal stays, and the next run tries again.
LauncherError rollback_failed(const std::string& cause, const LauncherError& restore, const fs::path& rollback) {
  return listed_error("UPDATE_ROLLBACK_FAILED")
      .with_detail_str(fmt::format("{}; откат: {}; сохранённые файлы: {}", cause, error_text(restore),
                                   common::lossy_utf8(rollback.native())))
      .with_recommendation(
          restore.recommendation.value_or("Запустите проверку файлов. Если ошибка повторится, переустановите сборку."));
}

// A fresh folder for this run's saved files (relative to the game folder): a second run within
// the same second gets a name of its own, so that a restore never brings back another run's files.
Result<fs::path> create_rollback_point(const Folders& f, const ModpackManifest& target, const UpdateSystem& system) {
  const fs::path root = fs::path(manifests::kLauncherFolder) / "rollback";
  const auto base = target.pack_version + "-" + rollback_stamp(system.now());
  std::error_code ec;
  fs::create_directories(f.game / root, ec);
  for (int n = 1; !ec; ++n) {
    const auto point = root / (n == 1 ? base : fmt::format("{}-{}", base, n));
    if (fs::create_directory(f.game / point, ec)) {
      fs::create_directory(f.game / point / "mods", ec);
      if (!ec) return point;
    } else if (ec == std::errc::file_exists) {
      ec.clear();
    }
  }
  return fail(error::io_error("создать точку отката обновления", ec));
}

// A journal left behind after a run that ended is harmless: the next start finds the run ended.
void remove_journal(const fs::path& game, const UpdateSystem& system, models::OperationContext& context) {
  if (const auto ec = system.remove(journal_path(game)); ec && ec != std::errc::no_such_file_or_directory) {
    context.log_warn("Modpack update journal left in place: " + ec.message());
  }
}

// A file that stood under a pack file's name now lies in the rollback point: the log says where,
// so a player missing a jar can find it.
void log_set_aside(const fs::path& game, const std::vector<Move>& moves, models::OperationContext& context) {
  for (const auto& move : moves) {
    if (move.step != kSetAsideStep) continue;
    context.log_info(fmt::format("Mod file {} stood where the pack puts its own; moved to {}",
                                 common::lossy_utf8(move.from.native()),
                                 common::lossy_utf8((game / move.to).parent_path().native())));
  }
}

Result<void> change_folders(const Folders& f, const Plan& plan, const ModpackManifest& target,
                            models::OperationContext& context, const UpdateSystem& system) {
  auto rollback = create_rollback_point(f, target, system);
  if (!rollback) return fail(std::move(rollback.error()));
  std::error_code ec;
  fs::create_directories(f.mods, ec);
  if (ec) return fail(error::io_error("создать папку модов", ec));

  const auto moves = plan_moves(f, plan, *rollback);
  const auto journal = journal_of(target, *rollback, moves);
  if (!moves.empty()) {
    if (auto written = write_journal(f.game, journal); !written) return written;
  }
  auto swapped = swap_files(f, moves, target, system);
  if (swapped) {
    remove_journal(f.game, system, context);
    log_set_aside(f.game, moves, context);
    return {};
  }
  const auto cause = error_text(swapped.error());
  if (auto restored = undo_moves(f.game, journal, system); !restored) {
    auto failure = rollback_failed(cause, restored.error(), f.game / *rollback);
    context.log_error("Modpack update rollback failed: " + failure.detail.value_or(""));
    return fail(std::move(failure));
  }
  remove_journal(f.game, system, context);
  context.log_error("Modpack update rolled back: " + cause);
  return fail(rolled_back(cause));
}

// The drives the planned files are written to, before any is fetched: each is fetched into the
// staging folder, then moved into its mod folder, which takes room of its own only on another drive
// (a link onto one). A drive that cannot say how much is free lets the run go on: the writes tell.
Result<void> check_room(const Folders& f, const Plan& plan, const UpdateSystem& system) {
  constexpr std::uint64_t kMiB = 1024ull * 1024;
  std::uint64_t to_disabled = 0;
  std::uint64_t to_mods = 0;
  for (const auto& entry : plan.downloads) (goes_disabled(plan, entry) ? to_disabled : to_mods) += entry.file_size;
  std::vector<std::pair<fs::path, std::uint64_t>> needs;  // (folder, bytes), one per drive
  const auto add = [&](const fs::path& folder, std::uint64_t bytes) {
    struct stat at {};
    if (bytes == 0 || ::stat(folder.c_str(), &at) != 0) return;
    for (auto& [known, sum] : needs) {
      struct stat other {};
      if (::stat(known.c_str(), &other) == 0 && other.st_dev == at.st_dev) {
        // The staging folder's drive holds the files already: a move within a drive takes no room.
        if (known != f.staging) sum += bytes;
        return;
      }
    }
    needs.emplace_back(folder, bytes);
  };
  add(f.staging, to_mods + to_disabled);
  add(f.mods, to_mods);
  add(f.disabled, to_disabled);
  for (const auto& [folder, bytes] : needs) {
    const auto free = system.free_space(folder);
    if (!free || *free >= bytes) continue;
    return fail(
        listed_error({"INSUFFICIENT_SPACE", "Недостаточно свободного места для обновления сборки"})
            .with_detail_str(fmt::format("требуется {} МБ, свободно {} МБ в папке {}", (bytes + kMiB - 1) / kMiB,
                                         *free / kMiB, common::lossy_utf8(folder.native())))
            .with_recommendation("Освободите место на диске и повторите обновление."));
  }
  return {};
}

// The run after its staging folder is ready: plan, room, downloads, then the folders.
Result<void> stage_and_apply(const Folders& f, const ModpackManifest& target, const downloads::Downloader& downloader,
                             models::OperationContext& context, const UpdateSystem& system, std::size_t parallel,
                             downloads::DigestCache* digests, std::size_t& fetched) {
  auto plan = make_plan(f, target, digests, parallel, context);
  if (!plan) return fail(std::move(plan.error()));
  fetched = plan->downloads.size();
  if (auto room = check_room(f, *plan, system); !room) return room;
  if (auto fetched = fetch_into_staging(f, *plan, downloader, context, parallel); !fetched) return fetched;
  // The last chance to stop: once the folders start changing, the run goes to its end (or back).
  if (context.cancelled()) return fail(downloads::download_cancelled());
  if (!plan->downloads.empty() || obsolete_in_old(*plan)) {
    if (auto changed = change_folders(f, *plan, target, context, system); !changed) return changed;
    learn_fetched(f, *plan, digests);
    return {};
  }
  return manifests::write_installed_manifest(f.game, target);
}

// Finishes or undoes the run the journal names, if any, and drops the journal.
Result<void> finish_or_undo(const fs::path& game_folder, models::OperationContext& context,
                            const UpdateSystem& system) {
  auto journal = read_journal(game_folder);
  if (!journal) {
    // Nothing can be finished or undone from it; keeping it would stop every later update.
    context.log_warn("Modpack update journal unreadable, removed: " + error_text(journal.error()));
    remove_journal(game_folder, system, context);
    return {};
  }
  if (!*journal) return {};
  const auto& run = **journal;
  if (run_completed(game_folder, run)) {
    context.log_info("Interrupted modpack update to " + run.pack_version + " had completed");
  } else if (auto undone = undo_moves(game_folder, run, system); !undone) {
    auto failure =
        rollback_failed("Прерванное обновление " + run.pack_version, undone.error(), game_folder / run.rollback_point);
    context.log_error("Modpack update rollback failed: " + failure.detail.value_or(""));
    return fail(std::move(failure));
  } else {
    context.log_warn("Interrupted modpack update to " + run.pack_version + " undone");
  }
  remove_journal(game_folder, system, context);
  return {};
}

}  // namespace

std::string rollback_stamp(std::chrono::system_clock::time_point time) {
  return date::format("%Y%m%dT%H%M%SZ", std::chrono::floor<std::chrono::seconds>(time));
}

Result<void> recover_interrupted_update(const fs::path& game_folder, models::OperationContext& context,
                                        const UpdateSystem& system) {
  auto recovered = finish_or_undo(game_folder, context, system);
  // No run goes on (the caller holds the game folder's lock) and none is left to finish: what any
  // run staged, one killed while it downloaded included, is of use to nobody. A restore that failed
  // keeps it, for the journal that names its files.
  if (recovered) {
    std::error_code ignored;
    fs::remove_all(game_folder / manifests::kLauncherFolder / "staging", ignored);
  }
  return recovered;
}

Result<void> apply_modpack_update(const fs::path& game_folder, const ModpackManifest& target,
                                  const downloads::Downloader& downloader, models::OperationContext& context,
                                  const UpdateSystem& system, std::size_t parallel, downloads::DigestCache* digests,
                                  std::size_t* fetched) {
  if (auto valid = manifests::validate(target); !valid) return fail(std::move(valid.error()));
  // A run cut off before is finished or undone first: the plan below must see the folders as
  // the installed record and the player's choices say.
  if (auto recovered = recover_interrupted_update(game_folder, context, system); !recovered) return recovered;
  const auto f = folders_of(game_folder, target);
  if (auto staged = prepare_staging(f); !staged) return staged;
  std::size_t planned = 0;
  auto result = stage_and_apply(f, target, downloader, context, system, parallel, digests, planned);
  if (result && fetched != nullptr) *fetched = planned;
  // What this run staged is of no use to the next one, which starts from an empty staging folder:
  // it goes now, failure or not (a download that filled the disk leaves no ".part" file on it).
  // Only a restore that failed keeps it, for the journal that names its files.
  if (result || result.error().code != "UPDATE_ROLLBACK_FAILED") {
    std::error_code ignored;
    if (exists_followed(f.staging)) fs::remove_all(f.staging, ignored);
  }
  return result;
}

}  // namespace kyv::updater
