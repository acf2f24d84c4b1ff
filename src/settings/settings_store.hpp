#pragma once
// The one owner of the player's settings: "settings.json", the copy in memory, and the files made
// from them (the game's preference files), each change under one writers' lock.
//
//   SettingsStore store(data_folder, home, load_user_settings(data_folder, home).settings);
//   auto now = store.current();                                   // a copy; no lock is kept
//   store.update([&](UserSettings& s) { s.java_path = path; });   // change -> check -> file -> memory
//   store.replace(settings_from_the_page, write_preferences);     // ... with its side effect
//   store.overwrite(defaults, write_preferences);                 // every value, whatever is stored
//   store.with_current(write_preferences);                        // the side effect alone
//
// A writer holds the writers' lock, and the data folder's settings lock (file_lock.hpp) that keeps
// out the writers of other launcher processes, from reading the current settings to publishing the
// new ones, side effect included: two writers never undo each other's change, file and memory
// always hold the same settings, and the files made from the settings come from one record, never
// a mix of two. Readers take a third lock, held only to copy or to publish, so they never wait for
// a file.
//
// Another launcher on the same data folder may have stored its own change since this one last
// read or wrote "settings.json" (the file's identity tells): a writer then starts from what the
// file holds and puts only the values its change sets on top, so neither launcher undoes the
// other's change, and with_current takes the file's settings as they are.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "error/launcher_error.hpp"
#include "platform/file_identity.hpp"
#include "settings/user_settings.hpp"

namespace kyv::settings {

class SettingsStore {
 public:
  // Writes what is made from the settings (it cannot fail the change; it reports on its own).
  using SideEffect = std::function<void(const UserSettings&)>;

  // `initial` is what start-up read (or the defaults); it is not written here. `file_unread`:
  // start-up left the file as it is (unread, or not set aside), so only the player's own change
  // (update, replace) writes it; until then a recorded javaPath lives in memory.
  SettingsStore(std::filesystem::path data_folder, std::optional<std::filesystem::path> home, UserSettings initial,
                bool file_unread = false);
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // The settings in effect, copied under the readers' lock.
  [[nodiscard]] UserSettings current() const;

  // Applies `change` to a copy of the current settings and checks the result; then writes it
  // (over what another launcher stored meanwhile, the values it changes alone) through a temporary
  // file renamed over "settings.json", makes it current and only then runs `effect` on it, all
  // under the writers' lock. A check that fails or a file that cannot be written changes nothing
  // and runs no effect. Answers the settings now in effect.
  [[nodiscard]] Result<UserSettings> update(const std::function<void(UserSettings&)>& change,
                                            const SideEffect& effect = {});

  // update() to `settings`: the values in which they differ from the current ones are the change.
  [[nodiscard]] Result<UserSettings> replace(const UserSettings& settings, const SideEffect& effect = {});

  // update() that stores `settings` whole, whatever another launcher stored (a reset).
  [[nodiscard]] Result<UserSettings> overwrite(const UserSettings& settings, const SideEffect& effect = {});

  // Runs `effect` on the settings in effect (taken from "settings.json" when another launcher has
  // stored them since), under the writers' lock: an install or a launch writing the preference
  // files never interleaves with a save, and writes what is in force.
  void with_current(const SideEffect& effect);

  // Records the runtime an operation settled on as the javaPath setting; nothing is written when
  // the setting already names it.
  [[nodiscard]] Result<void> record_java_path(const std::string& java_path);

  [[nodiscard]] const std::filesystem::path& data_folder() const { return data_folder_; }
  [[nodiscard]] const std::optional<std::filesystem::path>& home() const { return home_; }

 private:
  [[nodiscard]] Result<UserSettings> write(const std::function<void(UserSettings&)>& change, const SideEffect& effect,
                                           bool keep_others);
  // What "settings.json" holds when another launcher wrote it since `seen_`, read and checked; none
  // when nobody did, or it cannot be used. The caller holds the writers' and the file's lock.
  [[nodiscard]] std::optional<UserSettings> written_elsewhere();
  // Writes `next` and then makes it current; the caller holds the writers' lock.
  [[nodiscard]] Result<void> commit(const UserSettings& next);
  void publish(UserSettings next);

  const std::filesystem::path data_folder_;
  const std::optional<std::filesystem::path> home_;
  // Held by every writer for its whole change, side effect included.
  std::mutex writers_;
  // Guarded by `writers_`.
  bool file_unread_;
  // The identity of "settings.json" as this launcher last read or wrote it. Guarded by `writers_`.
  std::optional<platform::FileIdentity> seen_;
  // Guards `settings_`: shared to copy it, exclusive only to publish a new record.
  mutable std::shared_mutex mutex_;
  UserSettings settings_;
};

}  // namespace kyv::settings
