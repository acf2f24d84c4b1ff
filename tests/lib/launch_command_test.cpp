// launch_game through the dispatcher over the real pieces (launch_fixture.hpp).
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <functional>
#include <future>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../updater/pack_fixture.hpp"
#include "auth/account.hpp"
#include "launch_fixture.hpp"
#include "launcher/argument_file.hpp"
#include "launcher/game_process.hpp"
#include "lib/app_state.hpp"
#include "lib/current_pack.hpp"
#include "lib/dispatch.hpp"
#include "manifests/manifest_sources.hpp"
#include "settings/user_settings.hpp"
#include "started_state.hpp"

namespace kyv::lib {
namespace {

using LaunchCommand = LaunchFixture;

struct PipelineCase {
  std::string name;
  Account account;
  int manifest_status;
  std::optional<std::string> installed;  // the installed record's packVersion; none: no record
  bool auto_update;
  bool cancel_while_downloading;
  // Expected: the error code (empty: the game runs), the stage each request saw, the stage left,
  // the shared cancel flag afterwards and the packVersion of the server's manifest the launcher
  // knows afterwards (empty: none known, the installed pack stays current).
  std::string code;
  Strings seen;
  std::string stage;
  bool cancel_after;
  std::string current;
};

void PrintTo(const PipelineCase& c, std::ostream* os) { *os << c.name; }

class LaunchPipelineTable : public LaunchCommand, public ::testing::WithParamInterface<PipelineCase> {};

const std::string kChecked = fmt::format("manifest {}|on", kChecking);
const std::string kTicketAsked = fmt::format("ticket {}|off", kPreparing);
const std::string kPrepared = fmt::format("{}|off", kPreparing);
const std::string kCheckFailed = fmt::format("{}|off", kUpdateFailed);

const std::string kUpdating = "mod Обновление сборки до 1.8.0|on";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchPipelineTable,
    ::testing::Values(
        //           name                          account           manifest installed     autoUpdate cancel
        //           code                   seen at requests                     stage left    cancel after current
        PipelineCase{"NoAccount",                  Account::none,    200,     "1.8.0",      true,      false,
                     "ACCOUNT_REQUIRED",    {},                                  "",           false,       ""},
        PipelineCase{"SessionGone",                Account::expired, 200,     "1.8.0",      true,      false,
                     "ACCOUNT_REQUIRED",    {},                                  "",           false,       ""},
        PipelineCase{"ManifestUnavailable",        Account::kyv,     503,     "1.8.0",      true,      false,
                     "UPDATE_CHECK_FAILED", {kChecked},                          kCheckFailed, false,       ""},
        PipelineCase{"UpToDate",                   Account::kyv,     200,     "1.8.0",      true,      false,
                     "",                    {kChecked, kTicketAsked},            kPrepared,    false,       "1.8.0"},
        PipelineCase{"OutOfDateUpdated",           Account::kyv,     200,     "1.7.9",      true,      false,
                     "",                    {kChecked, kUpdating, kTicketAsked}, kPrepared,    false,       "1.8.0"},
        PipelineCase{"NeverInstalledUpdated",      Account::kyv,     200,     std::nullopt, true,      false,
                     "",                    {kChecked, kUpdating, kTicketAsked}, kPrepared,    false,       "1.8.0"},
        PipelineCase{"OutOfDateWithoutAutoUpdate", Account::kyv,     200,     "1.7.9",      false,     false,
                     "UPDATE_REQUIRED",     {kChecked},                          kCheckFailed, false,       "1.8.0"},
        PipelineCase{"UpdateCancelled",            Account::kyv,     200,     "1.7.9",      true,      true,
                     "DOWNLOAD_CANCELLED",  {kChecked, kUpdating},               kCheckFailed, true,        "1.8.0"}),
    [](const ::testing::TestParamInfo<PipelineCase>& info) { return info.param.name; });
// clang-format on

TEST_P(LaunchPipelineTable, StagesCancelFlagAndOutcome) {
  const auto& c = GetParam();
  sign_in(c.account);
  manifest_status = c.manifest_status;
  cancel_while_downloading = c.cancel_while_downloading;
  if (c.installed) {
    auto record = served;
    record.pack_version = *c.installed;
    ASSERT_TRUE(manifests::write_installed_manifest(game, record));
  }
  ASSERT_TRUE(state->settings.update([&](settings::UserSettings& s) { s.auto_update = c.auto_update; }));
  const auto stage_before = final_stage();
  // A cancel pressed while nothing ran does not reach this launch.
  state->cancel->store(true);

  const auto reply = call("launch_game");

  EXPECT_EQ(error_code(reply), c.code) << reply.payload;
  if (c.code.empty()) {
    EXPECT_EQ(reply, CommandReply::value("null"));
  }
  EXPECT_EQ(seen_stages(), c.seen);
  EXPECT_EQ(final_stage(), c.stage.empty() ? stage_before : c.stage);
  EXPECT_EQ(state->cancel->load(), c.cancel_after);
  const auto server_pack = state->server_pack.copy().manifest;
  EXPECT_EQ(server_pack ? server_pack->pack_version : "", c.current);
  // What the page is shown: the server's pack when known, else the installed one.
  const auto shown = current_pack(*state, game).manifest.pack_version;
  EXPECT_EQ(shown, c.current.empty() ? c.installed.value_or(state->built_in_pack.pack_version) : c.current);

  // The game runs exactly when the launch succeeded; the pack is then the server's.
  EXPECT_EQ(game_runs(c.code.empty()).size(), c.code.empty() ? 1u : 0u);
  EXPECT_EQ(state->game.lock().occupied(), c.code.empty());
  if (c.code.empty()) {
    EXPECT_EQ(manifests::read_installed_manifest(game).value()->pack_version, "1.8.0");
    const bool updated = std::find(c.seen.begin(), c.seen.end(), kUpdating) != c.seen.end();
    EXPECT_EQ(fs::exists(game / "mods/alpha.jar"), updated);
  }
}

TEST_F(LaunchCommand, TheCheckFirstUndoesAnUpdateCutOffEarlier) {
  sign_in(Account::kyv);
  ASSERT_TRUE(manifests::write_installed_manifest(game, served));
  test::write_file(game / "mods/alpha.jar", std::string(kAlpha));
  // An update to a later version was cut off after it had swapped the pack's file.
  test::leave_interrupted_update(game, "1.9.0",
                                 {{"mods/alpha.jar", ".launcher/rollback/1.9.0-20260101T000000Z/mods/alpha.jar"},
                                  {".launcher/staging/1.9.0/mods/alpha-9.jar", "mods/alpha-9.jar"}},
                                 {{".launcher/staging/1.9.0/mods/beta-9.jar", "mods/beta-9.jar"}});
  EXPECT_EQ(call("launch_game"), CommandReply::value("null"));
  EXPECT_TRUE(logged("Interrupted modpack update to 1.9.0 undone"));
  EXPECT_EQ(test::files_below(game / "mods"), (std::map<std::string, std::string>{{"alpha.jar", std::string(kAlpha)}}));
  EXPECT_EQ(game_runs(true).size(), 1u);
}

TEST_F(LaunchCommand, TheGameRunsWithItsSecretsOutOfSightUntilStopped) {
  sign_in(Account::microsoft);
  ASSERT_TRUE(manifests::write_installed_manifest(game, served));

  ASSERT_EQ(call("launch_game"), CommandReply::value("null"));

  // The game: started in the game folder with the ticket and the dark early window in its
  // environment, its arguments (the game-services token among them) read from a file that is
  // gone now, and no descriptor of the launcher's beyond the three standard ones.
  const auto runs = game_runs(true);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args.size(), 1u);
  EXPECT_EQ(runs[0].cwd, game.string());
  EXPECT_EQ(runs[0].env.at("KYV_TALMA_GAME_TICKET"), "ticket-secret");
  EXPECT_EQ(runs[0].env.at("FML_EARLY_WINDOW_DARK"), "1");
  const auto arguments = test::read_file(dir / "game-arguments");
  EXPECT_NE(arguments.find("\"mc-access-secret\""), std::string::npos);
  EXPECT_NE(arguments.find("\"cpw.mods.bootstraplauncher.BootstrapLauncher\""), std::string::npos);
  EXPECT_FALSE(fs::exists(runs[0].args[0].substr(1)));
  for (const auto& entry : fs::directory_iterator(state->data_dir))
    EXPECT_FALSE(entry.path().filename().string().starts_with(launcher::kArgumentFilePrefix));
  const auto pid = state->game.lock().process()->pid();
  const auto cmdline = test::read_file(fmt::format("/proc/{}/cmdline", pid));
  EXPECT_NE(cmdline.find(runs[0].args[0]), std::string::npos);
  EXPECT_EQ(cmdline.find("mc-access-secret"), std::string::npos);
  const auto fds = test::read_file(dir / "game-fds");
  EXPECT_NE(fds.find("0 /dev/null\n"), std::string::npos) << fds;
  EXPECT_NE(fds.find("1 pipe:"), std::string::npos) << fds;
  EXPECT_NE(fds.find("2 pipe:"), std::string::npos) << fds;
  // The game holds its folder's lock for as long as it runs.
  EXPECT_NE(fds.find("3 " + (game / ".launcher/game.lock").string() + "\n"), std::string::npos) << fds;
  // The fake server's and the download client's sockets stay with the launcher.
  EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;

