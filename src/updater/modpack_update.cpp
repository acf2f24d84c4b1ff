#include "updater/modpack_update.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <vector>

#include <date/date.h>
#include <fmt/format.h>

#include "downloads/download_file.hpp"
#include "downloads/job_group.hpp"
#include "manifests/manifest_sources.hpp"
#include "manifests/validate.hpp"
#include "mods/required_mods.hpp"
#include "mods/text.hpp"
#include "security/host_lists.hpp"

namespace kyv::updater {
namespace fs = std::filesystem;
using manifests::ModEntry;
using manifests::ModpackManifest;

namespace {

// What the steps report to, taken from the operation's context once.
struct UpdateHooks {
  std::function<void(std::uint64_t total)> total;
  models::ProgressCallback progress;
  std::function<void(std::string_view line)> log_warn;
  std::function<void(std::string_view line)> log_error;
};

// Saved names in a rollback point tell where a file came from.
constexpr std::string_view kDisabledSuffix = ".disabled";
constexpr std::string_view kPreexistingSuffix = ".preexisting";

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
std::vector<ModEntry> entries_to_fetch(const Folders& f, const ModpackManifest& target, downloads::DigestCache& digests,
                                       std::size_t parallel) {
  std::vector<const ModEntry*> applicable;
  for (const auto& entry : target.mods) {
    if (applicable_here(entry)) applicable.push_back(&entry);
  }
  // Filled by index, so the plan keeps the manifest's order whatever order the readings end in.
  std::vector<char> in_place(applicable.size(), 0);
  (void)downloads::run_job_group(applicable.size(), parallel, [&](std::size_t i) -> Result<void> {
    const auto& entry = *applicable[i];
    in_place[i] = file_matches_entry(f.mods / entry.file_name, entry, &digests) ||
                  (entry.toggleable && file_matches_entry(f.disabled / entry.file_name, entry, &digests));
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

fs::path target_folder(const Folders& f, const Plan& plan, const ModEntry& entry) {
  return goes_disabled(plan, entry) ? f.disabled : f.mods;
}

// A file the installed record does not name is not the pack's: it is one the player put there.
bool pack_file_name(const Plan& plan, std::string_view file_name) {
  if (!plan.old) return false;
  const auto folded = lower_text(file_name);
  return std::ranges::any_of(plan.old->mods, [&](const ModEntry& e) { return lower_text(e.file_name) == folded; });
}

// The player's own jars are never moved aside to make room for a pack file: such a clash stops the
// update before anything is fetched or changed.
Result<void> check_own_files(const Folders& f, const Plan& plan) {
  for (const auto& entry : plan.downloads) {
    const auto target = target_folder(f, plan, entry) / entry.file_name;
    if (occupied(target) && !pack_file_name(plan, entry.file_name)) {
      return fail(LauncherError("MOD_FILE_CONFLICT", "Целевой файл мода уже существует")
                      .with_detail_bytes(target)
                      .with_recommendation(
                          "Файл с этим именем добавлен не сборкой. Переименуйте или перенесите его из папки модов "
                          "и повторите обновление."));
    }
  }
  return {};
}

Result<Plan> make_plan(const Folders& f, const ModpackManifest& target, downloads::DigestCache& digests,
                       std::size_t parallel, const UpdateHooks& hooks) {
  Plan plan;
  plan.downloads = entries_to_fetch(f, target, digests, parallel);
  if (hooks.total) {
    hooks.total(std::accumulate(plan.downloads.begin(), plan.downloads.end(), std::uint64_t{0},
                                [](std::uint64_t sum, const ModEntry& e) { return sum + e.file_size; }));
  }
  for (const auto& entry : plan.downloads) plan.download_names.insert(lower_text(entry.file_name));
  for (const auto& entry : target.mods) {
    if (applicable_here(entry)) plan.new_names.insert(lower_text(entry.file_name));
  }
  // A damaged record counts as none: this update writes the new one.
  auto old = manifests::read_installed_record(f.game);
  if (old.damage && hooks.log_warn) hooks.log_warn(manifests::damaged_record_line(*old.damage));
  plan.old = std::move(old.manifest);
  plan.disabled_ids = disabled_ids_of(f, target, plan.old);
  if (auto own = check_own_files(f, plan); !own) return fail(std::move(own.error()));
  return plan;
}

Result<void> fetch_one(const Folders& f, const ModEntry& entry, const downloads::Downloader& downloader,
                       const UpdateHooks& hooks) {
  if (!entry.download_url) {
    return fail(LauncherError("MISSING_DOWNLOAD_URL", "В manifest отсутствует URL обязательного мода")
                    .with_detail_str(entry.id));
  }
  if (!entry.sha256) {
    return fail(
        LauncherError("MISSING_SHA256", "В manifest отсутствует SHA-256 обязательного мода").with_detail_str(entry.id));
  }
  const downloads::FileDownload download{.url = *entry.download_url,
                                         .target = f.staging_mods / entry.file_name,
                                         .expected_hash = downloads::ExpectedHash::sha256(*entry.sha256),
                                         .expected_size = entry.file_size,
                                         .allowed_hosts = security::SERVER_HOSTS,
                                         .progress = hooks.progress};
  return downloads::download_file(downloader, download);
}

// Up to `parallel` files at once, started in manifest order. Finished files are named and a
// failure is reported in manifest order, as if they had been fetched one after another: once a
// file fails no further one starts, so every file before it has been tried.
Result<void> fetch_into_staging(const Folders& f, const Plan& plan, const downloads::Downloader& downloader,
                                const UpdateHooks& hooks, std::size_t parallel) {
  if (hooks.progress) hooks.progress(0, plan.downloads.empty() ? kNothingToFetch : kPreparingDelta);
  const auto count = plan.downloads.size();
  std::vector<std::optional<Result<void>>> results(count);
  std::mutex order_mutex;
  std::size_t named = 0;                         // files before this one have all been named
  std::atomic<std::size_t> first_failed{count};  // no file after a failed one starts
  (void)downloads::run_job_group(count, parallel, [&](std::size_t i) -> Result<void> {
    if (first_failed.load() < i) return {};
    auto fetched = fetch_one(f, plan.downloads[i], downloader, hooks);
    const std::lock_guard lock(order_mutex);
    if (!fetched && i < first_failed.load()) first_failed.store(i);
    results[i] = std::move(fetched);
    for (; named < count && results[named] && results[named]->has_value(); ++named) {
      if (hooks.progress) hooks.progress(0, plan.downloads[named].file_name);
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

// The guarded phase and what it has done so far.
class Swap {
 public:
  Swap(const Folders& f, const Plan& plan, fs::path rollback_mods, const UpdateSystem& system)
      : f_(f), plan_(plan), rollback_(std::move(rollback_mods)), system_(system) {}

  Result<void> run(const ModpackManifest& target) {
    if (auto taken = take_out_old_files(); !taken) return taken;
    if (auto placed = place_new_files(); !placed) return placed;
    return manifests::write_installed_manifest(f_.game, target);
  }

  // Removes what was placed and moves every saved file back where it came from.
  Result<void> restore() {
    std::error_code ec;
    for (const auto& path : placed_) {
      fs::remove(path, ec);
      if (ec) return fail(error::io_error("удалить новый файл при откате", ec));
    }
    std::vector<fs::path> saved;
    fs::directory_iterator it(rollback_, ec);
    if (ec) return fail(error::io_error("прочитать точку отката", ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      saved.push_back(it->path());
    }
    if (ec) return fail(error::io_error("восстановить точку отката", ec));
    for (const auto& from : saved) {
      const auto name = error::lossy_utf8(from.filename().native());
      const auto target = restore_target(name);
      fs::create_directories(target.parent_path(), ec);
      if (ec) return fail(error::io_error("создать папку для отката", ec));
      if (exists_followed(target)) fs::remove(target, ec);
      if (const auto moved = system_.rename(from, target)) {
        return fail(error::io_error("восстановить файл обновления", moved));
      }
    }
    return {};
  }

 private:
  Result<void> move(const fs::path& from, const fs::path& to, std::string_view step) {
    if (const auto ec = system_.rename(from, to)) return fail(error::io_error(step, ec));
    return {};
  }

  Result<void> take_out_old_files() {
    if (!plan_.old) return {};
    for (const auto& entry : plan_.old->mods) {
      if (entry.side == manifests::ModSide::server) continue;
      const auto name = lower_text(entry.file_name);
      const bool replaced =
          std::ranges::any_of(plan_.downloads, [&](const ModEntry& e) { return same_id(e.id, entry.id); });
      const bool obsolete = !plan_.new_names.contains(name);
      const auto enabled_file = f_.mods / entry.file_name;
      if (exists_followed(enabled_file) && (replaced || plan_.download_names.contains(name) || obsolete)) {
        if (auto moved = move(enabled_file, rollback_ / entry.file_name, "сохранить старый обязательный мод"); !moved) {
          return moved;
        }
      }
      const auto disabled_file = f_.disabled / entry.file_name;
      if (exists_followed(disabled_file) && (replaced || obsolete)) {
        auto saved = rollback_ / entry.file_name;
        saved += kDisabledSuffix;
        if (auto moved = move(disabled_file, saved, "сохранить старый отключённый мод"); !moved) return moved;
      }
    }
    return {};
  }

  Result<void> place_new_files() {
    for (const auto& entry : plan_.downloads) {
      const bool disabled = goes_disabled(plan_, entry);
      const auto folder = disabled ? f_.disabled : f_.mods;
      std::error_code ec;
      fs::create_directories(folder, ec);
      if (ec) return fail(error::io_error("создать папку модов", ec));
      const auto target = folder / entry.file_name;
      if (exists_followed(target)) {
        auto saved = rollback_ / entry.file_name;
        saved += disabled ? kDisabledSuffix : kPreexistingSuffix;
        if (auto moved = move(target, saved, "сохранить заменяемый мод"); !moved) return moved;
      }
      if (auto moved = move(f_.staging_mods / entry.file_name, target, "применить обязательный мод"); !moved) {
        return moved;
      }
      placed_.push_back(target);
    }
    return {};
  }

  [[nodiscard]] fs::path restore_target(std::string_view name) const {
    if (name.ends_with(kPreexistingSuffix)) return f_.mods / name.substr(0, name.size() - kPreexistingSuffix.size());
    if (name.ends_with(kDisabledSuffix)) return f_.disabled / name.substr(0, name.size() - kDisabledSuffix.size());
    return f_.mods / name;
  }

  const Folders& f_;
  const Plan& plan_;
  fs::path rollback_;
  const UpdateSystem& system_;
  std::vector<fs::path> placed_;
};

LauncherError rolled_back(const LauncherError& cause) {
  return LauncherError("UPDATE_ROLLED_BACK", "Обновление не применено; предыдущие файлы восстановлены")
      .with_detail_error(cause)
      .with_recommendation("Проверьте логи и повторите обновление.");
}

std::string error_text(const LauncherError& e) {
  return e.detail ? fmt::format("{}: {}", e.message, *e.detail) : e.message;
}

// The restore itself failed: the folders are neither the old nor the new pack, and saying the
// previous files were restored would be false.
LauncherError rollback_failed(const LauncherError& cause, const LauncherError& restore, const fs::path& rollback) {
  return LauncherError("UPDATE_ROLLBACK_FAILED",
                       "Обновление не применено, и предыдущие файлы не удалось восстановить полностью")
      .with_detail_str(fmt::format("{}; откат: {}; сохранённые файлы: {}", cause.message, error_text(restore),
                                   error::lossy_utf8(rollback.native())))
      .with_recommendation("Запустите проверку файлов. Если ошибка повторится, переустановите сборку.");
}

Result<void> change_folders(const Folders& f, const Plan& plan, const ModpackManifest& target, const UpdateHooks& hooks,
                            const UpdateSystem& system) {
  const auto rollback =
      f.game / ".launcher" / "rollback" / (target.pack_version + "-" + rollback_stamp(system.now())) / "mods";
  std::error_code ec;
  fs::create_directories(rollback, ec);
  if (ec) return fail(error::io_error("создать точку отката обновления", ec));
  fs::create_directories(f.mods, ec);
  if (ec) return fail(error::io_error("создать папку модов", ec));

  Swap swap(f, plan, rollback, system);
  auto swapped = swap.run(target);
  if (swapped) return {};
  if (auto restored = swap.restore(); !restored) {
    auto failure = rollback_failed(swapped.error(), restored.error(), rollback.parent_path());
    if (hooks.log_error) hooks.log_error("Modpack update rollback failed: " + failure.detail.value_or(""));
    return fail(std::move(failure));
  }
  return fail(rolled_back(swapped.error()));
}

}  // namespace

std::string rollback_stamp(std::chrono::system_clock::time_point time) {
  return date::format("%Y%m%dT%H%M%SZ", std::chrono::floor<std::chrono::seconds>(time));
}

Result<void> apply_modpack_update(const fs::path& game_folder, const ModpackManifest& target,
                                  const downloads::Downloader& downloader, models::OperationContext& context,
                                  const UpdateSystem& system, std::size_t parallel) {
  const UpdateHooks hooks{.total = [&context](std::uint64_t total) { context.set_total_bytes(total); },
                          .progress = context.progress(),
                          .log_warn = [&context](std::string_view line) { context.log_warn(line); },
                          .log_error = [&context](std::string_view line) { context.log_error(line); }};
  if (auto valid = manifests::validate(target); !valid) return fail(std::move(valid.error()));
  const auto f = folders_of(game_folder, target);
  if (auto staged = prepare_staging(f); !staged) return staged;
  auto plan = make_plan(f, target, *downloader.digests(), parallel, hooks);
  if (!plan) return fail(std::move(plan.error()));
  if (auto fetched = fetch_into_staging(f, *plan, downloader, hooks, parallel); !fetched) return fetched;

  if (!plan->downloads.empty() || obsolete_in_old(*plan)) {
    if (auto changed = change_folders(f, *plan, target, hooks, system); !changed) return changed;
  } else if (auto recorded = manifests::write_installed_manifest(f.game, target); !recorded) {
    return recorded;
  }
  std::error_code ignored;
  if (exists_followed(f.staging)) fs::remove_all(f.staging, ignored);
  return {};
}

}  // namespace kyv::updater
