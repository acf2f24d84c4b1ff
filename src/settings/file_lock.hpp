#pragma once
// One writer of "settings.json" at a time across launcher processes. Two launchers can share one
// data folder (two desktop sessions of the same player, a start without a session bus, where the
// single-instance hand-over cannot happen); each change of the settings, with the game's
// preference files made from them, and the start-up clean-up of what a cut-off write left, holds
// this lock.
//
// An exclusive flock on "settings.lock" in the data folder: it belongs to the open file, so it
// also keeps out a second holder in the same process, and it ends with the process however that
// ends (kill -9 included), so a lock file left behind never blocks anyone.
#include <filesystem>
#include <string_view>

#include "common/unique_fd.hpp"

namespace kyv::settings {

inline constexpr std::string_view kSettingsLockName = "settings.lock";

class SettingsFileLock {
 public:
  // Waits for the lock of `data_folder`. Where no lock file can be opened (a read-only data folder
  // that never held one, something else in its place) the holder goes on unlocked: nothing can be
  // written there then, and the change fails on its own write.
  [[nodiscard]] static SettingsFileLock take(const std::filesystem::path& data_folder);

  SettingsFileLock(SettingsFileLock&&) noexcept = default;
  SettingsFileLock& operator=(SettingsFileLock&&) noexcept = default;
  SettingsFileLock(const SettingsFileLock&) = delete;
  SettingsFileLock& operator=(const SettingsFileLock&) = delete;
  ~SettingsFileLock() = default;

  // Whether the lock is held (false: the holder goes on unlocked, see take).
  [[nodiscard]] bool held() const { return fd_.valid(); }

 private:
  explicit SettingsFileLock(common::UniqueFd fd) : fd_(std::move(fd)) {}
  common::UniqueFd fd_;
};

}  // namespace kyv::settings
