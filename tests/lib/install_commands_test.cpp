// The long-operation commands against local fakes of every service they use: the game
// publisher, the mod loader's repository with an installer run by a fake Java, and the server's
// manifest and mod files.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "../java/java_fakes.hpp"
#include "../minecraft/publisher_fake.hpp"
#include "../neoforge/loader_fake.hpp"
#include "../processes/child_helpers.hpp"
#include "../updater/pack_fixture.hpp"
#include "ample_space.hpp"
#include "downloads/digest_cache.hpp"
#include "downloads/download_errors.hpp"
#include "downloads/verified_record.hpp"
#include "fake_java.hpp"
#include "lib/app_state.hpp"
#include "lib/current_pack.hpp"
#include "lib/install_pipeline.hpp"
#include "lib/mod_commands.hpp"
#include "lib/operation_commands.hpp"
#include "lib/snapshot.hpp"
#include "lib/status_commands.hpp"
#include "manifests/manifest_sources.hpp"
#include "neoforge/neoforge_install.hpp"
#include "pinned_loader.hpp"
#include "platform/file_identity.hpp"
#include "platform/os.hpp"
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
constexpr const char* kLwjgl = "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar";

class InstallCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto version = publisher.basic_version();
    version["libraries"].push_back(
        publisher.library("org.lwjgl:lwjgl:3.3.3", kLwjgl, minecraft::test::content_for("lwjgl", 4096)));
    publisher.publish_version(version);
    publisher.fake.respond("GET", kChecksumPath, 200, test::sha256_of(kInstaller) + "  installer.jar\n");
    publisher.fake.serve(kInstallerPath, kInstaller);
    pack = test::pack("1.7.1", {mod("alpha", "alpha"), mod("beta", "beta bytes"),
                                published(test::toggleable(test::pack_mod("zoom", "zoom"), false), "zoom")});
    serve_manifest(pack);

    auto options = java::testing::runtime("21.0.5", "amd64");
    options.script = loader.installer_script();
    java = std::make_unique<test::FakeJava>(dir / "jdk", options);

    start.environment = platform::Environment({{"XDG_DATA_HOME", dir.path().string()}, {"HOME", dir.path().string()}});
    start.downloader.extra_ca_file = test::test_pki().ca_file;
    start.downloader.connect_to = publisher.fake.connect_to_all();
    start.downloader.retry_wait = [](std::chrono::milliseconds) {};
    start.free_space = test::ample_space();
    test::pin_loader_installer(dir / std::string(platform::kDataFolderName), test::sha256_of(kInstaller));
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
  // A new game folder, and `installed` installed into it from the server.
  void install_afresh(const manifests::ModpackManifest& installed) {
    std::error_code ec;
    fs::remove_all(game, ec);
    ASSERT_NO_FATAL_FAILURE(start_launcher());
    serve_manifest(installed);
    ASSERT_TRUE(install_profile_command(*state).has_value());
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
  test::FakeLoader loader;
  manifests::ModpackManifest pack;
  std::unique_ptr<test::FakeJava> java;
  std::shared_ptr<AppState> state;
  fs::path game;
};

TEST_F(InstallCommands, AFullInstallEndsReadyAndASecondOneFetchesNothing) {
  // The closing stage keeps the total of the manifest that was current when the command began.
  const auto total = pack_download_total(current_pack(*state, game).manifest);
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

// An installer that ends well but leaves a profile the launch cannot use, or leaves out its
// libraries: the install answers what the check found, and Home offers the install or the repair,
// never "ready" and the launch that would fail. Both used to end in "ready".
TEST_F(InstallCommands, ALoaderThatFailsItsCheckIsNeitherReadyNorPlayable) {
  auto escaping = loader.profile();
  escaping["libraries"][0]["downloads"]["artifact"]["path"] = "../../outside.jar";
  const struct Case {
    const char* name;
    nlohmann::json profile;
    const char* code;
    const char* launch_state;
  } cases[] = {
      {"a library path out of libraries", escaping, "NEOFORGE_LIBRARY_PATH_UNSAFE", "install"},
      {"the profile without its libraries", loader.profile(), "NEOFORGE_LIBRARIES_MISSING", "repair"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = java::testing::runtime("21.0.5", "amd64");
    options.script = fmt::format(
        "if [ \"$1\" = \"-jar\" ]; then mkdir -p \"$4/versions/neoforge-21.1.238\" && printf '%s' '{}' > "
        "\"$4/versions/neoforge-21.1.238/neoforge-21.1.238.json\"; fi",
        c.profile.dump());
    java = std::make_unique<test::FakeJava>(dir / c.code, options);
    ASSERT_TRUE(state->settings.update([&](settings::UserSettings& s) { s.java_path = java->executable().string(); }));
    const auto answer = install_profile_command(*state);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().code, c.code);
    EXPECT_EQ(build_snapshot(*state).value().launch_state, c.launch_state);
  }
}

// The player's javaPath runtime failing its check (here at every check: no memory for its heap)
// used to be replaced in "settings.json" by whatever other runtime answered.
TEST_F(InstallCommands, AJavaPathWhoseCheckFailsStaysAndTheInstallSaysWhichRuntimeItUses) {
  auto good = java::testing::runtime("21.0.5", "amd64");
  good.script = loader.installer_script();
  const test::FakeJava other(dir / "other-jdk", good);
  const test::FakeJava failing(dir / "failing-jdk",
                               java::testing::failing_first(dir / "failing-runs", java::testing::kNoHeap, 99));
  start.environment = platform::Environment(
      {{"XDG_DATA_HOME", dir.path().string()}, {"HOME", dir.path().string()}, {"JAVA_HOME", other.home().string()}});
  ASSERT_NO_FATAL_FAILURE(start_launcher());
  ASSERT_TRUE(state->settings.update([&](settings::UserSettings& s) { s.java_path = failing.executable().string(); }));

  const auto answer = install_profile_command(*state);
  ASSERT_TRUE(answer.has_value()) << answer.error().message << " " << answer.error().detail.value_or("");
  EXPECT_TRUE(logged("Using Java 21.0.5 at " + other.executable().string()));
  EXPECT_TRUE(
      logged(fmt::format("Java at {} failed its check (ended with exit code 1)", failing.executable().string())));
  const auto saved = settings::parse_user_settings(test::read_file(state->data_dir / "settings.json"));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->java_path, failing.executable().string());
  EXPECT_EQ(state->settings.current().java_path, failing.executable().string());
}