  // The ticket was asked for with the stored server session; the log shows the game's output,
  // with the token masked, and no secret.
  const auto tickets = fake.requests();
  const auto ticket = std::find_if(tickets.begin(), tickets.end(), [](const auto& r) { return r.method == "POST"; });
  ASSERT_NE(ticket, tickets.end());
  EXPECT_EQ(ticket->header("authorization"), "Bearer kyv-session-secret");
  EXPECT_TRUE(logged(fmt::format("[INFO] Minecraft process started (pid {})", pid)));
  EXPECT_TRUE(logged("[INFO] Pre-launch modpack manifest loaded: 1.8.0"));
  EXPECT_TRUE(logged_from_game("[GAME] game says hello"));
  EXPECT_TRUE(logged_from_game("[GAME] accessToken: <redacted>"));
  EXPECT_TRUE(logged_from_game("[GAME-ERR] from stderr"));
  EXPECT_EQ(test::read_file(game / "config/fml.toml"),
            "# KYV TALMA: скрываем служебный ранний экран NeoForge.\nearlyWindowControl = false\n");
  const auto log_file = test::read_file(state->data_dir / "logs" / logging::kLogFileName);
  for (std::string_view secret : {"mc-access-secret", "kyv-session-secret", "ticket-secret"})
    EXPECT_EQ(log_file.find(secret), std::string::npos) << secret;

