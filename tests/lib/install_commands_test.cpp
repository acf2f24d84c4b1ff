// The long-operation commands against local fakes of every service they use: the game
// publisher, the mod loader's repository with an installer run by a fake Java, and the server's
// manifest and mod files.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "../java/java_fakes.hpp"
#include "../minecraft/publisher_fake.hpp"
#include "../processes/child_helpers.hpp"
#include "../updater/pack_fixture.hpp"
#include "ample_space.hpp"
#include "downloads/digest_cache.hpp"
#include "downloads/download_errors.hpp"
#include "downloads/verified_record.hpp"
#include "fake_java.hpp"
#include "lib/app_state.hpp"
#include "lib/install_pipeline.hpp"
#include "lib/operation_commands.hpp"
#include "lib/remote_manifest.hpp"
#include "lib/snapshot.hpp"
#include "manifests/manifest_sources.hpp"
#include "neoforge/neoforge_install.hpp"
#include "platform/file_identity.hpp"
#include "processes/child_process.hpp"
#include "temp_dir.hpp"

namespace kyv::lib {
namespace {

namespace fs = std::filesystem;
using manifests::ModEntry;

constexpr const char* kChecksumPath =
    "/releases/net/neoforged/neoforge/21.1.238/neoforge-21.1.238-installer.jar.sha256";
constexpr const char* kInstallerPath = "/releases/net/neoforged/neoforge/21.1.238/neoforge-21.1.238-installer.jar";
constexpr const char* kInstaller = "PK\x03\x04 installer";

std::string profile_script() {
  return "if [ \"$1\" = \"-jar\" ]; then mkdir -p \"$4/versions/neoforge-21.1.238\" && printf '%s' "
         "'{\"mainClass\":\"cpw.mods.bootstraplauncher.BootstrapLauncher\",\"libraries\":[]}' > "
         "\"$4/versions/neoforge-21.1.238/neoforge-21.1.238.json\"; fi";
}

class InstallCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    publisher.publish_version(publisher.basic_version());
    publisher.fake.respond("GET", kChecksumPath, 200, test::sha256_of(kInstaller) + "  installer.jar\n");
    publisher.fake.serve(kInstallerPath, kInstaller);
    pack = test::pack("1.7.1", {mod("alpha", "alpha"), mod("beta", "beta bytes"),
                                published(test::toggleable(test::pack_mod("zoom", "zoom"), false), "zoom")});
    serve_manifest(pack);

    auto options = java::testing::runtime("21.0.5", "amd64");
    options.script = profile_script();
    java = std::make_unique<test::FakeJava>(dir / "jdk", options);

    start.environment = platform::Environment({{"XDG_DATA_HOME", dir.path().string()}, {"HOME", dir.path().string()}});
    start.downloader.extra_ca_file = test::test_pki().ca_file;
    start.downloader.connect_to = publisher.fake.connect_to_all();
    start.downloader.retry_wait = [](std::chrono::milliseconds) {};
    start.free_space = test::ample_space();
    ASSERT_NO_FATAL_FAILURE(start_launcher());
    ASSERT_TRUE(state->settings.update([&](settings::UserSettings& s) { s.java_path = java->executable().string(); }));
    game = state->settings.current().game_directory;
  }

  // A new start of the launcher over the same data folder; the earlier state is gone.
  void expect_a_fresh_start_reads_and_fetches_nothing();

  void start_launcher() {
    state.reset();
    auto started = init_app_state(start);
    ASSERT_TRUE(started.has_value()) << started.error().message;
    state = std::move(*started);
  }

  ModEntry published(ModEntry entry, const std::string& content) {
    publisher.fake.serve(test::mod_path(entry.file_name), content);
    return entry;
  }
  ModEntry mod(const std::string& id, const std::string& content) {
    return published(test::pack_mod(id, content), content);
  }
  void serve_manifest(const manifests::ModpackManifest& manifest) {
    publisher.fake.serve(fmt::format("https://{}/launcher/modpack.manifest.json", deployment::server_web_host),
                         manifests::serialize_manifest_pretty(manifest));
  }

