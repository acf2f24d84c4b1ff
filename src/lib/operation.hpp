#pragma once
// The frame every long operation runs in: install, verify, update, launch and the mod commands.
//
//   CommandAnswer verify_profile_command(AppState& state) {
//     auto done = run_operation(state, OperationKind::kVerifyProfile, [&](Operation& op) -> Result<void> {
//       op.begin(0);                          // the kind's first stage, active and cancellable
//       auto checked = verify_required_mods(game_folder, manifest, op);  // steps take op as
//       ...                                   // models::OperationContext& (stages, progress(),
//       return {};                            // cancelled(), log lines)
//     });
//     if (!done) return fail(std::move(done.error()));
//     return nullptr;
//   }
//
// run_operation waits for the operation mutex (a second operation queues behind the first, it is
// not refused), clears the cancel flag (a cancel pressed while idle never reaches the next
// operation), takes the game folder's lock (updater::GameFolderLock: another launcher process on
// the same folder is waited for a bounded time, then the answer is GAME_FOLDER_BUSY), refuses while
// a game runs (GAME_ALREADY_RUNNING for a launch, GAME_RUNNING for the others, which would move the
// running game's files; nothing has been asked or moved then), runs the body
// and then, exactly once and still under the mutex, sets the kind's closing stage and writes the
// kind's failure line, also when the body throws.
//
// A new long operation: add its kind to OperationKind and its texts to operation_texts().
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "error/launcher_error.hpp"
#include "models/operation_context.hpp"

namespace kyv::lib {

struct AppState;

enum class OperationKind {
  kInstallProfile,
  kVerifyProfile,
  kUpdateModpack,
  // Sets its own stages (the launch pipeline's).
  kLaunchGame,
  // The mod commands: they hold the mutex but show no stage.
  kModChange,
};

enum class OperationOutcome { kSucceeded, kFailed, kCancelled };

// The texts a kind shows; none for the kinds that show none of their own.
struct OperationTexts {
  std::optional<std::string_view> first_stage;
  std::optional<std::string_view> succeeded_stage;
  // Also the stage of a cancelled operation.
  std::optional<std::string_view> failed_stage;
  // Logged at ERROR, followed by the error's message, when the operation fails.
  std::optional<std::string_view> failure_line;
};

[[nodiscard]] OperationTexts operation_texts(OperationKind kind);

// How an operation ended: cancelled when its error is the download client's cancellation.
[[nodiscard]] OperationOutcome outcome_of(const Result<void>& result);

// One running operation, lent to its body and, as models::OperationContext, to its steps.
class Operation final : public models::OperationContext {
 public:
  Operation(AppState& state, OperationKind kind);

  [[nodiscard]] AppState& state() const { return state_; }
  [[nodiscard]] OperationKind kind() const { return kind_; }

  // Sets the kind's first stage, active and cancellable, with `total` bytes; the closing stage
  // shows the same total.
  void begin(std::uint64_t total);

  void set_stage(std::string_view stage, std::uint64_t total, bool active) override;
  void set_sub_stage(std::string_view label, std::uint64_t total) override;
  void set_total_bytes(std::uint64_t total) override;
  [[nodiscard]] models::ProgressCallback progress() override;
  [[nodiscard]] bool cancelled() const override;
  void log_info(std::string_view line) override;
  void log_warn(std::string_view line) override;
  void log_error(std::string_view line) override;

  // The closing stage and failure line of the kind; run_operation calls it once.
  void finish(const Result<void>& result);

 private:
  AppState& state_;
  OperationKind kind_;
  std::uint64_t total_ = 0;
};

// The answer of an operation the player cancelled (DOWNLOAD_CANCELLED), when they did: asked
// between the steps of a pipeline, so a step that is no download ends the operation at the next
// boundary.
[[nodiscard]] Result<void> stop_if_cancelled(const models::OperationContext& op);

// Runs `body` as one long operation of `kind` (see the top of this file). Answers the body's result.
[[nodiscard]] Result<void> run_operation(AppState& state, OperationKind kind,
                                         const std::function<Result<void>(Operation&)>& body);

}  // namespace kyv::lib