  // The page sees the game running; a second launch is refused before it asks anything of anyone.
  const auto snapshot = call("refresh_snapshot");
  ASSERT_EQ(snapshot.kind, CommandReply::Kind::value) << snapshot.payload;
  EXPECT_EQ(nlohmann::json::parse(snapshot.payload).at("launchState"), "running");
  fake.clear_requests();
  const auto second = call("launch_game");
  EXPECT_EQ(error_code(second), "GAME_ALREADY_RUNNING");
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(game_runs().size(), 1u);
  EXPECT_EQ(final_stage(), kPrepared);

  // stop_game ends it; the slot is free and the next snapshot no longer shows it.
  EXPECT_EQ(call("stop_game"), CommandReply::value("null"));
  EXPECT_FALSE(state->game.lock().occupied());
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_TRUE(logged("[WARN] Minecraft process was stopped by the launcher"));
  EXPECT_NE(nlohmann::json::parse(call("refresh_snapshot").payload).at("launchState"), "running");
}

TEST_F(LaunchCommand, PlayerArgumentFilesPrivateCrashFolderAndNoInheritedTicket) {
  sign_in(Account::microsoft_unconfirmed);
  ASSERT_TRUE(manifests::write_installed_manifest(game, served));
  const auto player_file = "@" + (dir / "player.args").string();
  test::write_file(dir / "player.args", "-Dplayer=1\n");
  ASSERT_TRUE(state->settings.update([&](settings::UserSettings& s) { s.jvm_arguments = {player_file, "-Dkeep=1"}; }));
  // The launcher itself was started with a ticket in its environment.
  ::setenv("KYV_TALMA_GAME_TICKET", "stale-ticket", 1);
  const auto reply = call("launch_game");
  ::unsetenv("KYV_TALMA_GAME_TICKET");
  ASSERT_EQ(reply, CommandReply::value("null")) << reply.payload;

  // The player's argument file comes first on the real command line, then the launcher's.
  const auto runs = game_runs(true);
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(runs[0].args.size(), 2u);
  EXPECT_EQ(runs[0].args[0], player_file);
  EXPECT_TRUE(runs[0].args[1].starts_with("@" + state->data_dir.string())) << runs[0].args[1];
  const auto arguments = test::read_file(dir / "game-arguments");
  EXPECT_NE(arguments.find("\"-Dkeep=1\""), std::string::npos);
  EXPECT_EQ(arguments.find("player.args"), std::string::npos);
  // No ticket was issued, and the inherited one does not reach the game.
  EXPECT_EQ(fake.count("/api/v1/auth/game-ticket"), 0u);
  EXPECT_FALSE(runs[0].env.contains("KYV_TALMA_GAME_TICKET"));
  // A JVM crash report would go to the data folder's private folder.
  const auto crashes = state->data_dir / "jvm-crashes";
  EXPECT_NE(arguments.find("\"-XX:ErrorFile=" + crashes.string() + "/hs_err_pid%p.log\""), std::string::npos);
  EXPECT_EQ(fs::status(crashes).permissions(), fs::perms::owner_all);
}

