#include "lib/launch_pipeline.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "auth/account.hpp"
#include "auth/credentials.hpp"
#include "auth/microsoft_login.hpp"
#include "auth/minecraft_session.hpp"
#include "error/error_codes.hpp"
#include "kyv/deployment.hpp"
#include "launcher/crash_files.hpp"
#include "launcher/early_window.hpp"
#include "launcher/game_process.hpp"
#include "launcher/game_ticket.hpp"
#include "launcher/launch_plan.hpp"
#include "lib/account_commands.hpp"
#include "lib/app_state.hpp"
#include "lib/current_pack.hpp"
#include "lib/install_pipeline.hpp"
#include "lib/operation.hpp"
#include "lib/settings_commands.hpp"
#include "lib/snapshot.hpp"
#include "manifests/manifest_sources.hpp"
#include "updater/modpack_update.hpp"

namespace kyv::lib {
namespace {

namespace fs = std::filesystem;

LauncherError account_required() { return listed_error("ACCOUNT_REQUIRED"); }

LauncherError update_check_failed(const LauncherError& cause) {
  return listed_error("UPDATE_CHECK_FAILED")
      .with_detail_error(cause)
      .with_recommendation("Проверьте интернет и доступность " + std::string(deployment::server_web_host) +
                           ", затем повторите запуск.")
      .with_retryable(true);
}

LauncherError update_required_error(std::string_view pack_version) {
  auto required = listed_error("UPDATE_REQUIRED");
  required.message += pack_version;
  return std::move(required).with_recommendation("Нажмите «Обновить» или включите автообновление в настройках.");
}

// The account record, with whether its sign-in still holds decided by the credential store; a
// record whose sign-in no longer holds is ACCOUNT_REQUIRED, unless the store could not tell (a
// locked keyring): then the store's own error says what to do, not "sign in first".
Result<auth::AccountSummary> signed_in_account(const AppState& state) {
  auto checked = auth::check_account(state.data_dir, *state.secrets, state.clocks.system());
  if (!checked) return fail(std::move(checked.error()));
  if (checked->account && !checked->account->authenticated && checked->store_problem) {
    return fail(std::move(*checked->store_problem));
  }
  if (!checked->account || !checked->account->authenticated) return fail(account_required());
  return std::move(*checked->account);
}

// The account the launch began with is still the one signed in: a sign-out (or another account's
// sign-in) while the launch ran starts no game as it, and keeps nothing for it.
Result<void> still_signed_in(const AppState& state, const auth::AccountSummary& account) {
  auto now = signed_in_account(state);
  if (!now) return fail(std::move(now.error()));
  if (now->provider != account.provider || now->uuid != account.uuid) {
    return fail(listed_error("ACCOUNT_CHANGED").with_recommendation("Запустите игру снова.").with_retryable(true));
  }
  return {};
}

// The installed record, after an update cut off earlier has been finished or undone.
Result<std::optional<manifests::ModpackManifest>> installed_pack(AppState& state, models::OperationContext& op,
                                                                 const fs::path& game) {
  if (auto recovered = updater::recover_interrupted_update(game, op); !recovered) {
    return fail(std::move(recovered.error()));
  }
  return installed_record(state, game);
}

Result<std::optional<std::string>> game_ticket(AppState& state, const auth::AccountSummary& account,
                                               const auth::LaunchSecrets& secrets) {
  const bool microsoft = account.provider == auth::kProviderMicrosoft;
  const launcher::TicketSessionSource sessions{
      .stored_session = secrets.session,
      .minecraft_access_token = microsoft ? std::optional(secrets.access_token) : std::nullopt,
      .confirm_minecraft_session = [&](std::string_view token) -> Result<std::string> {
        auto session = auth::confirm_minecraft_session(state.downloader, state.config, token);
        if (!session) return session;
        // Kept as this account's for the next launch (one that cannot be kept is asked for again),
        // and used, only while the account is still the one signed in.
        const std::lock_guard change(state.account_change);
        if (auto same = still_signed_in(state, account); !same) return fail(std::move(same.error()));
        (void)auth::secret_set_for(*state.secrets, auth::kSessionEntry, account, *session);
        return session;
      },
  };
  return launcher::request_game_ticket(state.downloader, state.config, sessions);
}

Result<launcher::LaunchPlan> launch_plan(const AppState& state, const fs::path& game,
                                         const settings::UserSettings& settings, const auth::AccountSummary& account,
                                         const std::string& token, const models::JavaInstallation& java,
                                         std::optional<std::string> ticket) {
  // The game-services token the command line carries (a Microsoft account's; "0" for the others).
  auto access_token = [&token]() -> Result<std::string> { return token; };
  return launcher::build_launch_plan({state.config,
                                      game,
                                      settings,
                                      {account.username, account.uuid, account.provider},
                                      access_token,
                                      java.path,
                                      std::move(ticket),
                                      state.data_dir / launcher::kJvmCrashFolder});
}

Result<void> start_game(AppState& state, const launcher::LaunchPlan& plan, const auth::AccountSummary& account) {
  // The game inherits the launcher's own environment; its argument file lives in the data folder.
  launcher::GameStartContext context{state.log, platform::Environment::from_process(), state.data_dir,
                                     state.clocks.game_watch, state.clocks.wait_game_watch};
  // Looked at again right before the start, with every account change held off until the game
  // has started: it never starts as an account signed out meanwhile.
  context.last_look = [&state, &account] { return still_signed_in(state, account); };
  context.look_guard = &state.account_change;
  return launcher::start_game_process(state.game, plan, context);
}

}  // namespace

Result<void> prelaunch_modpack_check(AppState& state, models::OperationContext& op, const fs::path& game_folder,
                                     const settings::UserSettings& settings) {
  auto fetched = fetch_server_pack(state, "Pre-launch modpack manifest loaded: ");
  if (!fetched) return fail(update_check_failed(fetched.error()));

  auto installed = installed_pack(state, op, game_folder);
  if (!installed) return fail(std::move(installed.error()));
  if (*installed && (*installed)->pack_version == fetched->pack_version) {
    op.set_stage(kStageUpToDate, 0, true);
    return {};
  }
  if (!settings.auto_update) return fail(update_required_error(fetched->pack_version));
  // Still in the cancellable check: a cancel pressed while the manifest came stops here.
  if (auto go_on = stop_if_cancelled(op); !go_on) return go_on;

  op.set_stage(std::string(kStageUpdatingTo) + fetched->pack_version, 0, true);
  if (auto updated =
          updater::apply_modpack_update(game_folder, *fetched, state.downloader, op, update_system(state),
                                        file_check_parallelism(state.settings.current()), state.digests.get());
      !updated) {
    // A jar not of the pack where the new pack puts one stops the update before any file moves:
    // the installed pack is whole, and the game starts with it. The update offered on Home says why.
    if (updated.error().code == "MOD_FILE_CONFLICT" && *installed) {
      op.log_warn(fmt::format("Modpack update to {} not applied, installed pack {} launched: {} ({})",
                              fetched->pack_version, (*installed)->pack_version, updated.error().message,
                              updated.error().detail.value_or("")));
      return {};
    }
    return updated;
  }
  op.set_stage(kStageUpdated, 0, true);
  return {};
}

Result<void> launch_game_pipeline(AppState& state, models::OperationContext& op) {
  // How the previous game ended has been told: a new launch makes it old news.
  state.game_end.replace(std::nullopt);
  const auto game = game_directory(state);
  const auto settings = state.settings.current();

  auto account = signed_in_account(state);
  if (!account) return fail(std::move(account.error()));
  // A game token an earlier release stored bare may be another account's: asked about first, as a
  // change of the account's secrets.
  {
    const std::lock_guard change(state.account_change);
    if (auto confirmed = auth::confirm_unowned_game_token(auth_context(state), *account); !confirmed) {
      return fail(std::move(confirmed.error()));
    }
  }
  // The token and the session, read once and only as the account's own: a record and a token of
  // two accounts (a sign-in cut off between its writes, a restored backup) start nothing.
  auto secrets = auth::launch_secrets(*state.secrets, *account);
  if (!secrets) return fail(std::move(secrets.error()));

  state.cancel->store(false);
  op.set_stage(kStageChecking, 0, true);
  auto checked = prelaunch_modpack_check(state, op, game, settings);
  op.set_stage(checked ? kStagePreparing : kStageUpdateFailed, 0, false);
  if (!checked) return checked;
  // The check can take minutes (an update): the player may have signed out meanwhile.
  if (auto same = still_signed_in(state, *account); !same) return same;

  // The settings in force now, not the launch's copy: a save made meanwhile must not be undone.
  apply_current_client_preferences(state, game);
  if (const auto left = launcher::apply_early_window_setting(game)) op.log_warn(*left);

  auto java = choose_java(state, op, settings);
  if (!java) return fail(std::move(java.error()));

  auto ticket = game_ticket(state, *account, *secrets);
  if (!ticket) return fail(std::move(ticket.error()));

  auto plan = launch_plan(state, game, settings, *account, secrets->access_token, *java, std::move(*ticket));
  if (!plan) return fail(std::move(plan.error()));

  return start_game(state, *plan, *account);
}

}  // namespace kyv::lib
