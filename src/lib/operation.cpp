#include "lib/operation.hpp"

#include <mutex>
#include <string>

#include "common/utf8.hpp"
#include "downloads/download_errors.hpp"
#include "error/error_codes.hpp"
#include "lib/app_state.hpp"
#include "lib/game_commands.hpp"
#include "mods/mod_list.hpp"
#include "updater/game_folder_lock.hpp"

namespace kyv::lib {

OperationTexts operation_texts(OperationKind kind) {
  switch (kind) {
    case OperationKind::kInstallProfile:
      return {"Подготовка профиля", "Установка завершена", "Ошибка установки", "Installation failed: "};
    case OperationKind::kVerifyProfile:
      return {"Проверка файлов", "Проверка завершена", "Ошибка проверки", std::nullopt};
    case OperationKind::kUpdateModpack:
      return {"Проверка изменений сборки", "Сборка обновлена", "Ошибка обновления", std::nullopt};
    case OperationKind::kLaunchGame:
    case OperationKind::kModChange:
      return {};
  }
  return {};
}

OperationOutcome outcome_of(const Result<void>& result) {
  if (result) return OperationOutcome::kSucceeded;
  if (result.error().code == downloads::download_cancelled().code) return OperationOutcome::kCancelled;
  return OperationOutcome::kFailed;
}

Operation::Operation(AppState& state, OperationKind kind) : state_(state), kind_(kind) {}

void Operation::begin(std::uint64_t total) {
  total_ = total;
  if (auto first = operation_texts(kind_).first_stage) set_stage(*first, total, true);
}

void Operation::set_stage(std::string_view stage, std::uint64_t total, bool active) {
  set_install_stage(state_.progress_target(), stage, total, active);
}

void Operation::set_sub_stage(std::string_view label, std::uint64_t total) {
  set_minecraft_stage(state_.progress_target(), label, total);
}

void Operation::set_total_bytes(std::uint64_t total) { lib::set_total_bytes(state_.progress_target(), total); }

models::ProgressCallback Operation::progress() { return state_.install_progress(); }

bool Operation::cancelled() const { return state_.cancel->load(); }

Result<void> stop_if_cancelled(const models::OperationContext& op) {
  if (op.cancelled()) return fail(downloads::download_cancelled());
  return {};
}

void Operation::log_info(std::string_view line) { state_.log->write(logging::LogLevel::kInfo, line); }

void Operation::log_warn(std::string_view line) { state_.log->write(logging::LogLevel::kWarn, line); }

void Operation::log_error(std::string_view line) { state_.log->write(logging::LogLevel::kError, line); }

void Operation::finish(const Result<void>& result) {
  // What this operation verified is recorded also after a failure or a cancel: what was checked
  // stays checked. The record is written on the cache's own thread, so the end is shown without
  // waiting for the disk; a launcher that ends waits for it.
  state_.digests->save_soon();
  const auto texts = operation_texts(kind_);
  const auto closing = outcome_of(result) == OperationOutcome::kSucceeded ? texts.succeeded_stage : texts.failed_stage;
  if (closing) set_stage(*closing, total_, false);
  if (!result && texts.failure_line) {
    state_.log->write(logging::LogLevel::kError, std::string(*texts.failure_line) + result.error().message);
  }
}

namespace {

// Asked under the game folder's lock, which every launch holds while it starts a game: no game can
// start in the folder between this answer and the operation's end. Every operation but the launch
// moves files the running game has open or reads (its mods above all); the launch would start a
// second game.
Result<void> no_game_running(AppState& state, OperationKind kind, const std::filesystem::path& game) {
  if (!game_running(state, game)) return {};
  if (kind == OperationKind::kLaunchGame) return fail(listed_error("GAME_ALREADY_RUNNING"));
  return fail(listed_error("GAME_RUNNING").with_retryable(true));
}

}  // namespace

Result<void> run_operation(AppState& state, OperationKind kind, const std::function<Result<void>(Operation&)>& body) {
  const std::lock_guard lock(state.operation);
  state.cancel->store(false);
  Operation operation(state, kind);
  Result<void> result;
  try {
    // Another launcher process may work on the same game folder: one of them at a time, and a
    // second one waits its bounded time, then answers that the folder is busy.
    const auto game = game_directory(state);
    const auto folder = updater::GameFolderLock::acquire(game, state.clocks.game_folder_wait);
    if (!folder) {
      result = fail(folder.error());
    } else if (auto idle = no_game_running(state, kind, game); !idle) {
      result = std::move(idle);
    } else {
      // No copy of any launcher runs in the folder now: what one cut off left in the mod folders goes.
      for (const auto& leftover : mods::remove_leftover_copies(game)) {
        operation.log_info("Leftover of an interrupted copy removed: " + common::lossy_utf8(leftover.native()));
      }
      result = body(operation);
    }
  } catch (...) {
    // The dispatcher answers what was thrown; the progress record still closes.
    operation.finish(fail(listed_error("INTERNAL_ERROR")));
    throw;
  }
  operation.finish(result);
  return result;
}

}  // namespace kyv::lib
