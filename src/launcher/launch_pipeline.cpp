/*
 * Runs the launch as a fixed sequence over the handed-in LaunchServices. launch_game_pipeline
 * checks the account, runs prelaunch_modpack_check, writes the game-side preferences and the
 * early-window setting, gets Java and a game ticket, builds the plan and starts the game. Each
 * step returns at its first failure, so no later step runs after an error. Every stage text goes
 * to the operation with a total of 0.
 */
#include "launcher/launch_pipeline.hpp"

#include "kyv/deployment.hpp"
#include "launcher/early_window.hpp"
#include "launcher/launch_plan.hpp"

namespace kyv::launcher {
namespace {

LauncherError account_required() { return LauncherError("ACCOUNT_REQUIRED", "Сначала войдите в аккаунт"); }

LauncherError update_check_failed(const LauncherError& cause) {
  return LauncherError("UPDATE_CHECK_FAILED", "Не удалось проверить актуальность сборки перед запуском")
      .with_detail_error(cause)
      .with_recommendation("Проверьте интернет и доступность " + std::string(deployment::server_web_host) +
                           ", затем повторите запуск.")
      .with_retryable(true);
}

LauncherError update_required_error(std::string_view pack_version) {
  return LauncherError("UPDATE_REQUIRED", "Доступна сборка KYV TALMA " + std::string(pack_version))
      .with_recommendation("Нажмите «Обновить» или включите автообновление в настройках.");
}

}  // namespace

Result<void> prelaunch_modpack_check(const LaunchServices& s, const std::filesystem::path& game_folder,
                                     const settings::UserSettings& settings) {
  auto fetched = s.fetch_remote_manifest();
  if (!fetched) return fail(update_check_failed(fetched.error()));
  s.operation.log_info("Pre-launch modpack manifest loaded: " + fetched->pack_version);
  // The fetched manifest is made current before the installed record is compared, so it stays
  // current even when the launch is then refused as out of date.
  s.make_current(*fetched);

  auto installed = s.read_installed_manifest(game_folder);
  // An unreadable installed record fails the check, but a missing one is an empty optional and
  // falls through as out of date.
  if (!installed) return fail(std::move(installed.error()));
  // Only equal packVersion texts skip the update; any other installed version, older or newer, is
  // treated as out of date.
  if (*installed && (*installed)->pack_version == fetched->pack_version) {
    s.operation.set_stage(kStageUpToDate, 0, true);
    return {};
  }
  if (!settings.auto_update) return fail(update_required_error(fetched->pack_version));

  s.operation.set_stage(std::string(kStageUpdatingTo) + fetched->pack_version, 0, true);
  if (auto updated = s.apply_modpack_update(game_folder, *fetched); !updated) return updated;
  s.operation.set_stage(kStageUpdated, 0, true);
  return {};
}

Result<void> launch_game_pipeline(const LaunchServices& s, const std::filesystem::path& game_folder,
                                  const settings::UserSettings& settings) {
  auto account = s.load_account();
  if (!account) return fail(std::move(account.error()));
  // A missing account and one that is present but not authenticated both give ACCOUNT_REQUIRED.
  if (!*account || !(*account)->authenticated) return fail(account_required());

  s.clear_cancel();
  s.operation.set_stage(kStageChecking, 0, true);
  auto checked = prelaunch_modpack_check(s, game_folder, settings);
  // The stage that follows the check is shown whether or not the check succeeded, with the flag
  // now false, before a failed check's error is returned.
  s.operation.set_stage(checked ? kStagePreparing : kStageUpdateFailed, 0, false);
  if (!checked) return checked;

  if (auto done = s.apply_client_preferences(game_folder); !done) return done;
  if (auto done = apply_early_window_setting(game_folder); !done) return done;

  auto java = s.ensure_java(settings);
  if (!java) return fail(std::move(java.error()));

  auto ticket = s.request_game_ticket();
  if (!ticket) return fail(std::move(ticket.error()));

  const auto& signed_in = **account;
  // The token is passed as a lambda, so build_launch_plan fetches it only when it reaches that
  // step. The lambda holds a reference to signed_in, which lives in account until this function
  // returns.
  auto plan = build_launch_plan({s.config, game_folder, settings, signed_in.identity,
                                 [&] { return s.access_token(signed_in); }, *java, std::move(*ticket), s.crash_folder});
  if (!plan) return fail(std::move(plan.error()));

  return s.start_game(*plan);
}

}  // namespace kyv::launcher
