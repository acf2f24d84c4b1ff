#include "mods/mod_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <utility>

#include <date/date.h>
#include <fmt/format.h>

#include "common/ascii.hpp"
#include "common/files.hpp"
#include "common/unique_fd.hpp"
#include "common/utf8.hpp"
#include "downloads/file_check.hpp"
#include "error/error_codes.hpp"
#include "manifests/manifest_sources.hpp"
#include "mods/jar_metadata.hpp"
#include "mods/mod_list.hpp"
#include "mods/text.hpp"

namespace kyv::mods {
namespace fs = std::filesystem;
using common::ascii_lower;
using common::UniqueFd;
using manifests::ModEntry;

namespace {

std::error_code last_system_error() { return {errno, std::system_category()}; }

LauncherError invalid_mod_file() { return listed_error({"INVALID_MOD_FILE", "Выберите существующий файл .jar"}); }
LauncherError invalid_mod_name() { return listed_error("INVALID_MOD_NAME"); }
LauncherError mod_not_found(std::string_view id) { return listed_error("MOD_NOT_FOUND").with_detail_str(id); }

bool exists_following_links(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::status(path, ec));
}

// Opens the player's file for reading only when it is a regular file: a FIFO or a device must
// neither block the command nor be copied endlessly. Non-blocking, so the open itself never waits.
Result<UniqueFd> open_regular(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return fail(invalid_mod_file());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(invalid_mod_file());
  return fd;
}

Result<void> copy_into(int from, const fs::path& to) {
  const auto copy_failed = [](std::error_code ec) {
    return fail(error::io_error("скопировать пользовательский мод", ec));
  };
  // A leftover temporary file of an earlier attempt is replaced; a link planted there is not
  // followed.
  std::error_code ec;
  fs::remove(to, ec);
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!out.valid()) return copy_failed(last_system_error());
  std::array<char, 128 * 1024> buffer{};
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return copy_failed(last_system_error());
    if (n == 0) break;
    if (auto written = common::write_all(out.get(), {buffer.data(), static_cast<std::size_t>(n)})) {
      return copy_failed(written);
    }
  }
  // A delayed write error can surface only when the file is closed.
  if (::close(out.release()) != 0 && errno != EINTR) return copy_failed(last_system_error());
  return {};
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Undoes a backup this command wrote, so a failed change leaves the backups as they were. A name
// shared with an earlier backup of the same millisecond is left, as that backup is not ours to drop.
void withdraw(const WrittenBackup& backup) {
  if (backup.created) remove_quietly(backup.path);
}

// The first entry of the list (display order) with the id, ignoring ASCII case.
const ModEntry* find_mod(const std::vector<ModEntry>& list, std::string_view id) {
  const auto it =
      std::find_if(list.begin(), list.end(), [id](const ModEntry& e) { return equals_ascii_ignoring_case(e.id, id); });
  return it == list.end() ? nullptr : &*it;
}

bool is_user_mod(const ModEntry& e) { return e.origin == manifests::ModOrigin::player; }

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

fs::path folder_of(const ModCommandContext& c, bool enabled) {
  return c.game_folder / (enabled ? kModsFolder : kDisabledModsFolder);
}

// Copies, re-reads and hashes the jar under the temporary name; the digest of the copy.
Result<std::string> stage_copy(int source, const fs::path& part) {
  if (auto copied = copy_into(source, part); !copied) return fail(std::move(copied.error()));
  // Proves the copy reads as a jar; the answer keeps the description read from the original.
  if (auto reread = inspect_jar(part); !reread) return fail(std::move(reread.error()));
  return downloads::hash_file(part, downloads::HashKind::sha256);
}

