#pragma once
// One launcher at a time in a game folder. Two launcher processes can share one game folder (two
// desktop sessions of the same player, a start without a session bus); whichever changes it must
// hold this lock for the whole change, or the other may take a live update's journal for an
// interrupted one and move its files back under it. Every long operation holds it, and so must
// anything else that runs the recovery of interrupted updates or moves mod files.
//
// An exclusive flock on ".launcher/game-folder.lock": it belongs to the open file, so it also keeps
// out a second holder in the same process, and it ends with the process however that ends (a kill
// -9 included): a lock file left behind never blocks anyone.
#include <chrono>
#include <filesystem>
#include <string_view>

#include "common/unique_fd.hpp"
#include "error/launcher_error.hpp"

namespace kyv::updater {

inline constexpr std::string_view kGameFolderLockName = "game-folder.lock";

// How long a second launcher waits for the first before it says the folder is busy: long enough
// for a mod switch in the other window, short enough that a player is not left guessing.
inline constexpr std::chrono::milliseconds kGameFolderWait{5000};

class GameFolderLock {
 public:
  // Takes the lock of `game_folder` (creating the folder and its ".launcher" when missing),
  // waiting up to `wait` while another holder has it. Errors: GAME_FOLDER_BUSY (retryable; detail
  // the game folder) when it is still held after the wait, IO_ERROR naming the place when the lock file
  // cannot be made or opened (a link in its place, or in place of ".launcher", is never followed:
  // ".launcher" is opened without following a link and the lock file inside the folder opened).
  [[nodiscard]] static Result<GameFolderLock> acquire(const std::filesystem::path& game_folder,
                                                      std::chrono::milliseconds wait = kGameFolderWait);

  GameFolderLock(GameFolderLock&&) noexcept = default;
  GameFolderLock& operator=(GameFolderLock&&) = delete;
  GameFolderLock(const GameFolderLock&) = delete;
  GameFolderLock& operator=(const GameFolderLock&) = delete;
  // Lets go. A game folder the lock made and nothing else filled is removed again.
  ~GameFolderLock();

  [[nodiscard]] const std::filesystem::path& game_folder() const { return game_folder_; }

 private:
  GameFolderLock(std::filesystem::path game_folder, common::UniqueFd fd, bool made_folder);
  std::filesystem::path game_folder_;
  common::UniqueFd fd_;
  bool made_folder_ = false;
};

}  // namespace kyv::updater