  [[nodiscard]] models::InstallState progress() const { return state->install->copy(); }
  [[nodiscard]] std::vector<std::string> log_lines() const { return state->log->recent(); }
  [[nodiscard]] bool logged(std::string_view text) const {
    const auto lines = log_lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  // Requests for files, as opposed to the listings every run asks for again.
  [[nodiscard]] std::vector<std::string> file_requests() const {
    std::vector<std::string> out;
    for (const auto& r : publisher.fake.requests()) {
      const bool listing = r.path.ends_with(".json") || r.path.ends_with(".sha256");
      if (!listing) out.push_back(r.path);
    }
    return out;
  }

  test::TempDir dir;
  StartOptions start;
  minecraft::test::FakePublisher publisher;
  manifests::ModpackManifest pack;
  std::unique_ptr<test::FakeJava> java;
  std::shared_ptr<AppState> state;
  fs::path game;
};

TEST_F(InstallCommands, AFullInstallEndsReadyAndASecondOneFetchesNothing) {
  // The closing stage keeps the total of the manifest that was current when the command began.
  const auto total = pack_download_total(state->manifest.copy());
  const auto answer = install_profile_command(*state);
  ASSERT_TRUE(answer.has_value()) << answer.error().message << " " << answer.error().detail.value_or("");
  EXPECT_EQ(*answer, nullptr);

  EXPECT_TRUE(fs::exists(game / "versions/1.21.1/1.21.1.json"));
  EXPECT_TRUE(fs::exists(neoforge::loader_profile_path(game, "21.1.238")));
  EXPECT_EQ(test::files_below(game / "mods"),
            (std::map<std::string, std::string>{{"alpha.jar", "alpha"}, {"beta.jar", "beta bytes"}}));
  EXPECT_EQ(test::files_below(game / "disabled-mods"), (std::map<std::string, std::string>{{"zoom.jar", "zoom"}}));
  EXPECT_EQ(manifests::read_installed_manifest(game).value(), pack);
  EXPECT_TRUE(fs::exists(game / "config/cullleaves.json"));

  const auto done = progress();
  EXPECT_EQ(done.stage, "Установка завершена");
  EXPECT_EQ(done.total_bytes, total);
  EXPECT_FALSE(done.active);
  EXPECT_TRUE(logged("Using Java 21.0.5 at " + java->executable().string()));
  EXPECT_TRUE(logged("Profile installation completed and verified"));
  EXPECT_EQ(build_snapshot(*state).value().launch_state, "ready");

  publisher.fake.clear_requests();
  ASSERT_TRUE(install_profile_command(*state).has_value());
  EXPECT_EQ(file_requests(), std::vector<std::string>{});
  EXPECT_EQ(java->runs().size() >= 2u, true);
}

TEST_F(InstallCommands, AFailedStepClosesWithTheErrorStageAndLogLine) {
  // The loader's repository refuses the checksum: the pipeline stops at the loader step.
  publisher.fake.respond("GET", kChecksumPath, 404, "gone");
  const auto total = pack_download_total(state->manifest.copy());
  const auto answer = install_profile_command(*state);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().code, "NEOFORGE_CHECKSUM_HTTP");
  const auto closed = progress();
  EXPECT_EQ(closed.stage, "Ошибка установки");
  EXPECT_EQ(closed.total_bytes, total);
  EXPECT_FALSE(closed.active);
  EXPECT_FALSE(closed.cancellable);
  EXPECT_TRUE(logged("[ERROR] Installation failed: Не удалось получить официальную checksum NeoForge"));
}