// Whether the dependencies let the entry be switched to `enabled`: mods that need each other can
// only be switched one at a time, so a blocker in the entry's own cycle does not hold the switch
// back; those are named in `cycle_names`.
Result<void> switch_blocker(const std::vector<ModEntry>& list, const ModEntry& entry, bool enabled,
                            std::vector<std::string>& cycle_names) {
  const auto outside_cycle = [&](const ModEntry& blocker) { return !in_one_cycle(list, entry, blocker); };
  std::vector<std::string> blocking;
  if (enabled) {
    for (const auto& id : disabled_dependencies(entry, list)) {
      const ModEntry* dependency = find_mod(list, id);
      if (outside_cycle(*dependency)) {
        blocking.push_back(id);
      } else {
        cycle_names.push_back(dependency->display_name);
      }
    }
    if (!blocking.empty()) return fail(listed_error("MOD_DEPENDENCY_DISABLED").with_detail_str(joined(blocking)));
    return {};
  }
  for (const ModEntry* dependent : enabled_dependents(list, entry)) {
    (outside_cycle(*dependent) ? blocking : cycle_names).push_back(dependent->display_name);
  }
  if (!blocking.empty()) {
    return fail(listed_error("MOD_HAS_ENABLED_DEPENDENTS")
                    .with_detail_str(joined(blocking))
                    .with_recommendation("Сначала выключите перечисленные моды."));
  }
  return {};
}

}  // namespace

bool has_path_separator(std::string_view name) { return name.find_first_of("/\\") != std::string_view::npos; }

Result<std::string> invalid_mod_name_error(std::optional<std::string> name) {
  if (!name) return fail(invalid_mod_name());
  return std::move(*name);
}

std::vector<const ModEntry*> enabled_dependents(const std::vector<ModEntry>& list, const ModEntry& entry) {
  std::vector<const ModEntry*> dependents;
  for (const auto& e : list) {
    if (!e.enabled || &e == &entry) continue;
    if (std::any_of(e.dependencies.begin(), e.dependencies.end(),
                    [&entry](const std::string& d) { return equals_ascii_ignoring_case(d, entry.id); })) {
      dependents.push_back(&e);
    }
  }
  return dependents;
}

std::vector<std::string> disabled_dependencies(const ModEntry& entry, const std::vector<ModEntry>& list) {
  std::vector<std::string> off;
  for (const auto& d : entry.dependencies) {
    if (equals_ascii_ignoring_case(d, entry.id)) continue;
    if (const ModEntry* e = find_mod(list, d); e != nullptr && !e->enabled) off.push_back(d);
  }
  return off;
}

bool in_one_cycle(const std::vector<ModEntry>& list, const ModEntry& a, const ModEntry& b) {
  std::map<std::string, std::size_t> first_with_id;
  for (std::size_t i = 0; i < list.size(); ++i) first_with_id.try_emplace(ascii_lower(list[i].id), i);
  const auto index_of = [&list](const ModEntry& e) { return static_cast<std::size_t>(&e - list.data()); };
  const auto reaches = [&](std::size_t from, std::size_t to) {
    std::vector<bool> seen(list.size(), false);
    std::vector<std::size_t> pending{from};
    seen[from] = true;
    while (!pending.empty()) {
      const std::size_t at = pending.back();
      pending.pop_back();
      for (const auto& d : list[at].dependencies) {
        const auto it = first_with_id.find(ascii_lower(d));
        if (it == first_with_id.end() || seen[it->second]) continue;
        if (it->second == to) return true;
        seen[it->second] = true;
        pending.push_back(it->second);
      }
    }
    return false;
  };
  const std::size_t x = index_of(a);
  const std::size_t y = index_of(b);
  return x != y && reaches(x, y) && reaches(y, x);
}

Result<WrittenBackup> backup_mod_list(const fs::path& game_folder, const std::vector<ModEntry>& list,
                                      std::chrono::system_clock::time_point now) {
  const std::string stamp = date::format("%Y%m%dT%H%M%S", std::chrono::floor<std::chrono::milliseconds>(now)) + "Z";
  WrittenBackup backup{game_folder / kBackupsFolder / ("mods-" + stamp + ".json"), true};
  // The backups go into the launcher's own folder and nowhere a link in its place leads to, as no
  // locked command goes through a linked ".launcher" either: both are opened without following one.
  const auto refused = [](std::error_code ec) -> Result<WrittenBackup> {
    auto e = error::io_error("создать резервную копию списка модов", ec);
    if (ec == std::errc::too_many_symbolic_link_levels) {
      e = std::move(e).with_recommendation(
          "«.launcher/mod-list-backups» в папке игры — ссылка. Лаунчер не пишет в свою служебную папку через "
          "ссылки: удалите ссылку и повторите.");
    }
    return fail(std::move(e));
  };
  auto game = common::open_folder(game_folder);
  if (!game) return refused(game.error());
  auto launcher = common::open_inner_folder(game->get(), std::string(manifests::kLauncherFolder));
  if (!launcher) return refused(launcher.error());
  if (auto backups = common::open_inner_folder(launcher->get(), fs::path(kBackupsFolder).filename().string());
      !backups) {
    return refused(backups.error());
  }
  std::error_code ec;
  backup.created = !fs::exists(fs::symlink_status(backup.path, ec));
  if (auto written = common::replace_file_durably(backup.path, manifests::serialize_mod_list_pretty(list)); written) {
    return fail(error::io_error("создать резервную копию списка модов", written));
  }
  return backup;
}