TEST_F(InstallCommands, AFailedStepClosesWithTheErrorStageAndLogLine) {
  // The loader's repository refuses the checksum: the pipeline stops at the loader step.
  publisher.fake.respond("GET", kChecksumPath, 404, "gone");
  const auto total = pack_download_total(current_pack(*state, game).manifest);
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

  // Intact: nothing to repair, and the answer says so; nothing fetched but the server's manifest
  // it checks against.
  const auto intact = verify_profile_command(*state);
  ASSERT_TRUE(intact.has_value()) << intact.error().message;
  EXPECT_EQ(*intact, nlohmann::ordered_json({{"restoredFiles", 0}}));
  EXPECT_EQ(progress().stage, "Проверка завершена");
  EXPECT_FALSE(logged("Repairing"));
  EXPECT_EQ(file_requests(), std::vector<std::string>{});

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

// After a complete install, a loader library and a game library gone and another loader library
// cut short: the check on request looked at the pack's mods alone and answered that all was in
// order, in no time.
TEST_F(InstallCommands, VerifyPutsBackTheGamesAndTheLoadersFiles) {
  ASSERT_TRUE(install_profile_command(*state).has_value());
  const auto lwjgl = fs::path("libraries") / kLwjgl;
  const auto bus = fs::path("libraries") / loader.libraries[1].path;
  const auto jarjar = fs::path("libraries") / loader.libraries[3].path;
  ASSERT_EQ(jarjar.filename(), "JarJarFileSystems-0.4.1.jar");
  fs::remove(game / jarjar);
  fs::remove(game / lwjgl);
  test::write_file(game / bus, loader.libraries[1].bytes.substr(0, 10));
  publisher.fake.clear_requests();
  const auto installer_runs = java->runs().size();

  const auto repaired = verify_profile_command(*state);
  ASSERT_TRUE(repaired.has_value()) << repaired.error().message;
  EXPECT_EQ(*repaired, nlohmann::ordered_json({{"restoredFiles", 3}}));
  EXPECT_TRUE(
      logged(fmt::format("[WARN] Repairing 3 game files: {}, {}, {}", lwjgl.string(), bus.string(), jarjar.string())));
  EXPECT_EQ(test::read_file(game / lwjgl), minecraft::test::content_for("lwjgl", 4096));
  EXPECT_EQ(test::read_file(game / bus), loader.libraries[1].bytes);
  EXPECT_EQ(test::read_file(game / jarjar), loader.libraries[3].bytes);
  // As the install does: the game's file fetched again, the loader's put back by its installer.
  EXPECT_EQ(file_requests(), std::vector<std::string>{"/" + std::string(kLwjgl)});
  EXPECT_GT(java->runs().size(), installer_runs);
  EXPECT_EQ(progress().stage, "Проверка завершена");
  EXPECT_FALSE(progress().active);
  EXPECT_EQ(build_snapshot(*state).value().launch_state, "ready");

  // Everything in place: nothing is fetched or run, and of the files only the pack's required mods
  // are read again (the others are known unchanged since their check, once their stamps settled).
  std::this_thread::sleep_for(downloads::DigestCache::kSettleMargin + std::chrono::milliseconds(200));
  publisher.fake.clear_requests();
  const auto runs = java->runs().size();
  const auto lines = log_lines().size();
  const auto readings = state->digests->fresh_readings();
  const auto intact = verify_profile_command(*state);
  ASSERT_TRUE(intact.has_value()) << intact.error().message;
  EXPECT_EQ(*intact, nlohmann::ordered_json({{"restoredFiles", 0}}));
  EXPECT_EQ(state->digests->fresh_readings() - readings, 2u);
  EXPECT_EQ(file_requests(), std::vector<std::string>{});
  EXPECT_EQ(java->runs().size(), runs);
  const auto after = log_lines();
  EXPECT_TRUE(std::none_of(after.begin() + static_cast<std::ptrdiff_t>(lines), after.end(),
                           [](const std::string& l) { return l.find("Repairing") != std::string::npos; }));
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

// Everything a run may change in the game folder's pack: the mod folders (relative path ->
// content), the installed record's version and the rollback points.
struct PackFolders {
  std::map<std::string, std::string> mods;
  std::map<std::string, std::string> disabled;
  std::string record;
  std::vector<std::string> rollback_points;

  friend bool operator==(const PackFolders&, const PackFolders&) = default;
};

PackFolders pack_folders(const fs::path& game) {
  const auto files = [](const fs::path& folder) {
    std::error_code ec;
    return fs::is_directory(folder, ec) ? test::files_below(folder) : std::map<std::string, std::string>();
  };
  PackFolders seen{
      .mods = files(game / "mods"), .disabled = files(game / "disabled-mods"), .record = {}, .rollback_points = {}};
  const auto record = manifests::read_installed_manifest(game);
  seen.record = record && *record ? (*record)->pack_version : "none";
  std::error_code ec;
  for (fs::directory_iterator it(game / ".launcher/rollback", ec), end; !ec && it != end; it.increment(ec)) {
    seen.rollback_points.push_back(it->path().filename().string());
  }
  std::sort(seen.rollback_points.begin(), seen.rollback_points.end());
  return seen;
}

// The player's pack 1.8.0 is installed, and the pack built into this launcher is the older 1.7.1,
// whose files are real and served too. The server's manifest cannot be read, answering 503 or not
// reached at all: the installed pack stays what the launcher shows and checks, nothing offers or
// makes a way back to 1.7.1, and once the server answers again the check and the update work on.
TEST_F(InstallCommands, WithTheServersManifestUnknownTheInstalledPackStays) {
  // 1.8.0's jars have names of their own, so 1.7.1's stay served beside them.
  auto installed =
      test::pack("1.8.0", {published(test::pack_mod("alpha", "alpha 8", "alpha-8.jar"), "alpha 8"),
                           published(test::pack_mod("beta", "beta 8", "beta-8.jar"), "beta 8"),
                           published(test::pack_mod("gamma", "gamma 8", "gamma-8.jar"), "gamma 8"), pack.mods[2]});
  installed.change_log = {"Сборка 1.8.0"};
  const auto next = test::pack("1.9.0", {published(test::pack_mod("alpha", "alpha 9", "alpha-9.jar"), "alpha 9"),
                                         installed.mods[1], installed.mods[2], pack.mods[2]});
  const std::string manifest_url =
      fmt::format("https://{}/launcher/modpack.manifest.json", deployment::server_web_host);
  // Every route to the services leads to a port nothing listens on.
  std::vector<std::string> no_network;
  for (auto entry : publisher.fake.connect_to_all()) no_network.push_back(entry.substr(0, entry.rfind(':')) + ":9");

  struct Case {
    const char* name;
    const char* code;  // what the update answers
    std::function<void()> take_away;
    std::function<void()> bring_back;
  } cases[] = {
      {"the server answers 503", "MANIFEST_HTTP_ERROR",
       [&] {
         publisher.fake.respond("GET", manifest_url, 503, "down");
         ASSERT_NO_FATAL_FAILURE(start_launcher());
       },
       [&] { serve_manifest(installed); }},
      {"no network at all", "NETWORK_ERROR",
       [&] {
         start.downloader.connect_to = no_network;
         ASSERT_NO_FATAL_FAILURE(start_launcher());
       },
       [&] {
         start.downloader.connect_to = publisher.fake.connect_to_all();
         ASSERT_NO_FATAL_FAILURE(start_launcher());
       }},
  };
  start.built_in_pack = pack;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(install_afresh(installed));
    const auto before = pack_folders(game);
    ASSERT_EQ(before.record, "1.8.0");

    ASSERT_NO_FATAL_FAILURE(c.take_away());
    state->config.server_address = "127.0.0.1:9";
    publisher.fake.clear_requests();
    const auto shown = bootstrap_command(*state);
    ASSERT_TRUE(shown.has_value()) << shown.error().message;
    EXPECT_EQ((*shown)["launchState"], "ready");
    EXPECT_EQ((*shown)["modpack"]["packVersion"], "1.8.0");
    EXPECT_EQ((*shown)["modpack"]["updateAvailable"], false);
    EXPECT_EQ((*shown)["modpack"]["totalMods"], 4);
    EXPECT_EQ((*shown)["modpack"]["changeLog"], nlohmann::ordered_json(installed.change_log));
    EXPECT_EQ((*shown)["mods"].size(), 4u);
    EXPECT_TRUE((*shown)["serverPackRefusal"].is_null());

    const auto update = update_modpack_command(*state);
    ASSERT_FALSE(update.has_value());
    EXPECT_EQ(update.error().code, c.code);
    EXPECT_EQ(progress().stage, "Ошибка обновления");
    EXPECT_EQ(pack_folders(game), before);

    ASSERT_TRUE(verify_profile_command(*state).has_value());
    EXPECT_FALSE(logged("Repairing"));
    EXPECT_EQ(pack_folders(game), before);
    EXPECT_EQ(file_requests(), std::vector<std::string>{});

    // The server back: its pack is the installed one, so there is nothing to repair; then it
    // publishes a newer one, and the update brings it.
    ASSERT_NO_FATAL_FAILURE(c.bring_back());
    ASSERT_TRUE(verify_profile_command(*state).has_value());
    EXPECT_FALSE(logged("Repairing"));
    EXPECT_EQ(pack_folders(game), before);
    EXPECT_EQ(file_requests(), std::vector<std::string>{});
    serve_manifest(next);
    ASSERT_TRUE(update_modpack_command(*state).has_value());
    test::expect_pack_installed(game, next, {});
  }
}

// Without the server's manifest a damaged file of the installed pack is repaired toward that pack.
TEST_F(InstallCommands, WithTheServersManifestUnknownARepairRestoresTheInstalledPack) {
  const auto installed = test::pack(
      "1.8.0", {published(test::pack_mod("alpha", "alpha 8", "alpha-8.jar"), "alpha 8"), pack.mods[1], pack.mods[2]});
  start.built_in_pack = pack;
  ASSERT_NO_FATAL_FAILURE(start_launcher());
  serve_manifest(installed);
  ASSERT_TRUE(install_profile_command(*state).has_value());
  const auto before = pack_folders(game);

  publisher.fake.respond("GET", fmt::format("https://{}/launcher/modpack.manifest.json", deployment::server_web_host),
                         503, "down");
  ASSERT_NO_FATAL_FAILURE(start_launcher());
  test::write_file(game / "mods/alpha-8.jar", "alpha 8 damaged");
  EXPECT_EQ(build_snapshot(*state).value().launch_state, "repair");
  publisher.fake.clear_requests();
  ASSERT_TRUE(verify_profile_command(*state).has_value());
  EXPECT_TRUE(logged("[WARN] Repairing 1 required files"));
  EXPECT_EQ(file_requests(), std::vector<std::string>{test::mod_path("alpha-8.jar")});
  EXPECT_EQ(pack_folders(game).mods, before.mods);
  EXPECT_EQ(pack_folders(game).record, "1.8.0");
  EXPECT_EQ(build_snapshot(*state).value().launch_state, "ready");
}

// Pack 1.8.0 is installed, the launcher's built-in pack is the older 1.7.1 (its files served too),
// and the server's manifest cannot be read. With the installed record gone, cut short, naming a
// file outside the mod folders or made for another game version, the installed pack cannot be
// told: it was taken for "nothing installed", so 1.7.1 was shown, installed and repaired over
// 1.8.0, and 1.8.0's jars passed for the player's own, deletable. The pack is unknown instead:
// the snapshot says so, nothing moves toward any pack and no jar can be switched or deleted,
// until the server answers and its update records the pack again.
TEST_F(InstallCommands, ADamagedOrMissingRecordLeavesThePackUnknownUntilTheServerAnswers) {
  const auto installed = test::pack(
      "1.8.0", {published(test::pack_mod("alpha", "alpha 8", "alpha-8.jar"), "alpha 8"),
                published(test::pack_mod("gamma", "gamma 8", "gamma-8.jar"), "gamma 8"), pack.mods[1], pack.mods[2]});
  const std::string manifest_url =
      fmt::format("https://{}/launcher/modpack.manifest.json", deployment::server_web_host);
  const auto record = manifests::installed_manifest_path(game);
  const auto cut = [&] {
    const auto text = test::read_file(record);
    test::write_file(record, text.substr(0, text.size() / 2));
  };
  const auto rewritten = [&](const std::function<void(manifests::ModpackManifest&)>& change) {
    return [&, change] {
      auto spoilt = installed;
      change(spoilt);
      test::write_file(record, manifests::serialize_manifest_pretty(spoilt));
    };
  };
  struct Case {
    const char* name;
    std::function<void()> spoil;
    const char* why;  // the start of the unknown pack's detail
  } cases[] = {
      {"the record deleted", [&] { fs::remove(record); }, "записи «.launcher/installed-manifest.json» нет"},
      {"the record cut in half", cut, "запись «.launcher/installed-manifest.json» не используется: Получены"},
      {"the record naming a file outside the mod folders",
       rewritten([](auto& m) { m.mods[0].file_name = "../alpha-8.jar"; }),
       "запись «.launcher/installed-manifest.json» не используется: Manifest содержит опасный путь"},
      {"the record of another game version", rewritten([](auto& m) { m.minecraft_version = "1.21.2"; }),
       "запись «.launcher/installed-manifest.json» не используется: Установленная сборка предназначена для "
       "другой версии игры"},
  };
  start.built_in_pack = pack;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(install_afresh(installed));
    ASSERT_NO_FATAL_FAILURE(c.spoil());
    const auto before = pack_folders(game);
    const auto record_text = fs::exists(record) ? test::read_file(record) : std::string();

    publisher.fake.respond("GET", manifest_url, 503, "down");
    ASSERT_NO_FATAL_FAILURE(start_launcher());
    state->config.server_address = "127.0.0.1:9";
    publisher.fake.clear_requests();
    const auto shown = bootstrap_command(*state);
    ASSERT_TRUE(shown.has_value()) << shown.error().message;
    EXPECT_EQ((*shown)["launchState"], "update");
    EXPECT_EQ((*shown)["packUnknown"]["code"], "PACK_UNKNOWN");
    EXPECT_EQ((*shown)["packUnknown"]["message"], "Установленная сборка будет проверена, когда ответит сервер");
    EXPECT_TRUE((*shown)["packUnknown"]["detail"].get<std::string>().starts_with(c.why))
        << (*shown)["packUnknown"]["detail"];
    EXPECT_EQ((*shown)["modpack"]["packVersion"], "");
    EXPECT_EQ((*shown)["modpack"]["changeLog"], nlohmann::ordered_json::array());
    EXPECT_EQ((*shown)["modpack"]["updateAvailable"], false);
    // Every jar is listed, none as the player's or as switchable.
    ASSERT_EQ((*shown)["mods"].size(), 4u);
    for (const auto& row : (*shown)["mods"]) {
      EXPECT_EQ(row["origin"], "unknown") << row["fileName"];
      EXPECT_EQ(row["toggleable"], false) << row["fileName"];
    }

    // Nothing is installed, repaired, switched or deleted toward any pack.
    for (const auto& [name, answer] :
         {std::pair{"install", install_profile_command(*state)}, std::pair{"verify", verify_profile_command(*state)},
          std::pair{"switch", set_mod_enabled_command(*state, "zoom", true)},
          std::pair{"switch off", set_mod_enabled_command(*state, "alpha", false)},
          std::pair{"delete", delete_user_mod_command(*state, "alpha")}}) {
      SCOPED_TRACE(name);
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error().code, "PACK_UNKNOWN");
    }
    const auto update = update_modpack_command(*state);
    ASSERT_FALSE(update.has_value());
    EXPECT_EQ(update.error().code, "MANIFEST_HTTP_ERROR");
    EXPECT_EQ(pack_folders(game), before);
    EXPECT_EQ(fs::exists(record) ? test::read_file(record) : std::string(), record_text);
    EXPECT_EQ(file_requests(), std::vector<std::string>{});
    EXPECT_EQ((*refresh_snapshot_command(*state))["launchState"], "update");

    // The server back: its update records the pack again, the player's choice of zoom kept.
    serve_manifest(installed);
    ASSERT_TRUE(update_modpack_command(*state).has_value());
    test::expect_pack_installed(game, installed, {});
    const auto known = refresh_snapshot_command(*state);
    EXPECT_TRUE((*known)["packUnknown"].is_null());
    EXPECT_EQ((*known)["launchState"], "ready");
  }

  // A game folder where nothing was installed takes the built-in pack, as ever.
  std::error_code ec;
  fs::remove_all(game, ec);
  publisher.fake.respond("GET", manifest_url, 503, "down");
  ASSERT_NO_FATAL_FAILURE(start_launcher());
  const auto fresh = bootstrap_command(*state);
  EXPECT_TRUE((*fresh)["packUnknown"].is_null());
  EXPECT_EQ((*fresh)["modpack"]["packVersion"], "1.7.1");
}