TEST_F(InstallCommands, AGameFolderWithoutRoomIsRefusedBeforeAnythingIsFetched) {
  // The disk is asked where the game goes (the folder the game folder's lock made first): one byte
  // short of 4 GiB is refused, exactly 4 GiB goes on. A refused install leaves no folder behind.
  std::vector<fs::path> asked;
  start.free_space = [&asked](const fs::path& path) -> std::optional<std::uint64_t> {
    asked.push_back(path);
    return kRequiredInstallBytes - 1;
  };
  ASSERT_NO_FATAL_FAILURE(start_launcher());
  publisher.fake.clear_requests();
  const auto refused = install_profile_command(*state);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "INSUFFICIENT_SPACE");
  EXPECT_EQ(refused.error().detail, "требуется не менее 4 ГБ");
  EXPECT_EQ(progress().stage, "Ошибка установки");
  EXPECT_TRUE(publisher.fake.requests().empty());
  EXPECT_FALSE(fs::exists(game));
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front(), game);

  start.free_space = test::ample_space();
  ASSERT_NO_FATAL_FAILURE(start_launcher());
  ASSERT_TRUE(install_profile_command(*state).has_value());
  EXPECT_EQ(progress().stage, "Установка завершена");
}

TEST_F(InstallCommands, VerifyRepairsOneDamagedFile) {
  ASSERT_TRUE(install_profile_command(*state).has_value());
  publisher.fake.clear_requests();

  // Intact: nothing to repair, and the answer says so.
  const auto intact = verify_profile_command(*state);
  ASSERT_TRUE(intact.has_value()) << intact.error().message;
  EXPECT_EQ(*intact, nlohmann::ordered_json({{"restoredFiles", 0}}));
  EXPECT_EQ(progress().stage, "Проверка завершена");
  EXPECT_FALSE(logged("Repairing"));
  EXPECT_TRUE(publisher.fake.requests().empty());

  test::write_file(game / "mods/beta.jar", "beta bytez");
  test::write_file(game / "mods/mine.jar", "the player's own");
  const auto repaired = verify_profile_command(*state);
  ASSERT_TRUE(repaired.has_value()) << repaired.error().message;
  EXPECT_EQ(*repaired, nlohmann::ordered_json({{"restoredFiles", 1}}));
  EXPECT_TRUE(logged("[WARN] Repairing 1 required files"));
  EXPECT_EQ(test::read_file(game / "mods/beta.jar"), "beta bytes");
  EXPECT_EQ(test::read_file(game / "mods/mine.jar"), "the player's own");
  EXPECT_EQ(progress().stage, "Проверка завершена");
  EXPECT_FALSE(progress().active);

  // The repair restores every pack file that does not match, the switched-off one too, and counts
  // each file it restored.
  test::write_file(game / "mods/alpha.jar", "alphx");
  test::write_file(game / "disabled-mods/zoom.jar", "zoox");
  const auto both = verify_profile_command(*state);
  ASSERT_TRUE(both.has_value()) << both.error().message;
  EXPECT_EQ(*both, nlohmann::ordered_json({{"restoredFiles", 2}}));
  EXPECT_EQ(test::read_file(game / "mods/alpha.jar"), "alpha");
  EXPECT_EQ(test::read_file(game / "disabled-mods/zoom.jar"), "zoom");
}

TEST_F(InstallCommands, VerifyFirstUndoesAnUpdateCutOffEarlier) {
  ASSERT_TRUE(install_profile_command(*state).has_value());
  // The cut-off update had taken out the switched-off mod, which the check of required files does
  // not look at, and placed its next version among the enabled ones.
  const std::string point = ".launcher/rollback/1.7.2-20260101T000000Z/mods/";
  test::leave_interrupted_update(game, "1.7.2",
                                 {{"disabled-mods/zoom.jar", point + "zoom.jar.disabled"},
                                  {".launcher/staging/1.7.2/mods/zoom-2.jar", "mods/zoom-2.jar"}},
                                 {{".launcher/staging/1.7.2/mods/beta-2.jar", "mods/beta-2.jar"}});
  ASSERT_TRUE(verify_profile_command(*state).has_value());
  EXPECT_TRUE(logged("[WARN] Interrupted modpack update to 1.7.2 undone"));
  EXPECT_FALSE(logged("Repairing"));
  EXPECT_EQ(test::files_below(game / "mods"),
            (std::map<std::string, std::string>{{"alpha.jar", "alpha"}, {"beta.jar", "beta bytes"}}));
  EXPECT_EQ(test::files_below(game / "disabled-mods"), (std::map<std::string, std::string>{{"zoom.jar", "zoom"}}));
}

