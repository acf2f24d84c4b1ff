// The launch's steps inside a real operation over the real pieces (launch_fixture.hpp), with
// every stage recorded on its way to the operation.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <string>
#include <vector>

#include "launch_fixture.hpp"
#include "lib/current_pack.hpp"
#include "lib/launch_pipeline.hpp"
#include "lib/operation.hpp"
#include "test_error.hpp"

namespace kyv::lib {
namespace {

// The running operation, with the stages it is given noted as "text|flag" (every launch stage has
// total 0) before they reach it.
class RecordingOperation final : public models::OperationContext {
 public:
  RecordingOperation(models::OperationContext& operation, Strings& stages) : operation_(operation), stages_(stages) {}
  void set_stage(std::string_view stage, std::uint64_t total, bool active) override {
    EXPECT_EQ(total, 0u) << stage;
    stages_.push_back(std::string(stage) + (active ? "|on" : "|off"));
    operation_.set_stage(stage, total, active);
  }
  void set_sub_stage(std::string_view label, std::uint64_t total) override {
    ADD_FAILURE() << "no sub-stage in a launch";
    operation_.set_sub_stage(label, total);
  }
  void set_total_bytes(std::uint64_t total) override { operation_.set_total_bytes(total); }
  [[nodiscard]] models::ProgressCallback progress() override { return operation_.progress(); }
  [[nodiscard]] bool cancelled() const override { return operation_.cancelled(); }
  void log_info(std::string_view line) override { operation_.log_info(line); }
  void log_warn(std::string_view line) override { operation_.log_warn(line); }
  void log_error(std::string_view line) override { operation_.log_error(line); }

 private:
  models::OperationContext& operation_;
  Strings& stages_;
};

class LaunchPipeline : public LaunchFixture {
 protected:
  // Signed in, with the pack installed at `installed` (none: no record).
  void prepare(Account account, std::optional<std::string> installed) {
    sign_in(account);
    if (installed) {
      auto record = served;
      record.pack_version = *installed;
      ASSERT_TRUE(manifests::write_installed_manifest(game, record));
    }
  }
  Result<void> launch() {
    return run_operation(*state, OperationKind::kLaunchGame, [this](Operation& operation) {
      // Raised after the frame has cleared it, as a cancel pressed just now would be.
      if (cancel_pressed) state->cancel->store(true);
      RecordingOperation recording(operation, stages);
      return launch_game_pipeline(*state, recording);
    });
  }
  // The requests the server saw, by what they asked for, in order.
  [[nodiscard]] Strings requests() const {
    Strings asked;
    for (const auto& request : fake.requests()) {
      if (request.path.ends_with("modpack.manifest.json"))
        asked.push_back("manifest");
      else if (request.path.ends_with("game-ticket"))
        asked.push_back("ticket");
      else if (request.path.starts_with(test::mod_path("")))
        asked.push_back("mod");
      else
        asked.push_back(request.path);
    }
    return asked;
  }

  Strings stages;
  bool cancel_pressed = false;
};

const std::string kCheckingOn = std::string(kStageChecking) + "|on";
const std::string kPreparingOff = std::string(kStagePreparing) + "|off";
const std::string kFailedOff = std::string(kStageUpdateFailed) + "|off";

TEST_F(LaunchPipeline, UpToDatePackStartsTheGameWithTheTicket) {
  prepare(Account::kyv, "1.8.0");
  ASSERT_TRUE(launch());
  EXPECT_EQ(stages, (Strings{kCheckingOn, "Сборка актуальна|on", kPreparingOff}));
  EXPECT_EQ(requests(), (Strings{"manifest", "ticket"}));
  EXPECT_FALSE(state->cancel->load());
  EXPECT_EQ(state->server_pack.copy().manifest->pack_version, "1.8.0");
  const auto runs = game_runs(true);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].env.at("KYV_TALMA_GAME_TICKET"), "ticket-secret");
  EXPECT_TRUE(fs::exists(game / "config/cullleaves.json"));
  EXPECT_EQ(test::read_file(game / "config/fml.toml"),
            "# KYV TALMA: скрываем служебный ранний экран NeoForge.\nearlyWindowControl = false\n");
  EXPECT_TRUE(logged("[INFO] Pre-launch modpack manifest loaded: 1.8.0"));
}