Result<ModEntry> add_user_mod(const ModCommandContext& c, std::string_view path_text) {
  // A NUL would end the path early wherever the system reads it: another file than the one named.
  if (path_text.find('\0') != std::string_view::npos) return fail(invalid_mod_name());
  const fs::path path{std::string(path_text)};

  if (auto made = ensure_mod_dirs(c.game_folder); !made) return fail(std::move(made.error()));
  if (!is_regular(path) || !equals_ascii_ignoring_case(path.extension().native(), ".jar")) {
    return fail(invalid_mod_file());
  }
  auto meta = inspect_jar(path);
  if (!meta) return fail(std::move(meta.error()));
  auto list = scan(c.game_folder, c.manifest, c.cache);
  if (!list) return fail(std::move(list.error()));
  const auto upcoming_id = [&](std::string_view id) {
    return c.upcoming != nullptr &&
           std::any_of(c.upcoming->mods.begin(), c.upcoming->mods.end(),
                       [id](const ModEntry& e) { return equals_ascii_ignoring_case(e.id, id); });
  };
  if (find_mod(*list, meta->id) != nullptr || upcoming_id(meta->id)) {
    return fail(listed_error({"DUPLICATE_MOD_ID", "Мод с таким id уже установлен"}).with_detail_str(meta->id));
  }

  std::string raw_name = path.filename().native();
  std::optional<std::string> utf8_name;
  if (common::is_utf8(raw_name)) utf8_name = raw_name;
  auto name = invalid_mod_name_error(std::move(utf8_name));
  if (!name) return fail(std::move(name.error()));
  if (has_path_separator(*name)) return fail(invalid_mod_name());

  const fs::path mods = folder_of(c, true);
  // A name of the pack's would make the player's jar pass for the pack mod, which the required-file
  // check then moves away or cannot replace.
  auto pack_names = pack_file_names(c.game_folder, c.manifest);
  if (c.upcoming != nullptr) {
    for (const auto& entry : c.upcoming->mods) pack_names.insert(lower_text(entry.file_name));
  }
  if (pack_names.contains(lower_text(*name)) || exists_following_links(mods / *name) ||
      exists_following_links(folder_of(c, false) / *name)) {
    return fail(listed_error({"DUPLICATE_MOD_FILE", "Файл с таким именем уже существует"}).with_detail_str(*name));
  }

  // Everything that can refuse the jar runs on the temporary copy before the backup, so a
  // refusal leaves no backup and no temporary file behind.
  auto source = open_regular(path);
  if (!source) return fail(std::move(source.error()));
  const fs::path part = mods / fs::path(*name).replace_extension(".jar.part");
  auto digest = stage_copy(source->get(), part);
  if (!digest) {
    remove_quietly(part);
    return fail(std::move(digest.error()));
  }
  auto backup = backup_mod_list(c.game_folder, *list, c.now());
  if (!backup) {
    remove_quietly(part);
    return fail(std::move(backup.error()));
  }
  const fs::path target = mods / *name;
  std::error_code ec;
  fs::rename(part, target, ec);
  if (ec) {
    remove_quietly(part);
    withdraw(*backup);
    return fail(error::io_error("добавить пользовательский мод", ec));
  }
  const auto size = fs::file_size(target, ec);
  if (ec) return fail(error::io_error("прочитать размер мода", ec));
  return user_entry(std::move(*meta), std::move(*name), std::move(*digest), size, true);
}