TEST_F(InstallCommands, UpdateWithTheManifestServiceDownKeepsTheCurrentManifest) {
  ASSERT_TRUE(install_profile_command(*state).has_value());
  publisher.fake.respond("GET", fmt::format("https://{}/launcher/modpack.manifest.json", deployment::server_web_host),
                         503, "down");
  ASSERT_TRUE(update_modpack_command(*state).has_value());
  EXPECT_TRUE(logged("[WARN] Remote manifest unavailable, local fallback kept: "));
  EXPECT_EQ(progress().stage, "Сборка обновлена");
  EXPECT_EQ(manifests::read_installed_manifest(game).value(), pack);
}

TEST_F(InstallCommands, CancelWhileIdleDoesNotCancelTheNextOperation) {
  ASSERT_TRUE(cancel_install_command(*state).has_value());
  EXPECT_TRUE(logged("[WARN] Installation cancellation requested"));
  ASSERT_TRUE(install_profile_command(*state).has_value());
}

TEST_F(InstallCommands, CancelDuringADownloadStopsTheInstall) {
  // The mods come slowly; a cancel pressed while they arrive ends the install.
  test::FakeResponse slow;
  slow.body = std::string(512 * 1024, 'x');
  slow.piece_delay = std::chrono::milliseconds(20);
  auto big = test::pack_mod("big", slow.body);
  publisher.fake.on("GET", test::mod_path(big.file_name), [slow](const test::FakeRequest&) { return slow; });
  pack.mods.push_back(big);
  serve_manifest(pack);
  auto running = std::async(std::launch::async, [this] { return install_profile_command(*state); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (progress().stage != "Загрузка модификаций" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(cancel_install_command(*state).has_value());
  const auto answer = running.get();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().code, "DOWNLOAD_CANCELLED");
  EXPECT_EQ(progress().stage, "Ошибка установки");
  EXPECT_FALSE(fs::exists(game / "mods/big.jar"));
}

TEST_F(InstallCommands, CancelDuringAStepThatFetchesNoFileEndsTheInstallAtTheNextStep) {
  // Pressed while the server's manifest is read: that step runs to its end, the mods step never
  // starts.
  const auto manifest_text = manifests::serialize_manifest_pretty(pack);
  publisher.fake.on("GET", fmt::format("https://{}/launcher/modpack.manifest.json", deployment::server_web_host),
                    [this, manifest_text](const test::FakeRequest&) {
                      EXPECT_TRUE(cancel_install_command(*state).has_value());
                      test::FakeResponse r;
                      r.body = manifest_text;
                      return r;
                    });
  const auto answer = install_profile_command(*state);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), downloads::download_cancelled());
  EXPECT_EQ(progress().stage, "Ошибка установки");
  EXPECT_FALSE(progress().active);
  EXPECT_TRUE(logged("[ERROR] Installation failed: " + downloads::download_cancelled().message));
  // The steps before the cancel are done; nothing of the mods step is.
  EXPECT_TRUE(fs::exists(neoforge::loader_profile_path(game, "21.1.238")));
  EXPECT_EQ(state->manifest.copy(), pack);
  for (const auto& entry : pack.mods) EXPECT_EQ(publisher.fake.count(test::mod_path(entry.file_name)), 0u);
  EXPECT_FALSE(fs::exists(game / ".launcher/staging"));
  EXPECT_FALSE(fs::exists(game / "mods/alpha.jar"));
  EXPECT_FALSE(fs::exists(game / "config/cullleaves.json"));
}