// The early window is cosmetic: a "fml.toml" saved as Latin-1 by an old editor used to refuse
// every launch with IO_ERROR, without naming the file, until the player found it.
TEST_F(LaunchPipeline, AFmlTomlThatIsNotUtf8IsLeftAsFoundAndTheGameStarts) {
  prepare(Account::kyv, "1.8.0");
  const std::string latin1 =
      "# r\xe9glages de l'\xe9"
      "cran\nearlyWindowControl = true\n";
  test::write_file(game / "config/fml.toml", latin1);
  ASSERT_TRUE(launch());
  EXPECT_EQ(game_runs(true).size(), 1u);
  EXPECT_EQ(test::read_file(game / "config/fml.toml"), latin1);
  EXPECT_TRUE(logged("[WARN] " + (game / "config/fml.toml").string() + " left as it was: it is not UTF-8 text"));
}

TEST_F(LaunchPipeline, OutOfDatePackIsUpdatedWhenAutoUpdateIsOn) {
  prepare(Account::kyv, "1.8.0 ");  // the versions are compared as exact texts
  ASSERT_TRUE(launch());
  EXPECT_EQ(stages, (Strings{kCheckingOn, "Обновление сборки до 1.8.0|on", "Сборка обновлена|on", kPreparingOff}));
  EXPECT_EQ(requests(), (Strings{"manifest", "mod", "ticket"}));
  EXPECT_EQ(manifests::read_installed_manifest(game).value()->pack_version, "1.8.0");
}

TEST_F(LaunchPipeline, AFailedUpdateEndsTheLaunchWithItsErrorUnderTheFailedStage) {
  prepare(Account::kyv, std::nullopt);
  cancel_while_downloading = true;
  EXPECT_EQ(launch().error().code, "DOWNLOAD_CANCELLED");
  EXPECT_EQ(stages, (Strings{kCheckingOn, "Обновление сборки до 1.8.0|on", kFailedOff}));
  EXPECT_EQ(requests(), (Strings{"manifest", "mod"}));
  EXPECT_FALSE(state->game.lock().occupied());
}

TEST_F(LaunchPipeline, OutOfDatePackWithoutAutoUpdateIsRefusedButTheFetchedManifestIsCurrent) {
  prepare(Account::kyv, std::nullopt);
  ASSERT_TRUE(state->settings.update([](settings::UserSettings& s) { s.auto_update = false; }));
  auto result = launch();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), test_error("UPDATE_REQUIRED", "Доступна сборка KYV TALMA 1.8.0")
                                .with_recommendation("Нажмите «Обновить» или включите автообновление в настройках."));
  EXPECT_EQ(stages, (Strings{kCheckingOn, kFailedOff}));
  EXPECT_EQ(current_pack(*state, game).manifest.pack_version, "1.8.0");
  // Neither Java nor the ticket was asked for.
  EXPECT_EQ(requests(), (Strings{"manifest"}));
  EXPECT_TRUE(java->runs().empty());
}

TEST_F(LaunchPipeline, ManifestThatCannotBeFetchedFailsTheCheck) {
  prepare(Account::kyv, "1.8.0");
  manifest_status = 503;
  cancel_pressed = true;
  auto result = launch();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "UPDATE_CHECK_FAILED");
  EXPECT_EQ(result.error().message, "Не удалось проверить актуальность сборки перед запуском");
  EXPECT_EQ(result.error().detail, "Сервер manifest временно недоступен");
  EXPECT_TRUE(result.error().retryable);
  EXPECT_EQ(stages, (Strings{kCheckingOn, kFailedOff}));
  EXPECT_EQ(requests(), (Strings{"manifest"}));
  // The server's pack is unknown: the installed one is current, not the built-in one.
  EXPECT_EQ(state->server_pack.copy().manifest, std::nullopt);
  const auto current = current_pack(*state, game);
  EXPECT_EQ(current.origin, PackOrigin::installed);
  EXPECT_EQ(current.manifest.pack_version, "1.8.0");
  EXPECT_FALSE(state->cancel->load());
}

