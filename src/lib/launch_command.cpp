#include "lib/launch_command.hpp"

#include <optional>
#include <string>
#include <utility>

#include "auth/account.hpp"
#include "auth/credentials.hpp"
#include "auth/minecraft_session.hpp"
#include "launcher/crash_files.hpp"
#include "launcher/game_ticket.hpp"
#include "launcher/launch_pipeline.hpp"
#include "lib/app_state.hpp"
#include "lib/install_pipeline.hpp"
#include "lib/operation.hpp"
#include "lib/settings_commands.hpp"
#include "lib/snapshot.hpp"
#include "manifests/manifest_sources.hpp"
#include "processes/game_process.hpp"
#include "updater/modpack_update.hpp"

namespace kyv::lib {
namespace {

namespace fs = std::filesystem;

// The account record, with whether its sign-in still holds decided by the credential store.
Result<std::optional<launcher::LaunchAccount>> signed_in_account(const AppState& state) {
  auto account = auth::load_account(state.data_dir, *state.secrets, state.clocks.system());
  if (!account) return fail(std::move(account.error()));
  if (!*account) return std::optional<launcher::LaunchAccount>();
  const auto& a = **account;
  return std::optional(launcher::LaunchAccount{{a.username, a.uuid, a.provider}, a.authenticated});
}

// The game-services token the command line carries (a Microsoft account's; "0" for the others).
Result<std::string> access_token(const AppState& state, const launcher::LaunchAccount& account) {
  auth::AccountSummary summary;
  summary.provider = account.identity.provider;
  summary.username = account.identity.username;
  summary.uuid = account.identity.uuid;
  summary.authenticated = account.authenticated;
  return auth::launch_access_token(*state.secrets, summary);
}

Result<std::optional<std::string>> game_ticket(const AppState& state) {
  const launcher::TicketSessionSource sessions{
      .secret_get = [&state](std::string_view entry) { return auth::secret_get(*state.secrets, entry); },
      .confirm_minecraft_session =
          [&state](std::string_view token) {
            return auth::confirm_minecraft_session(state.downloader, state.config, *state.secrets, token);
          },
  };
  return launcher::request_game_ticket(state.downloader, state.config, sessions);
}

Result<void> start_game(AppState& state, const processes::LaunchPlan& plan) {
  // The game inherits the launcher's own environment; its argument file lives in the data folder.
  const processes::GameStartContext context{state.log, platform::Environment::from_process(), state.data_dir};
  return processes::start_game_process(state.game, plan, context);
}

launcher::LaunchServices launch_services(AppState& state, Operation& operation) {
  return launcher::LaunchServices{
      .config = state.config,
      .operation = operation,
      .load_account = [&state] { return signed_in_account(state); },
      .clear_cancel = [&state] { state.cancel->store(false); },
      .fetch_remote_manifest = [&state] { return manifests::fetch_remote_manifest(state.config, state.downloader); },
      .make_current = [&state](const manifests::ModpackManifest& fetched) { state.manifest.replace(fetched); },
      // An update cut off earlier is finished or undone before the record is compared.
      .read_installed_manifest =
          [&state, &operation](const fs::path& game) -> Result<std::optional<manifests::ModpackManifest>> {
        if (auto recovered = updater::recover_interrupted_update(game, operation); !recovered) {
          return fail(std::move(recovered.error()));
        }
        return installed_record(state, game);
      },
      .apply_modpack_update =
          [&state, &operation](const fs::path& game, const manifests::ModpackManifest& target) {
            return updater::apply_modpack_update(game, target, state.downloader, operation, {},
                                                 file_check_parallelism(state.settings.current()));
          },
      .apply_client_preferences = [&state](const fs::path& game) -> Result<void> {
        apply_current_client_preferences(state, game);
        return {};
      },
      .ensure_java = [&state, &operation](const settings::UserSettings& settings) -> Result<fs::path> {
        auto java = choose_java(state, operation, settings);
        if (!java) return fail(std::move(java.error()));
        return fs::path(java->path);
      },
      .request_game_ticket = [&state] { return game_ticket(state); },
      .access_token = [&state](const launcher::LaunchAccount& account) { return access_token(state, account); },
      .start_game = [&state](const processes::LaunchPlan& plan) { return start_game(state, plan); },
      .crash_folder = state.data_dir / launcher::kJvmCrashFolder,
  };
}

}  // namespace

CommandAnswer launch_game_command(AppState& state) {
  auto launched = run_operation(state, OperationKind::kLaunchGame, [&state](Operation& operation) {
    // The run keeps the settings it starts with; a change saved meanwhile counts from the next
    // launch, except for the preference files, which follow the settings in force when written.
    const auto game = game_directory(state);
    const auto settings = state.settings.current();
    return launcher::launch_game_pipeline(launch_services(state, operation), game, settings);
  });
  if (!launched) return fail(std::move(launched.error()));
  return nullptr;
}

}  // namespace kyv::lib