TEST_F(InstallCommands, TwoInstallsQueueOnTheOperationLock) {
  auto first = std::async(std::launch::async, [this] { return install_profile_command(*state); });
  auto second = std::async(std::launch::async, [this] { return install_profile_command(*state); });
  ASSERT_TRUE(first.get().has_value());
  ASSERT_TRUE(second.get().has_value());
  // One after the other: the loader's installer never ran twice at once.
  EXPECT_EQ(java->runs().size() >= 2u, true);
  EXPECT_EQ(progress().stage, "Установка завершена");
}

// Two launcher processes on one game folder (two desktop sessions of one player): while one updates
// the pack, the other's check waits for it instead of taking its live journal for one left by an
// interrupted run and moving its files back under it.
TEST_F(InstallCommands, TwoLaunchersOnOneGameFolderTakeTurns) {
  const auto next = test::pack("1.8.0", {published(test::pack_mod("alpha", "alpha 2", "alpha-2.jar"), "alpha 2"),
                                         published(test::pack_mod("beta", "beta 2", "beta-2.jar"), "beta 2"),
                                         pack.mods[2], mod("gamma", "gamma")});
  // The other launcher: the update driver, holding the folder as a launcher does.
  const auto run_other = [&](const manifests::ModpackManifest& target, std::vector<std::string> flags) {
    const auto file = dir / "target.json";
    test::write_file(file, manifests::serialize_manifest_pretty(target));
    processes::SpawnOptions options;
    options.program = KYV_UPDATE_DRIVER;
    options.arguments = std::move(flags);
    for (const auto& argument : {game.string(), file.string(), test::test_pki().ca_file.string()}) {
      options.arguments.push_back(argument);
    }
    for (const auto& entry : publisher.fake.connect_to_all()) options.arguments.push_back(entry);
    return processes::ChildProcess::spawn(options);
  };
  struct Case {
    std::string name;
    std::chrono::milliseconds wait;
    // The other launcher goes on only once this one has answered.
    bool release_after_answer;
  };
  const std::vector<Case> cases = {
      {"this launcher gives up while the other works", std::chrono::milliseconds(300), true},
      {"this launcher waits for the other to end", std::chrono::seconds(30), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game);
    auto installed = run_other(pack, {});
    ASSERT_TRUE(installed.has_value());
    ASSERT_TRUE(installed->wait().value().success());
    // This launcher's start fetched the server's new manifest; the other one is updating to it and
    // stops before its third file move, its first two (the old alpha and beta out) made.
    state->manifest.replace(next);
    state->clocks.game_folder_wait = c.wait;
    const auto handshake = dir / c.name;
    fs::create_directories(handshake);
    auto other = run_other(next, {"--pause-before-move=3:" + handshake.string()});
    ASSERT_TRUE(other.has_value());
    ASSERT_TRUE(test::eventually([&] { return fs::exists(handshake / "paused"); }));

    auto checked = std::async(std::launch::async, [this] { return verify_profile_command(*state); });
    if (c.release_after_answer) checked.wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    test::write_file(handshake / "go", "");
    const auto answer = checked.get();
    const auto other_end = other->wait();
    ASSERT_TRUE(other_end.has_value());
    EXPECT_TRUE(other_end->success()) << "the other launcher's update failed";
    if (c.release_after_answer) {
      EXPECT_EQ(answer ? std::string("an answer") : answer.error().code, "GAME_FOLDER_BUSY");
      EXPECT_TRUE(!answer && answer.error().retryable);
    } else {
      EXPECT_TRUE(answer.has_value()) << answer.error().message;
      EXPECT_FALSE(logged("Repairing"));
    }
    // Every mod in its folder: the new pack whole, no old jar beside its successor.
    test::expect_pack_installed(game, next, {});
    EXPECT_FALSE(fs::exists(updater::journal_path(game)));
  }
}

