/*
 * Runs launch_game_pipeline against a fake launcher and checks, for each scenario, the stages it
 * reports, the order of its service calls and the plan it hands to the starter. World owns a
 * temporary game folder holding the installed version files, the settings and one Result per
 * service. services() wraps each Result in a lambda that usually records its name in calls before
 * returning it, so a test changes a field and then calls launch(). RecordingOperation writes each
 * stage as its text plus "|on" or "|off" and sends log lines into a real LauncherLog, which tests
 * search afterwards. Each test builds its own World, so no state crosses tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.hpp"
#include "launcher/launch_pipeline.hpp"
#include "logging/launcher_log.hpp"
#include "temp_dir.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Builds a manifest that differs from another only in pack_version, which is all the pipeline's
// update check gets to compare in these tests.
manifests::ModpackManifest pack(std::string version) {
  manifests::ModpackManifest m;
  m.pack_version = std::move(version);
  return m;
}

// The running operation, recorded: stages as "text|flag" (every launch stage has total 0), log
// lines into a real log.
struct RecordingOperation final : models::OperationContext {
  RecordingOperation(std::vector<std::string>& stages, logging::LauncherLog& log) : stages(stages), log(log) {}
  // A launch stage must report total 0; the stage text is streamed into the failure message so a
  // wrong stage is named. The flag becomes the "|on"/"|off" suffix that the tests compare.
  void set_stage(std::string_view stage, std::uint64_t total, bool active) override {
    EXPECT_EQ(total, 0u) << stage;
    stages.push_back(std::string(stage) + (active ? "|on" : "|off"));
  }
  // A launch has no sub-stages, so any call marks the test failed without stopping it.
  void set_sub_stage(std::string_view, std::uint64_t) override { ADD_FAILURE() << "no sub-stage in a launch"; }
  void set_total_bytes(std::uint64_t) override {}
  // An empty callback and a never-cancelled state: the pipeline gets no progress sink and no
  // cancel signal here.
  [[nodiscard]] models::ProgressCallback progress() override { return {}; }
  [[nodiscard]] bool cancelled() const override { return false; }
  void log_info(std::string_view line) override { log.write(logging::LogLevel::kInfo, line); }
  void log_warn(std::string_view line) override { log.write(logging::LogLevel::kWarn, line); }
  void log_error(std::string_view line) override { log.write(logging::LogLevel::kError, line); }

  // Both references point into World, which declares stages and log ahead of operation so they
  // exist when operation is built.
  std::vector<std::string>& stages;
  logging::LauncherLog& log;
};

// The launcher around the launch, recorded: stages, every call by name.
struct World {
  // Declared first because game, crashes, log and settings are all derived from it in declaration
  // order.
  test::TempDir dir;
  fs::path game = dir / "game";
  fs::path crashes = dir / "jvm-crashes";
  config::AppConfig config;
  // The log lives under the temporary folder, so recent() holds only this test's lines.
  std::shared_ptr<logging::LauncherLog> log = logging::LauncherLog::create(dir / "logs").value();
  settings::UserSettings settings = settings::UserSettings::defaults(game);

  // The defaults give the happy path: a usable account (true; false is refused), remote and
  // installed both at 1.2.0, a successful update and start, and ticket "T".
  Result<std::optional<LaunchAccount>> account =
      std::optional<LaunchAccount>(LaunchAccount{{"Steve", "u-1", "kyv"}, true});
  Result<manifests::ModpackManifest> remote = pack("1.2.0");
  Result<std::optional<manifests::ModpackManifest>> installed =
      std::optional<manifests::ModpackManifest>(pack("1.2.0"));
  Result<void> update_result;
  Result<std::optional<std::string>> ticket = std::optional<std::string>("T");
  Result<void> start_result;

  // Starts true and only the fourth service clears it, so false after launch() proves the pipeline
  // called that service.
  bool cancel = true;
  Strings stages;
  Strings calls;
  // Holds the version passed to the set-current service; nullopt means it was never called.
  std::optional<std::string> current;
  std::optional<processes::LaunchPlan> started;
  RecordingOperation operation{stages, *log};

  // The config versions must match these file paths (1.21.1 and neoforge-21.1.255), or the plan
  // cannot be built from them.
  World() {
    config.minecraft_version = "1.21.1";
    config.loader_version = "21.1.255";
    config.server_address = "play.kyv-talma.example:25555";
    test::write_file(game / "versions/1.21.1/1.21.1.json", fixtures::vanilla_text());
    test::write_file(game / "versions/neoforge-21.1.255/neoforge-21.1.255.json", fixtures::profile_text());
    test::write_file(game / "libraries/cpw/mods/bootstraplauncher/2.0.2/bootstraplauncher-2.0.2.jar", "jar");
  }

  // Every lambda captures this and reads its field at call time, which is why a test may change a
  // field after World is built. The account and token services are not recorded in calls.
  LaunchServices services() {
    return LaunchServices{config,
                          operation,
                          [this] { return account; },
                          [this] { cancel = false; },
                          [this] {
                            calls.push_back("fetch");
                            return remote;
                          },
                          [this](const manifests::ModpackManifest& m) { current = m.pack_version; },
                          [this](const fs::path&) {
                            calls.push_back("installed");
                            return installed;
                          },
                          [this](const fs::path&, const manifests::ModpackManifest& target) {
                            calls.push_back("update " + target.pack_version);
                            return update_result;
                          },
                          [this](const fs::path&) -> Result<void> {
                            calls.push_back("preferences");
                            return {};
                          },
                          [this](const settings::UserSettings&) -> Result<fs::path> {
                            calls.push_back("java");
                            return fs::path("/opt/java/bin/java");
                          },
                          [this] {
                            calls.push_back("ticket");
                            return ticket;
                          },
                          [this](const LaunchAccount&) -> Result<std::string> { return std::string("0"); },
                          [this](const processes::LaunchPlan& plan) {
                            calls.push_back("start");
                            started = plan;
                            return start_result;
                          },
                          crashes};
  }
  // Builds fresh services on each call, so repeated launches see the current fields.
  Result<void> launch() { return launch_game_pipeline(services(), game, settings); }
};

TEST(LaunchPipeline, UpToDatePackStartsTheGameWithTheTicket) {
  World w;
  ASSERT_TRUE(w.launch());
  // Up to date: two active stages, then the inactive preparation stage.
  EXPECT_EQ(w.stages, (Strings{"Проверка обновлений сборки|on", "Сборка актуальна|on", "Подготовка к запуску|off"}));
  // The full order when nothing fails; the update service is absent because versions match.
  EXPECT_EQ(w.calls, (Strings{"fetch", "installed", "preferences", "java", "ticket", "start"}));
  EXPECT_FALSE(w.cancel);
  EXPECT_EQ(w.current, "1.2.0");
  ASSERT_TRUE(w.started);
  EXPECT_EQ(w.started->java, "/opt/java/bin/java");
  // The ticket reaches the game only through this environment variable.
  EXPECT_EQ(w.started->environment.at("KYV_TALMA_GAME_TICKET"), "T");
  EXPECT_EQ(test::read_file(w.game / "config/fml.toml"),
            "# KYV TALMA: скрываем служебный ранний экран NeoForge.\nearlyWindowControl = false\n");
  bool logged = false;
  // Lines from recent() carry text ahead of the level tag, so the check uses ends_with rather than
  // equality.
  for (const auto& line : w.log->recent()) logged |= line.ends_with("[INFO] Pre-launch modpack manifest loaded: 1.2.0");
  EXPECT_TRUE(logged);
}

TEST(LaunchPipeline, OutOfDatePackIsUpdatedWhenAutoUpdateIsOn) {
  World w;
  w.installed = std::optional<manifests::ModpackManifest>(pack("1.2.0 "));  // exact text compare
  ASSERT_TRUE(w.launch());
  EXPECT_EQ(w.stages, (Strings{"Проверка обновлений сборки|on", "Обновление сборки до 1.2.0|on", "Сборка обновлена|on",
                               "Подготовка к запуску|off"}));
  // Index 2 follows fetch and installed, so the update runs before preferences.
  EXPECT_EQ(w.calls[2], "update 1.2.0");

  World failing;
  // No installed record at all also counts as out of date. The failed update's code passes through
  // unchanged, the last stage is the failure stage and nothing is started.
  failing.installed = std::optional<manifests::ModpackManifest>();
  failing.update_result = fail(LauncherError("DOWNLOAD_CANCELLED", "cancelled"));
  EXPECT_EQ(failing.launch().error().code, "DOWNLOAD_CANCELLED");
  EXPECT_EQ(failing.stages.back(), "Ошибка обновления|off");
  EXPECT_FALSE(failing.started);
}

TEST(LaunchPipeline, OutOfDatePackWithoutAutoUpdateIsRefusedButTheFetchedManifestIsCurrent) {
  World w;
  // With auto_update off the pipeline stops after reading the installed record, yet current was
  // already set from the fetched manifest.
  w.settings.auto_update = false;
  w.installed = std::optional<manifests::ModpackManifest>();
  auto result = w.launch();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), LauncherError("UPDATE_REQUIRED", "Доступна сборка KYV TALMA 1.2.0")
                                .with_recommendation("Нажмите «Обновить» или включите автообновление в настройках."));
  EXPECT_EQ(w.stages, (Strings{"Проверка обновлений сборки|on", "Ошибка обновления|off"}));
  EXPECT_EQ(w.current, "1.2.0");
  EXPECT_EQ(w.calls, (Strings{"fetch", "installed"}));
}

TEST(LaunchPipeline, ManifestThatCannotBeFetchedFailsTheCheck) {
  World w;
  // The fetch error is wrapped: a new code and message, the original message moved into detail,
  // and retryable set.
  w.remote = fail(LauncherError("NETWORK_ERROR", "Не удалось загрузить manifest сборки"));
  auto result = w.launch();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "UPDATE_CHECK_FAILED");
  EXPECT_EQ(result.error().message, "Не удалось проверить актуальность сборки перед запуском");
  EXPECT_EQ(result.error().detail, "Не удалось загрузить manifest сборки");
  EXPECT_TRUE(result.error().retryable);
  EXPECT_EQ(w.stages, (Strings{"Проверка обновлений сборки|on", "Ошибка обновления|off"}));
  EXPECT_EQ(w.calls, (Strings{"fetch"}));
  EXPECT_EQ(w.current, std::nullopt);
  // The cancel service ran even though the fetch failed, while the account tests below show it
  // does not run before an account is accepted.
  EXPECT_FALSE(w.cancel);
}

TEST(LaunchPipeline, WithoutUsableAccountNothingHappens) {
  // Two unusable accounts: none at all, and one whose flag is false. Both stop before any stage or
  // call.
  for (auto account : {Result<std::optional<LaunchAccount>>(std::nullopt),
                       Result<std::optional<LaunchAccount>>(LaunchAccount{{"Steve", "u", "kyv"}, false})}) {
    World w;
    w.account = account;
    EXPECT_EQ(w.launch().error(), LauncherError("ACCOUNT_REQUIRED", "Сначала войдите в аккаунт"));
    EXPECT_TRUE(w.stages.empty());
    EXPECT_TRUE(w.calls.empty());
    EXPECT_TRUE(w.cancel);  // untouched
  }
  // A failed account lookup passes its own error code through.
  World broken;
  broken.account = fail(LauncherError("INVALID_JSON", "Получены некорректные данные"));
  EXPECT_EQ(broken.launch().error().code, "INVALID_JSON");
}

TEST(LaunchPipeline, NoTicketStartsWithoutTheVariableAndStartErrorsPassThrough) {
  World w;
  // An empty ticket: the game still starts, without the variable, and the start error is returned
  // as is after the preparation stage.
  w.ticket = std::optional<std::string>();
  w.start_result = fail(LauncherError("GAME_ALREADY_RUNNING", "Этот профиль уже запущен"));
  EXPECT_EQ(w.launch().error().code, "GAME_ALREADY_RUNNING");
  ASSERT_TRUE(w.started);
  EXPECT_TRUE(w.started->environment.empty());
  EXPECT_EQ(w.stages.back(), "Подготовка к запуску|off");
}

}  // namespace
}  // namespace kyv::launcher
