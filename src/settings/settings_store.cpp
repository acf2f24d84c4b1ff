#include "settings/settings_store.hpp"

#include <utility>

#include "json/json.hpp"
#include "settings/file_lock.hpp"

namespace kyv::settings {
namespace {

// `theirs` with the values `mine` changes over `base`: what another launcher stored meanwhile
// stays, and this launcher's change goes on top. None when the records cannot be joined.
std::optional<UserSettings> merged(const UserSettings& theirs, const UserSettings& base, const UserSettings& mine) {
  auto out = json::to_json(theirs);
  const auto from = json::to_json(base);
  const auto to = json::to_json(mine);
  if (!out || !from || !to) return std::nullopt;
  for (auto& [key, value] : out->items()) {
    if ((*to)[key] != (*from)[key]) value = (*to)[key];
  }
  auto read = json::read<UserSettings>(json::dump_compact(*out));
  if (!read) return std::nullopt;
  return std::move(*read);
}

}  // namespace

SettingsStore::SettingsStore(std::filesystem::path data_folder, std::optional<std::filesystem::path> home,
                             UserSettings initial, bool file_unread)
    : data_folder_(std::move(data_folder)),
      home_(std::move(home)),
      file_unread_(file_unread),
      seen_(platform::file_identity(data_folder_ / kSettingsFileName)),
      settings_(std::move(initial)) {}

UserSettings SettingsStore::current() const {
  std::shared_lock lock(mutex_);
  return settings_;
}

std::optional<UserSettings> SettingsStore::written_elsewhere() {
  const auto now = platform::file_identity(data_folder_ / kSettingsFileName);
  if (now == seen_) return std::nullopt;
  seen_ = now;
  // A file that cannot be read or checked now is no record to go by: this launcher's own stands.
  auto read = read_user_settings(data_folder_, home_);
  if (!read || !*read) return std::nullopt;
  return std::move(**read);
}

void SettingsStore::publish(UserSettings next) {
  std::unique_lock lock(mutex_);
  settings_ = std::move(next);
}

Result<UserSettings> SettingsStore::update(const std::function<void(UserSettings&)>& change, const SideEffect& effect) {
  return write(change, effect, true);
}

Result<UserSettings> SettingsStore::replace(const UserSettings& settings, const SideEffect& effect) {
  return update([&settings](UserSettings& current) { current = settings; }, effect);
}

Result<UserSettings> SettingsStore::overwrite(const UserSettings& settings, const SideEffect& effect) {
  return write([&settings](UserSettings& current) { current = settings; }, effect, false);
}

Result<UserSettings> SettingsStore::write(const std::function<void(UserSettings&)>& change, const SideEffect& effect,
                                          bool keep_others) {
  std::lock_guard writer(writers_);
  const auto file_lock = SettingsFileLock::take(data_folder_);
  // Only writers change `settings_`, and this one holds their lock.
  UserSettings mine = settings_;
  change(mine);
  if (auto valid = validate_user_settings(mine, home_); !valid) return fail(std::move(valid.error()));
  UserSettings next = mine;
  if (auto theirs = written_elsewhere(); theirs && keep_others) {
    // Another launcher on this data folder stored its own change since: both are kept, unless
    // together they break a check (a minimum over the other's maximum), where this change wins.
    auto both = merged(*theirs, settings_, mine);
    if (both && validate_user_settings(*both, home_)) next = std::move(*both);
  }
  // "settings.json" first: a change that cannot be stored must not reach the game's files, and a
  // launcher cut off between the two leaves the game's files behind the settings (the next launch
  // writes them again), never ahead of them.
  if (auto saved = commit(next); !saved) return fail(std::move(saved.error()));
  file_unread_ = false;
  if (effect) effect(next);
  return next;
}

void SettingsStore::with_current(const SideEffect& effect) {
  std::lock_guard writer(writers_);
  const auto file_lock = SettingsFileLock::take(data_folder_);
  // What another launcher stored meanwhile is what the game's files are made from now.
  if (auto theirs = written_elsewhere()) publish(std::move(*theirs));
  effect(settings_);
}

Result<void> SettingsStore::record_java_path(const std::string& java_path) {
  {
    std::lock_guard writer(writers_);
    if (file_unread_) {
      // The player's file, left as it is, is not replaced behind their back.
      if (settings_.java_path == java_path) return {};
      UserSettings next = settings_;
      next.java_path = java_path;
      publish(std::move(next));
      return {};
    }
  }
  if (current().java_path == java_path) return {};
  auto written = update([&java_path](UserSettings& s) { s.java_path = java_path; });
  if (!written) return fail(std::move(written.error()));
  return {};
}

Result<void> SettingsStore::commit(const UserSettings& next) {
  if (auto saved = save_user_settings(data_folder_, next, home_); !saved) return fail(std::move(saved.error()));
  seen_ = platform::file_identity(data_folder_ / kSettingsFileName);
  publish(next);
  return {};
}

}  // namespace kyv::settings