TEST_F(LaunchPipeline, WithoutUsableAccountNothingHappens) {
  for (auto account : {Account::none, Account::expired}) {
    SCOPED_TRACE(static_cast<int>(account));
    prepare(account, "1.8.0");
    cancel_pressed = true;
    EXPECT_EQ(launch().error(), test_error("ACCOUNT_REQUIRED", "Сначала войдите в аккаунт"));
    EXPECT_TRUE(stages.empty());
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(state->cancel->load());  // untouched by the launch
  }
  // A kept account whose keyring is locked: the keyring's own error and what to do about it.
  prepare(Account::kyv, "1.8.0");
  secrets->state().locked = true;
  const auto locked = launch();
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().code, "KEYRING_UNAVAILABLE");
  EXPECT_EQ(locked.error().message, "Системное защищённое хранилище заблокировано");
  EXPECT_EQ(locked.error().recommendation, "Разблокируйте связку ключей системы и повторите попытку.");
  EXPECT_TRUE(stages.empty());
  EXPECT_TRUE(requests().empty());
  secrets->state().locked = false;
  // An account record that cannot be read is that error, not a missing account.
  test::write_file(state->data_dir / "account.json", "{");
  EXPECT_EQ(launch().error().code, "INVALID_JSON");
  EXPECT_TRUE(stages.empty());
}

// A stored value that is none of ours (cut short, or a bare value with a header of its own after
// it) used to be read as an earlier release's bare token: the whole text went out as the Bearer
// header of the ticket request, another account's session with it, or onto the game's command
// line. It starts nothing and is sent nowhere; a Microsoft account's session is asked for again.
TEST_F(LaunchPipeline, AStoredValueThatIsNoneOfOursIsNeverSent) {
  const std::string both =
      auth::owned_entry_text({{"microsoft", "u-other", "other-session"}, {"kyv", "u-1", "kyv-session-secret"}});
  const std::string cut = both.substr(0, both.find("u-1"));
  struct Case {
    const char* name;
    Account account;
    std::string_view entry;
    std::string value;
    std::string code;  // empty: the game starts, without a ticket
  } cases[] = {
      {"a server account's session cut short", Account::kyv, auth::kSessionEntry, cut, "SESSION_DAMAGED"},
      {"a server account's session with a header after it", Account::kyv, auth::kSessionEntry,
       "kyv-session-secret\r\nX-Injected: yes", "SESSION_DAMAGED"},
      {"a game token cut short", Account::microsoft, auth::kMinecraftAccessEntry, cut, "SESSION_DAMAGED"},
      {"a Microsoft account's session cut short", Account::microsoft, auth::kSessionEntry, cut, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(c.account, "1.8.0");
    secrets->put(auth::credential_service(), c.entry, c.value);
    fake.clear_requests();
    const auto launched = launch();
    if (c.code.empty()) {
      ASSERT_TRUE(launched) << launched.error().code;
      ASSERT_EQ(game_runs(true).size(), 1u);
      EXPECT_FALSE(game_runs().back().env.contains("KYV_TALMA_GAME_TICKET"));
      ASSERT_TRUE(state->game.lock().process()->kill());
    } else {
      ASSERT_FALSE(launched);
      EXPECT_EQ(launched.error().code, c.code);
      EXPECT_TRUE(game_runs().empty());
    }
    for (const auto& request : fake.requests()) {
      EXPECT_NE(request.header("authorization").value_or(""), "Bearer " + c.value) << request.path;
      EXPECT_FALSE(request.header("x-injected").has_value()) << request.path;
    }
  }
}

TEST_F(LaunchPipeline, NoTicketStartsWithoutTheVariableAndStartErrorsPassThrough) {
  // A Microsoft account without a server session yet: no ticket is asked for.
  prepare(Account::microsoft_unconfirmed, "1.8.0");
  ASSERT_TRUE(launch());
  const auto runs = game_runs(true);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_FALSE(runs[0].env.contains("KYV_TALMA_GAME_TICKET"));

  // The game still runs: a second launch is refused before its first step.
  stages.clear();
  fake.clear_requests();
  EXPECT_EQ(launch().error().code, "GAME_ALREADY_RUNNING");
  EXPECT_TRUE(stages.empty());
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(game_runs().size(), 1u);
}

// The managed runtime deleted: the launch installs it again into the data folder, whose drive is
// asked for room first (the install's check used to look at the game folder alone, and a launch
// asked nobody).
TEST_F(LaunchPipeline, ALaunchThatMustInstallJavaAgainAsksForRoomInTheDataFolder) {
  prepare(Account::kyv, "1.8.0");
  const auto deleted = state->data_dir / "runtime/java-21/jdk-21.0.5+11-jre/bin/java";
  ASSERT_TRUE(state->settings.update([&](settings::UserSettings& s) { s.java_path = deleted.string(); }));
  state->java_search = java::JavaSearch{};
  std::vector<fs::path> asked;
  state->free_space = [&](const fs::path& path) -> std::optional<std::uint64_t> {
    asked.push_back(path);
    return 100 * 1024 * 1024;
  };
  const auto answer = launch();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            test_error("INSUFFICIENT_SPACE", "Недостаточно свободного места для установки")
                .with_detail_str("требуется не менее 512 МБ в папке " + (state->data_dir / "runtime").string())
                .with_recommendation("Освободите место на диске и повторите."));
  EXPECT_EQ(asked, std::vector<fs::path>{state->data_dir});
  EXPECT_EQ(requests(), (Strings{"manifest"})) << "nothing asked of the Java vendor";
  EXPECT_EQ(stages.back(), "Ошибка установки Java 21|off");
  EXPECT_TRUE(game_runs().empty());
}

