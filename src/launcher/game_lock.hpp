#pragma once
// The running game as a fact of its game folder rather than of one launcher's memory, so that a
// launcher closed, killed or started again, and another launcher on the same folder, know it.
//
// The launch takes an exclusive flock on ".launcher/game.lock" (a `GameClaim`), hands the locked
// descriptor to the game, which keeps it open, and lets go of its own copy once the game runs: the
// lock then lasts exactly as long as the game (and whatever the game started that kept the
// descriptor). No launcher can end it early or, killed -9, leave it behind, and a reboot ends it.
// The same file holds the game's identity (pid, start time, boot), written once the game has
// started: what a stop needs to end the game, and never a process that only reuses its pid.
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/unique_fd.hpp"
#include "error/launcher_error.hpp"
#include "processes/process_identity.hpp"

namespace kyv::launcher {

inline constexpr std::string_view kGameLockName = "game.lock";

// What a look at a game folder found.
struct FolderGame {
  bool running = false;
  // The game's process as its launch recorded it; none when no game runs, or while one runs
  // unrecorded (its launcher ended between the start and the record).
  std::optional<processes::ProcessIdentity> process;
};

// Looks whether a game runs in `game_folder`, without waiting and without making anything: a
// folder without the lock file holds no game. The lock is taken only for the look and only shared,
// so looks never disturb one another. IO_ERROR for `step` when the lock file is there but cannot be
// opened or asked.
[[nodiscard]] Result<FolderGame> look_for_game(const std::filesystem::path& game_folder, std::string_view step);

// A launch's hold on its game folder from its last check to the game's start.
class GameClaim {
 public:
  // Makes ".launcher" and the lock file when missing (a link in place of either is refused, never
  // followed) and locks it. A look under way is waited out; a game holding it is
  // GAME_ALREADY_RUNNING. IO_ERROR "запустить Minecraft" when the lock file cannot be made.
  [[nodiscard]] static Result<GameClaim> take(const std::filesystem::path& game_folder);

  // The locked descriptor, for the game to keep (processes::SpawnOptions::kept_descriptor).
  [[nodiscard]] int descriptor() const { return file_.get(); }

  // Records the started game in the lock file and lets go of this launcher's copy of the lock: it
  // is the game's alone from here. A game already gone leaves no record.
  void hand_over(pid_t game);

 private:
  explicit GameClaim(common::UniqueFd file) : file_(std::move(file)) {}
  common::UniqueFd file_;
};

}  // namespace kyv::launcher