TEST_F(LaunchCommand, SettingsSavedDuringTheLaunchAreWhatThePreferenceFilesHold) {
  sign_in(Account::kyv);
  ASSERT_TRUE(manifests::write_installed_manifest(game, served));
  const auto before = state->settings.current();
  // While the launch waits for the server's manifest, the player saves changed game options.
  auto saved = before;
  saved.transparent_leaves = !before.transparent_leaves;
  saved.voice_chat_indicator = !before.voice_chat_indicator;
  CommandReply save_reply;
  while_manifest_asked = [&] {
    const auto text = nlohmann::json{{"settings", nlohmann::json::parse(settings::settings_file_text(saved).value())}};
    save_reply = test::start_command(state, "save_settings", text.dump()).get();
  };

  ASSERT_EQ(call("launch_game"), CommandReply::value("null"));
  ASSERT_EQ(save_reply.kind, CommandReply::Kind::value) << save_reply.payload;

  // The preference files say what "settings.json" says, not what the launch started with.
  const auto stored = nlohmann::json::parse(test::read_file(state->data_dir / "settings.json"));
  EXPECT_EQ(stored.at("transparentLeaves"), saved.transparent_leaves);
  const auto leaves = nlohmann::json::parse(test::read_file(game / "config/cullleaves.json"));
  EXPECT_EQ(leaves.at("enabled"), saved.transparent_leaves);
  EXPECT_NE(test::read_file(game / "config/plasmovoice/client.toml")
                .find(fmt::format("show_activation_icon = {}", saved.voice_chat_indicator)),
            std::string::npos);
}

// The player signs out on the account page while the launch updates the pack: the update ends,
// and no game starts as the account signed out, nor is a ticket asked for it.
TEST_F(LaunchCommand, ASignOutDuringTheUpdateStartsNoGame) {
  sign_in(Account::kyv);
  auto record = served;
  record.pack_version = "1.7.9";
  ASSERT_TRUE(manifests::write_installed_manifest(game, record));
  CommandReply signed_out;
  while_mod_asked = [&] { signed_out = test::start_command(state, "logout_account", "{}").get(); };

  const auto reply = call("launch_game");

  EXPECT_EQ(signed_out, CommandReply::value("null"));
  EXPECT_EQ(error_code(reply), "ACCOUNT_REQUIRED") << reply.payload;
  EXPECT_EQ(manifests::read_installed_manifest(game).value()->pack_version, "1.8.0");
  EXPECT_EQ(fake.count("/api/v1/auth/game-ticket"), 0u);
  EXPECT_TRUE(game_runs().empty());
  EXPECT_FALSE(state->game.lock().occupied());
}

// A Microsoft account signed out while the ticket step has the server confirm it: the fresh
// session is not kept (the signed-out account would hold one again), and no game starts.
TEST_F(LaunchCommand, ASessionConfirmedAfterASignOutIsNotKeptAndStartsNoGame) {
  sign_in(Account::microsoft_unconfirmed);
  ASSERT_TRUE(manifests::write_installed_manifest(game, served));
  CommandReply signed_out;
  fake.on("POST", kWeb + "/api/v1/auth/minecraft-session", [&](const test::FakeRequest&) {
    signed_out = test::start_command(state, "logout_account", "{}").get();
    test::FakeResponse response;
    response.body = R"({"sessionToken":"fresh-session"})";
    return response;
  });

  const auto reply = call("launch_game");

  EXPECT_EQ(signed_out, CommandReply::value("null"));
  EXPECT_EQ(error_code(reply), "ACCOUNT_REQUIRED") << reply.payload;
  EXPECT_EQ(secrets->value(auth::credential_service(), auth::kSessionEntry), std::nullopt);
  EXPECT_EQ(fake.count("/api/v1/auth/game-ticket"), 0u);
  EXPECT_TRUE(game_runs().empty());
}

}  // namespace
}  // namespace kyv::lib