// Pack 1.8.0 is installed and the server publishes 1.9.0, in which two switchable mods' files have
// new names (every version bump of a mod renames its file). While the update waits, the mod list
// and the switches took the server's pack: the installed, active jei showed as off and not
// installed, switching it off answered ok and moved nothing, and the update then installed the new
// jei switched on; switching on the mod that is off answered a raw IO_ERROR. The list and the
// switches describe the installed files, a switch moves the installed jar, and the update keeps
// the player's choice on the new files.
TEST_F(InstallCommands, ASwitchWhileAnUpdateWaitsMovesTheInstalledJarAndTheUpdateKeepsIt) {
  const auto installed = test::pack(
      "1.8.0", {pack.mods[0], published(test::toggleable(test::pack_mod("jei", "jei 8", "jei-8.jar")), "jei 8"),
                published(test::toggleable(test::pack_mod("hold", "hold 8", "hold-8.jar"), false), "hold 8")});
  const auto next = test::pack(
      "1.9.0", {pack.mods[0], published(test::toggleable(test::pack_mod("jei", "jei 9", "jei-9.jar")), "jei 9"),
                published(test::toggleable(test::pack_mod("hold", "hold 9", "hold-9.jar"), false), "hold 9")});
  serve_manifest(installed);
  ASSERT_TRUE(install_profile_command(*state).has_value());
  serve_manifest(next);
  refresh_server_pack(*state);

  const auto row = [](const nlohmann::ordered_json& list, const std::string& id) {
    for (const auto& entry : list) {
      if (entry["id"] == id) return entry;
    }
    return nlohmann::ordered_json();
  };
  const auto shown = refresh_snapshot_command(*state);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ((*shown)["launchState"], "update");
  EXPECT_EQ(row((*shown)["mods"], "jei")["fileName"], "jei-8.jar");
  EXPECT_EQ(row((*shown)["mods"], "jei")["installed"], true);
  EXPECT_EQ(row((*shown)["mods"], "jei")["enabled"], true);
  EXPECT_EQ(row((*shown)["mods"], "hold")["installed"], true);
  EXPECT_EQ(row((*shown)["mods"], "hold")["enabled"], false);

  const auto off = set_mod_enabled_command(*state, "jei", false);
  ASSERT_TRUE(off.has_value()) << off.error().message << " " << off.error().detail.value_or("");
  EXPECT_EQ(row(*off, "jei")["enabled"], false);
  EXPECT_EQ(test::read_file(game / "disabled-mods/jei-8.jar"), "jei 8");
  EXPECT_FALSE(fs::exists(game / "mods/jei-8.jar"));
  const auto on = set_mod_enabled_command(*state, "hold", true);
  ASSERT_TRUE(on.has_value()) << on.error().message << " " << on.error().detail.value_or("");
  EXPECT_EQ(test::read_file(game / "mods/hold-8.jar"), "hold 8");

  ASSERT_TRUE(update_modpack_command(*state).has_value());
  test::expect_pack_installed(game, next, {}, {{"jei", false}, {"hold", true}});

  // A switch never answers for a move it did not make: a mod whose jar has gone is no switch.
  fs::remove(game / "mods/hold-9.jar");
  const auto gone = set_mod_enabled_command(*state, "hold", false);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().code, "IO_ERROR");
  EXPECT_EQ(gone.error().message, "Не удалось изменить состояние мода");
  EXPECT_FALSE(fs::exists(game / "disabled-mods/hold-9.jar"));
}