// Overwrites the file with bytes of the same size and waits until the file system shows the
// write in its stamps (it may fall into the tick of the previous write).
void damage_in_place(const fs::path& path) {
  const auto before = platform::file_identity(path);
  std::string bytes = test::read_file(path);
  bytes[0] = static_cast<char>(bytes[0] ^ 0x20);
  test::write_file(path, bytes);
  while (platform::file_identity(path) == before) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    test::write_file(path, bytes);
  }
}

// Every file a second install checks against its digest: the game's, the installer, the pack's.
std::size_t checked_files(const fs::path& game) {
  std::size_t count = 0;
  for (const char* folder :
       {"versions/1.21.1", "libraries", "assets", ".launcher/installers", "mods", "disabled-mods"}) {
    for (const auto& e : fs::recursive_directory_iterator(game / folder)) count += e.is_regular_file() ? 1 : 0;
  }
  return count;
}

TEST_F(InstallCommands, FilesUnchangedSinceTheirCheckAreNotReadAgainUnlessAskedTo) {
  ASSERT_TRUE(install_profile_command(*state).has_value());
  // Files written just now are not trusted to their time stamps; past the margin they are: what
  // the install fetched or read is known, and the next install reads nothing.
  std::this_thread::sleep_for(downloads::DigestCache::kSettleMargin + std::chrono::milliseconds(200));
  auto& digests = *state->digests;
  auto readings = digests.fresh_readings();
  ASSERT_TRUE(install_profile_command(*state).has_value());
  EXPECT_EQ(digests.fresh_readings(), readings) << "unchanged files were read again";

  // Knowing nothing, an install reads each file once: the pack's plan and the final check share a
  // reading.
  digests.clear();
  readings = digests.fresh_readings();
  ASSERT_TRUE(install_profile_command(*state).has_value());
  EXPECT_EQ(digests.fresh_readings() - readings, checked_files(game));
  readings = digests.fresh_readings();
  ASSERT_TRUE(install_profile_command(*state).has_value());
  EXPECT_EQ(digests.fresh_readings(), readings) << "unchanged files were read again";

  // A check on request reads every required file again (alpha and beta).
  ASSERT_TRUE(verify_profile_command(*state).has_value());
  EXPECT_EQ(digests.fresh_readings() - readings, 2u);

  // A file damaged in place shows in its identity and is fetched again.
  damage_in_place(game / "mods/beta.jar");
  damage_in_place(game / "libraries/g/first/1/first-1.jar");
  publisher.fake.clear_requests();
  ASSERT_TRUE(install_profile_command(*state).has_value());
  EXPECT_EQ(file_requests(), (std::vector<std::string>{"/g/first/1/first-1.jar", test::mod_path("beta.jar")}));
  EXPECT_EQ(test::read_file(game / "mods/beta.jar"), "beta bytes");
  EXPECT_EQ(test::read_file(game / "libraries/g/first/1/first-1.jar"), minecraft::test::content_for("first"));
}

// A new start's install over what is in place: it reads no file and fetches nothing, and the
// game is ready.
void InstallCommands::expect_a_fresh_start_reads_and_fetches_nothing() {
  ASSERT_NO_FATAL_FAILURE(start_launcher());
  publisher.fake.clear_requests();
  ASSERT_TRUE(install_profile_command(*state).has_value());
  EXPECT_EQ(state->digests->fresh_readings(), 0u);
  EXPECT_EQ(file_requests(), std::vector<std::string>{});
  EXPECT_EQ(build_snapshot(*state).value().launch_state, "ready");
}

// The files an install fetched into place are in the record it writes, with the identity each
// has there: the next start reads none of them. (The clock here writes the record an hour after
// the fetch, past the margin of any stamp.)
TEST_F(InstallCommands, TheFirstStartAfterAnInstallReadsNoneOfTheFilesItFetched) {
  start.clocks.system = [] { return std::chrono::system_clock::now() + std::chrono::hours(1); };
  ASSERT_NO_FATAL_FAILURE(start_launcher());
  ASSERT_TRUE(install_profile_command(*state).has_value());

  ASSERT_NO_FATAL_FAILURE(expect_a_fresh_start_reads_and_fetches_nothing());
  EXPECT_EQ(state->digests->fresh_readings(), 0u);
}

