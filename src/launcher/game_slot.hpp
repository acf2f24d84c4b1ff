#pragma once
// The running game: none or one started game process, behind the lock that the launch holds from
// its check for a running game through the start and the early-exit watch, and that a stop holds
// while it ends the game. Whoever finds the game ended logs it and frees the slot, under the lock,
// so the end is logged exactly once.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "logging/launcher_log.hpp"
#include "processes/child_process.hpp"

namespace kyv::launcher {

// What a look at the slot found.
enum class GameCheck {
  empty,    // no game stored
  running,  // the stored game still runs
  ended,    // the stored game had ended: logged, and the slot is empty now
  unknown,  // the check itself failed: logged; the game stays in the slot
};

// What the launcher knows of a game it started, beside its process.
struct StartedGame {
  std::filesystem::path game_folder;
  std::chrono::system_clock::time_point started_at;
};

// How a game the slot held ended, found by a look at it: kept until taken, for the page's notice.
struct GameEnd {
  processes::ExitStatus status;
  pid_t pid = 0;
  StartedGame game;
};

// "Minecraft process finished with exit code Some(<code>)", or "... None" when a signal ended it.
[[nodiscard]] std::string game_finished_line(const processes::ExitStatus& status);

class GameSlot {
 public:
  // The slot with its lock held, for as long as the lease lives.
  class Lease {
   public:
    [[nodiscard]] bool occupied() const { return slot_->process_.has_value(); }
    // The stored game, or null.
    [[nodiscard]] processes::ChildProcess* process() { return slot_->process_ ? &*slot_->process_ : nullptr; }

    // Looks at the stored game without waiting. An ended game is logged (INFO for exit code 0,
    // ERROR otherwise), its end kept (take_end) and its handle dropped; a failed check is logged
    // at ERROR as "Unable to inspect Minecraft process: " and the system's error text.
    GameCheck check(logging::LauncherLog& log);
    // The end the last look found, once: none when no look has found one since.
    std::optional<GameEnd> take_end() { return std::exchange(slot_->end_, std::nullopt); }

    // Stores a started game in the empty slot (a stored one would be dropped unwatched: a broken
    // invariant that ends the process).
    void store(processes::ChildProcess game, StartedGame started = {});
    // Empties the slot, handing over whatever it held (a stop ends and waits for it).
    std::optional<processes::ChildProcess> take();

   private:
    friend class GameSlot;
    explicit Lease(GameSlot& slot) : slot_(&slot), lock_(slot.mutex_) {}
    GameSlot* slot_;
    std::unique_lock<std::mutex> lock_;
  };

  GameSlot() = default;
  GameSlot(const GameSlot&) = delete;
  GameSlot& operator=(const GameSlot&) = delete;

  // Waits for the lock (a launch holds it through its early-exit watch).
  [[nodiscard]] Lease lock() { return Lease(*this); }

 private:
  std::mutex mutex_;
  std::optional<processes::ChildProcess> process_;
  StartedGame started_;
  std::optional<GameEnd> end_;
};

}  // namespace kyv::launcher