// An update whose files do not fit on the drive downloaded for half a minute and more before the
// drive was full, on every press: the room is asked for before anything is fetched.
TEST_F(InstallCommands, AnUpdateThatDoesNotFitIsRefusedBeforeAnyDownload) {
  ASSERT_TRUE(install_profile_command(*state).has_value());
  const auto before = pack_folders(game);
  const std::string big(64 * 1024, 'd');
  const auto next = test::pack("1.8.0", {mod("alpha", "alpha 2"), pack.mods[1], pack.mods[2], mod("delta", big)});
  serve_manifest(next);
  std::vector<fs::path> asked;
  start.free_space = [&asked](const fs::path& path) -> std::optional<std::uint64_t> {
    asked.push_back(path);
    return 4096;
  };
  ASSERT_NO_FATAL_FAILURE(start_launcher());
  publisher.fake.clear_requests();
  const auto refused = update_modpack_command(*state);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "INSUFFICIENT_SPACE");
  EXPECT_EQ(refused.error().message, "Недостаточно свободного места для обновления сборки");
  EXPECT_TRUE(refused.error().detail.value_or("").starts_with("требуется 1 МБ, свободно 0 МБ в папке "))
      << refused.error().detail.value_or("");
  EXPECT_EQ(file_requests(), std::vector<std::string>{});
  EXPECT_EQ(pack_folders(game), before);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front(), game / ".launcher/staging/1.8.0");

  start.free_space = test::ample_space();
  ASSERT_NO_FATAL_FAILURE(start_launcher());
  ASSERT_TRUE(update_modpack_command(*state).has_value());
  test::expect_pack_installed(game, next, {});
}