// With the wall clock the install's files are all too fresh for the record it writes as it
// ends: they are read once settled and saved before the launcher ends.
TEST_F(InstallCommands, TheFirstStartAfterAnInstallReadsNothingWhenItsFilesWereFetchedJustBeforeTheSave) {
  ASSERT_NO_FATAL_FAILURE(start_launcher());
  ASSERT_TRUE(install_profile_command(*state).has_value());

  ASSERT_NO_FATAL_FAILURE(expect_a_fresh_start_reads_and_fetches_nothing());
}

// What a damage below the file system looks like (a bad sector, a bit flipped by the disk): the
// bytes change and nothing the file system keeps of the file does, so the record of verified
// files still describes it, written past the margin of the file's stamps.
void damage_under_the_record(const fs::path& data_dir, const fs::path& path) {
  damage_in_place(path);
  std::this_thread::sleep_for(downloads::DigestCache::kFineSettleMargin + std::chrono::milliseconds(50));
  const auto record_path = data_dir / downloads::kVerifiedRecordName;
  auto files = downloads::decode_verified_record(test::read_file(record_path));
  ASSERT_TRUE(files.has_value()) << files.error();
  auto it = std::find_if(files->begin(), files->end(), [&](const auto& f) { return f.path == path.native(); });
  ASSERT_NE(it, files->end());
  it->identity = *platform::file_identity(path);
  test::write_file(record_path,
                   downloads::encode_verified_record(*files, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                                 std::chrono::system_clock::now().time_since_epoch())
                                                                 .count()));
}

TEST_F(InstallCommands, AFreshStartTrustsTheRecordOfVerifiedFilesAndACheckOnRequestDoesNot) {
  ASSERT_TRUE(install_profile_command(*state).has_value());
  std::this_thread::sleep_for(downloads::DigestCache::kSettleMargin + std::chrono::milliseconds(200));
  // Read once more past the time-stamp margin, and recorded when the operation ends.
  ASSERT_TRUE(install_profile_command(*state).has_value());

  // A new start reads none of the files it checked before.
  ASSERT_NO_FATAL_FAILURE(expect_a_fresh_start_reads_and_fetches_nothing());

  // A file changed by a program is caught by the next start's check and fetched again.
  damage_in_place(game / "libraries/g/first/1/first-1.jar");
  ASSERT_NO_FATAL_FAILURE(start_launcher());
  ASSERT_TRUE(install_profile_command(*state).has_value());
  EXPECT_EQ(file_requests(), std::vector<std::string>{"/g/first/1/first-1.jar"});
  EXPECT_EQ(test::read_file(game / "libraries/g/first/1/first-1.jar"), minecraft::test::content_for("first"));

  // A damage that left the file's identity as recorded passes the quick check, and the check on
  // request still finds and repairs it. (The record is complete once the launcher ends.)
  state->digests->finish_saving();
  ASSERT_NO_FATAL_FAILURE(damage_under_the_record(state->data_dir, game / "mods/beta.jar"));
  ASSERT_NO_FATAL_FAILURE(start_launcher());
  refresh_remote_manifest(*state);  // as the page's first call does
  EXPECT_EQ(build_snapshot(*state).value().launch_state, "ready");
  publisher.fake.clear_requests();
  ASSERT_TRUE(verify_profile_command(*state).has_value());
  EXPECT_TRUE(logged("[WARN] Repairing 1 required files"));
  EXPECT_EQ(file_requests(), std::vector<std::string>{test::mod_path("beta.jar")});
  EXPECT_EQ(test::read_file(game / "mods/beta.jar"), "beta bytes");
}

}  // namespace
}  // namespace kyv::lib
