#pragma once
// The one owner of the player's settings: "settings.json" and the copy in memory, behind one lock.
//
//   SettingsStore store(data_folder, home, load_user_settings(data_folder, home).settings);
//   auto now = store.current();                                   // a copy; the lock is not kept
//   store.update([&](UserSettings& s) { s.java_path = path; });   // change -> check -> file -> memory
//   store.replace(settings_from_the_page);                        // the whole record
//
// An update holds the lock from reading the current settings to publishing the new ones, so two
// writers never undo each other's change, and file and memory always hold the same settings.
#include <filesystem>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>

#include "error/launcher_error.hpp"
#include "settings/user_settings.hpp"

namespace kyv::settings {

class SettingsStore {
 public:
  // `initial` is what start-up read (or the defaults); it is not written here.
  SettingsStore(std::filesystem::path data_folder, std::optional<std::filesystem::path> home, UserSettings initial);
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // The settings in effect, copied under the lock.
  [[nodiscard]] UserSettings current() const;

  // Applies `change` to a copy of the current settings, checks the result, writes it through a
  // temporary file renamed over "settings.json" and makes it current, all under the lock. On any
  // failure neither the file nor memory changes. Answers the settings now in effect.
  [[nodiscard]] Result<UserSettings> update(const std::function<void(UserSettings&)>& change);

  // update() that replaces the whole record.
  [[nodiscard]] Result<UserSettings> replace(const UserSettings& settings);

  // Records the runtime an operation settled on as the javaPath setting; nothing is written when
  // the setting already names it.
  [[nodiscard]] Result<void> record_java_path(const std::string& java_path);

  [[nodiscard]] const std::filesystem::path& data_folder() const { return data_folder_; }
  [[nodiscard]] const std::optional<std::filesystem::path>& home() const { return home_; }

 private:
  // Checks and writes `next`, then makes it current; the caller holds the lock.
  [[nodiscard]] Result<UserSettings> commit(UserSettings next);

  const std::filesystem::path data_folder_;
  const std::optional<std::filesystem::path> home_;
  mutable std::shared_mutex mutex_;
  UserSettings settings_;
};

}  // namespace kyv::settings
