#include "launcher/game_process.hpp"

#include <thread>

#include <fmt/format.h>

#include "common/utf8.hpp"
#include "error/error_codes.hpp"
#include "launcher/argument_file.hpp"
#include "launcher/crash_files.hpp"
#include "launcher/game_lock.hpp"
#include "processes/line_reader.hpp"
#include "processes/process_identity.hpp"

namespace kyv::launcher {
namespace {

using processes::ChildProcess;
using processes::ExitStatus;
using processes::LineReader;
using processes::SpawnOptions;

using logging::LogLevel;

// A longer line is logged in pieces rather than held whole in memory.
constexpr std::size_t kMaxGameLineBytes = 1024 * 1024;

LauncherError exited_early(const ExitStatus& status) {
  return listed_error("GAME_EXITED_EARLY")
      .with_detail_str("код завершения: " + exit_status_text(status))
      .with_recommendation("Откройте раздел «Логи» — причина запуска записана в конце файла.");
}

// The child's own io_error names the step it was started for; these name the step that failed.
LauncherError restep(LauncherError e, std::string_view step) { return error::renamed_step(std::move(e), step); }

constexpr std::string_view kStopStep = "остановить Minecraft";
constexpr std::string_view kStoppedLine = "Minecraft process was stopped by the launcher";
// How long a stop waits for a game it did not start to end after SIGKILL (it cannot be reaped).
constexpr std::chrono::seconds kForeignStopWait{30};
// How long a stop waits for a game that holds its folder to be recorded (its launcher records it
// right after the start).
constexpr int kRecordLooks = 10;
constexpr std::chrono::milliseconds kRecordPoll{100};

LauncherError unknown_game() {
  return listed_error("GAME_PROCESS_UNKNOWN")
      .with_recommendation("Закройте игру и окна, которые она открыла, затем повторите.");
}

// Stops the game of `game_folder` that another launcher started, or this one before it was
// started again: found by its record and signalled through a handle on that very process.
Result<void> stop_folder_game(const std::filesystem::path& game_folder, logging::LauncherLog& log) {
  for (int look = 0; look < kRecordLooks; ++look) {
    if (look > 0) std::this_thread::sleep_for(kRecordPoll);
    auto found = look_for_game(game_folder, kStopStep);
    if (!found) return fail(std::move(found.error()));
    if (!found->running) return {};
    if (!found->process) continue;
    auto game = processes::LivingProcess::open(*found->process, kStopStep);
    if (!game) return fail(std::move(game.error()));
    // Gone: it ended meanwhile, or the folder is held by something it left behind.
    if (!*game) continue;
    auto ended = (*game)->kill_and_wait(kForeignStopWait, kStopStep);
    if (!ended) return fail(std::move(ended.error()));
    if (!*ended) return fail(error::io_error(kStopStep, std::make_error_code(std::errc::timed_out)));
    log.write(LogLevel::kWarn, kStoppedLine);
    return {};
  }
  return fail(unknown_game());
}

void start_pump(common::UniqueFd pipe, const std::shared_ptr<logging::LauncherLog>& log, LogLevel level) {
  if (!pipe.valid()) return;
  try {
    std::thread([pipe = std::move(pipe), log, level]() mutable {
      pump_game_output(std::move(pipe), log, level);
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the pipe closes here, and the game sees a closed pipe instead of a full one.
  }
}

}  // namespace

LauncherError game_end_error(const GameEnd& end, const std::filesystem::path& jvm_crash_folder) {
  auto error = listed_error("GAME_EXITED").with_detail_str("код завершения: " + exit_status_text(end.status));
  if (const auto report = find_crash_report(end.game.game_folder, jvm_crash_folder, end.pid, end.game.started_at)) {
    return std::move(error).with_recommendation(fmt::format(
        "Отчёт о сбое: {}. Последние строки игры — в разделе «Логи».", common::lossy_utf8(report->native())));
  }
  return std::move(error).with_recommendation("Откройте раздел «Логи» — причина записана в конце файла.");
}

std::string exit_status_text(const ExitStatus& status) {
  if (status.code) return std::to_string(*status.code);
  if (status.signal) return fmt::format("signal {}", *status.signal);
  return "unknown";
}

Result<void> start_game_process(GameSlot& slot, const LaunchPlan& plan, const GameStartContext& context) {
  auto lease = slot.lock();

  if (lease.occupied()) {
    auto ended = lease.process()->try_wait();
    if (!ended) return fail(restep(std::move(ended.error()), "проверить игровой процесс"));
    if (!*ended) return fail(listed_error("GAME_ALREADY_RUNNING"));
    (void)lease.take();  // ended unnoticed: dropped without a log line
  }

  // The folder's own record of its game: a game another launcher (or an earlier start of this
  // one) left running holds it.
  auto claim = GameClaim::take(plan.working_folder);
  if (!claim) return fail(std::move(claim.error()));

  (void)remove_stale_argument_files(context.argument_folder);
  auto argument_file = ArgumentFile::create(context.argument_folder, plan.arguments, "запустить Minecraft");
  if (!argument_file) return fail(std::move(argument_file.error()));

  SpawnOptions options;
  options.program = plan.java;
  options.arguments = plan.command_line_arguments;
  options.arguments.push_back(argument_file->argument());
  options.working_directory = plan.working_folder;
  options.environment = context.environment.all();
  for (const auto& name : plan.removed_environment) options.environment.erase(name);
  for (const auto& [name, value] : plan.environment) options.environment[name] = value;
  options.environment[std::string(kEarlyWindowDarkVariable)] = "1";
  options.action = "запустить Minecraft";
  // The game keeps running when the launcher is closed.
  options.ends_with_launcher = false;
  options.kept_descriptor = claim->descriptor();

  const auto started_at = std::chrono::system_clock::now();
  auto child = [&]() -> Result<ChildProcess> {
    std::unique_lock<std::mutex> held;
    if (context.look_guard != nullptr) held = std::unique_lock(*context.look_guard);
    if (context.last_look) {
      if (auto go_on = context.last_look(); !go_on) return fail(std::move(go_on.error()));
    }
    return ChildProcess::spawn(options);
  }();
  if (!child) return fail(std::move(child.error()));
  claim->hand_over(child->pid());
  context.log->write(LogLevel::kInfo, fmt::format("Minecraft process started (pid {})", std::max(child->pid(), 0)));
  start_pump(child->take_stdout(), context.log, LogLevel::kGame);
  start_pump(child->take_stderr(), context.log, LogLevel::kGameErr);

  context.wait_watch(child->pid(), context.watch);

  auto ended = child->try_wait();
  if (!ended) return fail(restep(std::move(ended.error()), "проверить запуск Minecraft"));
  if (*ended) {
    context.log->write(LogLevel::kError, "Minecraft exited during startup with code " + exit_status_text(**ended));
    return fail(exited_early(**ended));
  }
  lease.store(std::move(*child), {plan.working_folder, started_at});
  return {};
}

void wait_whole_watch(pid_t /*pid*/, std::chrono::milliseconds length) { std::this_thread::sleep_for(length); }

void pump_game_output(common::UniqueFd pipe, const std::shared_ptr<logging::LauncherLog>& log, LogLevel level) {
  LineReader reader(std::move(pipe), kMaxGameLineBytes);
  for (;;) {
    auto line = reader.next_line();
    if (!line || !*line) return;  // the reader has closed the pipe
    log->write(level, common::lossy_utf8(**line));
  }
}

Result<void> stop_game(GameSlot& slot, const std::filesystem::path& game_folder, logging::LauncherLog& log) {
  auto lease = slot.lock();
  if (lease.occupied() && lease.check(log) != GameCheck::ended) {
    // The game alone: what it started (a browser opened from a link) is the player's and lives on.
    auto killed = lease.process()->kill(ChildProcess::KillScope::process_only);
    if (!killed) return fail(restep(std::move(killed.error()), kStopStep));
    log.write(LogLevel::kWarn, kStoppedLine);
    (void)lease.take();
    return {};
  }
  return stop_folder_game(game_folder, log);
}

}  // namespace kyv::launcher