// The check on request, with the game's version file deleted while Home asked to install, answered
// that every file was in order; with a library replaced by a folder it failed on "Directory not
// empty" while the launcher stayed ready; having installed the server's newer pack, it said a file
// was restored. It puts the version file back, names the folder, and says the pack was updated.
TEST_F(InstallCommands, TheCheckRestoresOrNamesWhatItFindsAndSaysWhenItUpdatedThePack) {
  // Nothing installed yet: nothing to check, which the check says.
  const auto nothing = verify_profile_command(*state);
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(nothing.error().code, "GAME_NOT_INSTALLED");
  EXPECT_EQ(nothing.error().detail, "versions/1.21.1/1.21.1.json");

  ASSERT_TRUE(install_profile_command(*state).has_value());
  const auto version_file = game / "versions/1.21.1/1.21.1.json";
  const auto version_text = test::read_file(version_file);
  fs::remove(version_file);
  EXPECT_EQ(build_snapshot(*state).value().launch_state, "install");
  const auto restored = verify_profile_command(*state);
  ASSERT_TRUE(restored.has_value()) << restored.error().message << " " << restored.error().detail.value_or("");
  EXPECT_GE((*restored)["restoredFiles"].get<int>(), 1);
  EXPECT_EQ(test::read_file(version_file), version_text);
  EXPECT_EQ(build_snapshot(*state).value().launch_state, "ready");

  const auto lwjgl = fs::path("libraries") / kLwjgl;
  fs::remove(game / lwjgl);
  test::write_file(game / lwjgl / "left-here.txt", "a file of the player's");
  const auto named = verify_profile_command(*state);
  ASSERT_FALSE(named.has_value());
  EXPECT_EQ(named.error().code, "GAME_FILE_IS_FOLDER");
  EXPECT_EQ(named.error().detail, lwjgl.string());
  EXPECT_EQ(test::read_file(game / lwjgl / "left-here.txt"), "a file of the player's");
  fs::remove_all(game / lwjgl);
  ASSERT_TRUE(verify_profile_command(*state).has_value());

  const auto next = test::pack("1.8.0", {mod("alpha", "alpha 2"), pack.mods[1], pack.mods[2]});
  serve_manifest(next);
  const auto updated = verify_profile_command(*state);
  ASSERT_TRUE(updated.has_value()) << updated.error().message;
  EXPECT_EQ((*updated)["packUpdatedTo"], "1.8.0");
  test::expect_pack_installed(game, next, {});
}

