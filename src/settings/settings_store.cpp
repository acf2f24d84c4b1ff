#include "settings/settings_store.hpp"

#include <utility>

#include "settings/file_lock.hpp"

namespace kyv::settings {

SettingsStore::SettingsStore(std::filesystem::path data_folder, std::optional<std::filesystem::path> home,
                             UserSettings initial, bool file_unread)
    : data_folder_(std::move(data_folder)),
      home_(std::move(home)),
      file_unread_(file_unread),
      settings_(std::move(initial)) {}

UserSettings SettingsStore::current() const {
  std::shared_lock lock(mutex_);
  return settings_;
}

Result<UserSettings> SettingsStore::update(const std::function<void(UserSettings&)>& change, const SideEffect& effect) {
  std::lock_guard writer(writers_);
  const auto file_lock = SettingsFileLock::take(data_folder_);
  // Only writers change `settings_`, and this one holds their lock.
  UserSettings next = settings_;
  change(next);
  if (auto valid = validate_user_settings(next, home_); !valid) return fail(std::move(valid.error()));
  // "settings.json" first: a change that cannot be stored must not reach the game's files, and a
  // launcher cut off between the two leaves the game's files behind the settings (the next launch
  // writes them again), never ahead of them.
  auto committed = commit(std::move(next));
  if (!committed) return committed;
  file_unread_ = false;
  if (effect) effect(*committed);
  return committed;
}

void SettingsStore::with_current(const SideEffect& effect) {
  std::lock_guard writer(writers_);
  const auto file_lock = SettingsFileLock::take(data_folder_);
  effect(settings_);
}

Result<void> SettingsStore::record_java_path(const std::string& java_path) {
  std::lock_guard writer(writers_);
  const auto file_lock = SettingsFileLock::take(data_folder_);
  if (settings_.java_path == java_path) return {};
  UserSettings next = settings_;
  next.java_path = java_path;
  if (file_unread_) {
    // The player's file, left as it is, is not replaced behind their back.
    std::unique_lock lock(mutex_);
    settings_ = std::move(next);
    return {};
  }
  auto committed = commit(std::move(next));
  if (!committed) return fail(std::move(committed.error()));
  return {};
}

Result<UserSettings> SettingsStore::commit(UserSettings next) {
  if (auto saved = save_user_settings(data_folder_, next, home_); !saved) return fail(std::move(saved.error()));
  std::unique_lock lock(mutex_);
  settings_ = next;
  return next;
}

Result<UserSettings> SettingsStore::replace(const UserSettings& settings, const SideEffect& effect) {
  return update([&settings](UserSettings& current) { current = settings; }, effect);
}

}  // namespace kyv::settings