Result<std::vector<ModEntry>> set_mod_enabled(const ModCommandContext& c, std::string_view id, bool enabled) {
  auto list = scan(c.game_folder, c.manifest, c.cache);
  if (!list) return list;
  const ModEntry* entry = find_mod(*list, id);
  if (entry == nullptr) return fail(mod_not_found(id));
  if (entry->required && !entry->toggleable) {
    return fail(
        listed_error("REQUIRED_MOD")
            .with_recommendation("Он нужен для подключения к KYV TALMA и будет восстановлен проверкой файлов."));
  }
  const fs::path source = folder_of(c, !enabled) / entry->file_name;
  const fs::path target = folder_of(c, enabled) / entry->file_name;
  // A mod whose jar is in neither folder cannot be switched either way: answering the list as if
  // it were would report a change nothing made.
  if (!entry->installed) {
    return fail(error::io_error("изменить состояние мода", std::make_error_code(std::errc::no_such_file_or_directory))
                    .with_detail_bytes(source)
                    .with_recommendation("Этого мода нет ни в папке mods, ни в disabled-mods. Установите или "
                                         "обновите сборку, затем повторите."));
  }
  // A move across drives cut off between its copy and the removal of the original leaves the jar
  // whole in both folders: the switch finishes it by removing the copy from the folder not wanted.
  const bool cut_off = common::same_content(source, target);
  if (entry->enabled == enabled && !cut_off) return list;
  std::vector<std::string> cycle_names;
  if (entry->enabled != enabled) {
    auto blocked = switch_blocker(*list, *entry, enabled, cycle_names);
    if (!blocked) return fail(std::move(blocked.error()));
  }
  // Checked before the backup, so this refusal leaves the backups as they were.
  if (!cut_off && exists_following_links(target)) {
    return fail(listed_error("MOD_FILE_CONFLICT").with_detail_bytes(target));
  }
  auto backup = backup_mod_list(c.game_folder, *list, c.now());
  if (!backup) return fail(std::move(backup.error()));
  // "mods" or "disabled-mods" may be a link onto another drive: the move is then a copy and a
  // removal, never a jar left half in either folder.
  std::error_code ec;
  if (cut_off) {
    if (::unlink(source.c_str()) != 0) ec = last_system_error();
  } else {
    ec = common::move_file(source, target);
  }
  if (ec) {
    withdraw(*backup);
    return fail(error::io_error("изменить состояние мода", ec));
  }
  if (!cycle_names.empty() && c.log != nullptr) {
    const std::string others = joined(cycle_names);
    c.log->write(logging::LogLevel::kInfo,
                 enabled ? fmt::format("Mod {} switched on while {}, which it needs, stays off: they depend on "
                                       "each other",
                                       entry->display_name, others)
                         : fmt::format("Mod {} switched off while {}, which needs it, stays on: they depend on "
                                       "each other",
                                       entry->display_name, others));
  }
  return scan(c.game_folder, c.manifest, c.cache);
}

Result<std::vector<ModEntry>> delete_user_mod(const ModCommandContext& c, std::string_view id) {
  auto list = scan(c.game_folder, c.manifest, c.cache);
  if (!list) return list;
  const ModEntry* entry = find_mod(*list, id);
  if (entry == nullptr) return fail(mod_not_found(id));
  // A player's jar that repeats a pack mod's id sorts after the pack mod; deleting is only ever
  // meant for the player's own jar, so that one is taken.
  if (!is_user_mod(*entry)) {
    const auto own = std::find_if(list->begin(), list->end(), [id](const ModEntry& e) {
      return is_user_mod(e) && equals_ascii_ignoring_case(e.id, id);
    });
    if (own != list->end()) entry = &*own;
  }
  if (!is_user_mod(*entry)) {
    return fail(listed_error("MANAGED_MOD").with_recommendation("Необязательные моды можно выключать переключателем."));
  }
  auto backup = backup_mod_list(c.game_folder, *list, c.now());
  if (!backup) return fail(std::move(backup.error()));
  // unlink, not remove: a folder named like a jar is not a jar to delete.
  const fs::path file = folder_of(c, entry->enabled) / entry->file_name;
  if (::unlink(file.c_str()) != 0) {
    const auto ec = last_system_error();
    withdraw(*backup);
    return fail(error::io_error("удалить пользовательский мод", ec));
  }
  return scan(c.game_folder, c.manifest, c.cache);
}

}  // namespace kyv::mods