// A manifest the server serves and the launcher does not accept is answered as refused: the update
// moves nothing, the snapshot says so beside the installed pack, and the check goes by that pack.
TEST_F(InstallCommands, ARefusedManifestIsAnsweredAsRefusedAndMovesNothing) {
  ASSERT_TRUE(install_profile_command(*state).has_value());
  const auto before = pack_folders(game);
  const auto next = test::pack(
      "1.9.0", {published(test::pack_mod("alpha", "alpha 9", "alpha-9.jar"), "alpha 9"), pack.mods[1], pack.mods[2]});
  struct Case {
    const char* name;
    std::function<void(manifests::ModpackManifest&)> spoil;
    const char* reason;  // the code of why it is refused, at the start of the refusal's detail
  } cases[] = {
      {"a '..' file name", [](auto& m) { m.mods[0].file_name = "../alpha-9.jar"; }, "PATH_TRAVERSAL"},
      {"an absolute file name", [](auto& m) { m.mods[0].file_name = "/tmp/alpha-9.jar"; }, "UNSAFE_PATH"},
      {"two entries with one file name", [](auto& m) { m.mods[1].file_name = "ALPHA-9.jar"; }, "DUPLICATE_MOD_FILE"},
      {"two entries with one id", [](auto& m) { m.mods[1].id = "Alpha"; }, "DUPLICATE_MOD_ID"},
      {"an address off the host list",
       [](auto& m) { m.mods[0].download_url = "https://cdn.elsewhere.example/alpha-9.jar"; }, "HOST_NOT_ALLOWED"},
      {"another game version", [](auto& m) { m.minecraft_version = "1.21.2"; }, "PROFILE_MISMATCH"},
      {"another loader version", [](auto& m) { m.loader_version = "21.1.239"; }, "PROFILE_MISMATCH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = next;
    c.spoil(refused);
    serve_manifest(refused);
    publisher.fake.clear_requests();

    const auto update = update_modpack_command(*state);
    ASSERT_FALSE(update.has_value());
    EXPECT_EQ(update.error().code, "MANIFEST_REFUSED");
    EXPECT_TRUE(update.error().detail.value_or("").starts_with(std::string(c.reason) + ": "))
        << update.error().detail.value_or("");
    EXPECT_FALSE(update.error().retryable);
    EXPECT_EQ(progress().stage, "Ошибка обновления");
    EXPECT_EQ(pack_folders(game), before);

    const auto shown = refresh_snapshot_command(*state);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ((*shown)["serverPackRefusal"]["code"], "MANIFEST_REFUSED");
    EXPECT_EQ((*shown)["serverPackRefusal"]["detail"], *update.error().detail);
    EXPECT_EQ((*shown)["modpack"]["packVersion"], pack.pack_version);
    EXPECT_EQ((*shown)["modpack"]["updateAvailable"], false);
    EXPECT_EQ((*shown)["launchState"], "ready");

    ASSERT_TRUE(verify_profile_command(*state).has_value());
    EXPECT_EQ(pack_folders(game), before);
    EXPECT_EQ(file_requests(), std::vector<std::string>{});
  }
  EXPECT_FALSE(logged("Repairing"));
  // Mended on the server, the update goes through and the refusal is gone.
  serve_manifest(next);
  ASSERT_TRUE(update_modpack_command(*state).has_value());
  test::expect_pack_installed(game, next, {});
  EXPECT_TRUE((*refresh_snapshot_command(*state))["serverPackRefusal"].is_null());
}

// Mod folders that cannot be listed hold the launcher at "repair": the repair and the install
// answer why, naming the folder and what to do, and move nothing, until the player mends it.
TEST_F(InstallCommands, ARepairThatCannotListTheModFoldersSaysWhyAndMovesNothing) {
  ASSERT_TRUE(install_profile_command(*state).has_value());
  struct Case {
    const char* name;
    const char* folder;
    std::function<void()> spoil;
    const char* advice;  // in the recommendation
  } cases[] = {
      {"\"disabled-mods\" a file", "disabled-mods",
       [&] {
         fs::remove_all(game / "disabled-mods");
         test::write_file(game / "disabled-mods", "not a folder");
       },
       "«disabled-mods» в папке игры — файл, а не папка. Переименуйте или уберите его, затем повторите."},
      {"\"disabled-mods\" a link to a drive not plugged in", "disabled-mods",
       [&] {
         fs::remove_all(game / "disabled-mods");
         fs::create_directory_symlink(dir / "unplugged/disabled-mods", game / "disabled-mods");
       },
       "«disabled-mods» в папке игры — ссылка на папку, которой сейчас нет (например, на неподключённом диске). "
       "Подключите диск или удалите ссылку, затем повторите."},
      {"\".launcher/mod-list-backups\" a file", ".launcher/mod-list-backups",
       [&] {
         fs::remove_all(game / ".launcher/mod-list-backups");
         test::write_file(game / ".launcher/mod-list-backups", "not a folder");
       },
       "«.launcher/mod-list-backups» в папке игры — файл, а не папка. Переименуйте или уберите его, затем "
       "повторите."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(c.spoil());
    const auto spoilt = fs::symlink_status(game / c.folder).type();
    const auto before = pack_folders(game);
    EXPECT_EQ(build_snapshot(*state).value().launch_state, "repair");
    publisher.fake.clear_requests();

    for (const auto& [command, closing] : {std::pair{&verify_profile_command, "Ошибка проверки"},
                                           std::pair{&install_profile_command, "Ошибка установки"}}) {
      const auto answer = (*command)(*state);
      ASSERT_FALSE(answer.has_value()) << closing;
      EXPECT_EQ(answer.error().code, "MOD_FOLDER_UNUSABLE");
      EXPECT_EQ(answer.error().message, "Папка модов недоступна");
      EXPECT_EQ(answer.error().recommendation, c.advice);
      EXPECT_TRUE(answer.error().detail.value_or("").starts_with((game / c.folder).string() + ": "))
          << answer.error().detail.value_or("");
      EXPECT_EQ(progress().stage, closing);
      EXPECT_EQ(pack_folders(game), before);
      EXPECT_EQ(fs::symlink_status(game / c.folder).type(), spoilt);
    }
    EXPECT_EQ(file_requests(), std::vector<std::string>{});
    EXPECT_EQ(build_snapshot(*state).value().launch_state, "repair");

    // Mended, the repair ends the state it was asked for.
    fs::remove(game / c.folder);
    ASSERT_TRUE(verify_profile_command(*state).has_value());
    EXPECT_EQ(build_snapshot(*state).value().launch_state, "ready");
  }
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
  EXPECT_EQ(current_pack(*state, game).manifest, pack);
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
    // The server publishes the new manifest, which this launcher's check fetches; the other one is
    // updating to it and stops before its third file move, its first two (the old alpha and beta
    // out) made.
    serve_manifest(next);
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
  refresh_server_pack(*state);  // as the page's first call does
  EXPECT_EQ(build_snapshot(*state).value().launch_state, "ready");
  publisher.fake.clear_requests();
  ASSERT_TRUE(verify_profile_command(*state).has_value());
  EXPECT_TRUE(logged("[WARN] Repairing 1 required files"));
  EXPECT_EQ(file_requests(), std::vector<std::string>{test::mod_path("beta.jar")});
  EXPECT_EQ(test::read_file(game / "mods/beta.jar"), "beta bytes");
}

}  // namespace
}  // namespace kyv::lib