// A game library and a loader library gone: the launch used to start the game without them.
TEST_F(LaunchPipeline, AMissingLibraryIsNamedAndNoGameStarts) {
  prepare(Account::kyv, "1.8.0");
  fs::remove(game / "libraries/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar");
  fs::remove(game / "libraries/net/neoforged/JarJarFileSystems/0.4.1/JarJarFileSystems-0.4.1.jar");
  const auto answer = launch();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, "GAME_FILE_MISSING");
  EXPECT_EQ(answer.error().detail,
            "libraries/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar, "
            "libraries/net/neoforged/JarJarFileSystems/0.4.1/JarJarFileSystems-0.4.1.jar");
  EXPECT_TRUE(game_runs().empty());
  EXPECT_FALSE(state->game.lock().occupied());
}

// The server's 1.9.0 puts a jar where the player keeps one of their own, which the update will not
// move aside: the update stops before any file moves, and that stopped the launch of the pack that
// is installed and whole. The installed pack starts, and the log says why it was not updated.
TEST_F(LaunchPipeline, AJarInTheWayOfTheUpdateNeverKeepsTheInstalledPackFromStarting) {
  prepare(Account::kyv, "1.8.0");
  test::write_file(game / "mods/alpha.jar", kAlpha);
  test::write_file(game / "mods/beta.jar", "the player's own beta");
  served = test::pack("1.9.0", {test::pack_mod("alpha", kAlpha), test::pack_mod("beta", "beta of the pack")});
  const auto launched = launch();
  ASSERT_TRUE(launched) << launched.error().message;
  EXPECT_EQ(game_runs(true).size(), 1u);
  EXPECT_EQ(manifests::read_installed_manifest(game).value()->pack_version, "1.8.0");
  EXPECT_EQ(test::read_file(game / "mods/beta.jar"), "the player's own beta");
  const auto lines = state->log->recent();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find(
               "[WARN] Modpack update to 1.9.0 not applied, installed pack 1.8.0 launched: Целевой файл мода уже "
               "существует") != std::string::npos;
  }));
}

