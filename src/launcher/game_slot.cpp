/*
 * Carries out the lease's three operations on the slot, all under the mutex the lease holds. check
 * polls the stored child without blocking; once the child has ended, check logs the end, keeps it
 * for take_end and frees the slot, so only one check can ever see that end. store fills an empty
 * slot, and take empties the slot.
 */
#include "launcher/game_slot.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

namespace kyv::launcher {

// Exit code 0 prints as "Some(0)". A status ended by a signal carries no code and prints as
// "None".
std::string game_finished_line(const processes::ExitStatus& status) {
  if (status.code) return fmt::format("Minecraft process finished with exit code Some({})", *status.code);
  return "Minecraft process finished with exit code None";
}

GameCheck GameSlot::Lease::check(logging::LauncherLog& log) {
  auto& process = slot_->process_;
  if (!process) return GameCheck::empty;
  auto status = process->try_wait();
  if (!status) {
    const auto& e = status.error();
    log.write(logging::LogLevel::kError, "Unable to inspect Minecraft process: " + e.detail.value_or(e.message));
    return GameCheck::unknown;
  }
  if (!*status) return GameCheck::running;
  log.write((*status)->code == 0 ? logging::LogLevel::kInfo : logging::LogLevel::kError, game_finished_line(**status));
  // The pid is copied into the end record before reset drops the handle. Together with the start
  // record, it is what game_end_error uses to find a crash report.
  slot_->end_ = GameEnd{**status, process->pid(), slot_->started_};
  process.reset();
  return GameCheck::ended;
}

void GameSlot::Lease::store(processes::ChildProcess game, StartedGame started) {
  // Storing over a live handle would leave that game unwatched, so the process aborts instead of
  // overwriting it.
  if (slot_->process_) {
    (void)std::fputs("a game was stored over a running one\n", stderr);
    std::abort();
  }
  slot_->process_ = std::move(game);
  slot_->started_ = std::move(started);
}

std::optional<processes::ChildProcess> GameSlot::Lease::take() { return std::exchange(slot_->process_, std::nullopt); }

}  // namespace kyv::launcher