// Run only on a drive that folds letter case (FAT, exFAT), which CaseFoldingDrive below mounts in a
// mount namespace of its own and names in KYV_CASE_FOLDING_DRIVE. Pack 1.9.0 renames "alpha.jar"
// to "Alpha.jar", with new bytes: there the old file answers to the new name, and was taken for a
// jar of the player's in the pack's way, so every update and every launch answered
// MOD_FILE_CONFLICT. It is the recorded file: the update replaces it and the game starts.
TEST_F(LaunchPipeline, ACaseOnlyRenameOnACaseFoldingDriveIsUpdatedAndLaunched) {
  const char* drive = std::getenv("KYV_CASE_FOLDING_DRIVE");
  if (drive == nullptr) GTEST_SKIP() << "runs on the case-folding drive CaseFoldingDrive.* mounts";
  game = fs::path(drive) / "game";
  ASSERT_TRUE(state->settings.update([&](settings::UserSettings& s) { s.game_directory = game.string(); }));
  test::write_file(game / "versions/1.21.1/1.21.1.json", launcher::fixtures::vanilla_text());
  test::write_file(game / "versions/neoforge-21.1.238/neoforge-21.1.238.json", launcher::fixtures::profile_text());
  (void)launcher::fixtures::install_libraries(game);
  test::write_file(game / "mods/alpha.jar", kAlpha);
  ASSERT_TRUE(fs::exists(game / "mods/ALPHA.JAR")) << "the drive does not fold case";
  prepare(Account::kyv, "1.8.0");
  const std::string renamed = "alpha 9 bytes";
  served = test::pack("1.9.0", {test::pack_mod("alpha", renamed, "Alpha.jar")});
  fake.serve(kWeb + test::mod_path("Alpha.jar"), renamed);

  const auto launched = launch();
  ASSERT_TRUE(launched) << launched.error().code << " " << launched.error().message << " "
                        << launched.error().detail.value_or("");
  EXPECT_EQ(game_runs(true).size(), 1u);
  EXPECT_EQ(manifests::read_installed_manifest(game).value()->pack_version, "1.9.0");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(game / "mods")) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Alpha.jar"});
  EXPECT_EQ(test::read_file(game / "mods/Alpha.jar"), renamed);
}

}  // namespace

// A drive that folds letter case, made for the test alone: a FAT image mounted through FUSE
// (fusefat) in a mount namespace of its own, which ends with it; the launch test above then runs
// in a child process inside it. Where neither can be made (no dosfstools or fusefat, no
// /dev/fuse, no mount namespace allowed), the test is skipped and says why.
TEST(CaseFoldingDrive, ACaseOnlyRenameIsUpdatedAndLaunched) {
  test::TempDir dir;
  const auto script = dir / "on-fat.sh";
  test::write_file(script, R"(set -u
skip() { echo "SKIP: $1"; exit 77; }
command -v mkfs.vfat >/dev/null 2>&1 || skip "mkfs.vfat (dosfstools) is not installed"
command -v fusefat >/dev/null 2>&1 || skip "fusefat is not installed"
[ -c /dev/fuse ] || skip "no /dev/fuse: FUSE cannot mount here"
img="$1/fat.img"; mnt="$1/drive"; mkdir -p "$mnt"
mkfs.vfat -C "$img" 65536 >/dev/null 2>&1 || skip "mkfs.vfat cannot make an image"
fusefat -f -o rw+,entry_timeout=0,negative_timeout=0,attr_timeout=0 "$img" "$mnt" >/dev/null 2>&1 &
daemon=$!
trap 'umount "$mnt" 2>/dev/null; kill "$daemon" 2>/dev/null; wait "$daemon" 2>/dev/null' EXIT
for _ in $(seq 1 300); do
  grep -q " $mnt fuse" /proc/self/mounts && break
  kill -0 "$daemon" 2>/dev/null || skip "fusefat cannot mount here"
  sleep 0.1
done
grep -q " $mnt fuse" /proc/self/mounts || skip "fusefat did not mount within 30 s"
KYV_CASE_FOLDING_DRIVE="$mnt" "$2" --gtest_filter=LaunchPipeline.ACaseOnlyRenameOnACaseFoldingDriveIsUpdatedAndLaunched
)");
  const auto self = fs::read_symlink("/proc/self/exe");
  // The child runs the one test whatever share this process runs, and writes no report of its own.
  const std::string command = fmt::format(
      "unshare -m --propagation private true 2>/dev/null || {{ echo 'SKIP: no mount namespace of its own here "
      "(unshare -m refused)'; exit 77; }}; "
      "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX -u GTEST_OUTPUT unshare -m --propagation private sh '{}' '{}' "
      "'{}' "
      "2>&1",
      script.string(), dir.path().string(), self.string());
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (const auto n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = ::pclose(pipe);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
    GTEST_SKIP() << output.substr(output.find("SKIP: ") + 6);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

}  // namespace kyv::lib
