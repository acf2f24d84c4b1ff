// A whole install_profile killed at any moment (kill -9) never leaves a file in place that has
// not passed its digest, never touches the player's own jars, and the next run completes it:
// the game version, the loader's installer, the pack.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <random>
#include <thread>

#include <fmt/ranges.h>

#include "../java/java_fakes.hpp"
#include "../minecraft/publisher_fake.hpp"
#include "../neoforge/loader_fake.hpp"
#include "../processes/child_helpers.hpp"
#include "../updater/pack_fixture.hpp"
#include "downloads/digest.hpp"
#include "downloads/file_check.hpp"
#include "fake_java.hpp"
#include "manifests/manifest_sources.hpp"
#include "neoforge/neoforge_install.hpp"
#include "pinned_loader.hpp"
#include "platform/os.hpp"
#include "run_or_kill.hpp"
#include "settings/user_settings.hpp"
#include "test_ca.hpp"

namespace kyv::lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using manifests::ModEntry;
using nlohmann::json;

constexpr int kRounds = 20;
constexpr const char* kInstallerUrl =
    "https://maven.neoforged.net/releases/net/neoforged/neoforge/21.1.238/neoforge-21.1.238-installer.jar";

// A file the install must leave in place, whole, with its digest.
struct Placed {
  fs::path relative;
  downloads::ExpectedHash hash;
};

class InterruptedInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    publish_game();
    publish_loader();
    publish_pack();
    use_installer("jdk", loader.installer_script());
  }

  // The Java the driver is given, whose loader installer runs `script`.
  void use_installer(const std::string& folder, const std::string& script) {
    auto options = java::testing::runtime("21.0.5", "amd64");
    options.script = script;
    java = std::make_unique<test::FakeJava>(dir / folder, options);
  }

  processes::SpawnOptions driver_command() const {
    processes::SpawnOptions options;
    options.program = KYV_INSTALL_DRIVER;
    options.arguments = {dir.path().string(), java->executable().string(), test::test_pki().ca_file.string()};
    for (const auto& entry : publisher.fake.connect_to_all()) options.arguments.push_back(entry);
    options.environment = {{"PATH", "/usr/bin:/bin"}};
    return options;
  }

  // Served in small pieces with pauses, so a run spends its time fetching and can be cut anywhere.
  void slow(const std::string& url, const std::string& bytes) {
    test::FakeResponse response;
    response.body = bytes;
    response.honour_range = true;
    response.piece_size = 16 * 1024;
    response.piece_delay = 2ms;
    publisher.fake.on("GET", url, [response](const test::FakeRequest&) { return response; });
  }

  json game_file(const std::string& url, const fs::path& relative, std::size_t size) {
    const auto bytes = minecraft::test::content_for(relative.string(), size);
    slow(url, bytes);
    const auto sha1 = minecraft::test::sha1_hex(bytes);
    placed.push_back({relative, downloads::ExpectedHash::sha1(sha1)});
    return {{"url", url}, {"sha1", sha1}, {"size", bytes.size()}};
  }

  void publish_game() {
    json version = publisher.basic_version();
    version["downloads"]["client"] = game_file("https://piston-data.mojang.com/v1/objects/slow/client.jar",
                                               "versions/1.21.1/1.21.1.jar", 384 * 1024);
    json libraries = json::array();
    for (int i = 0; i < 3; ++i) {
      const auto path = fmt::format("g/lib{0}/1/lib{0}-1.jar", i);
      auto artifact = game_file("https://libraries.minecraft.net/" + path, fs::path("libraries") / path, 128 * 1024);
      artifact["path"] = path;
      libraries.push_back({{"name", fmt::format("g:lib{}:1", i)}, {"downloads", {{"artifact", artifact}}}});
    }
    version["libraries"] = libraries;
    json index = {{"objects", json::object()}};
    for (int i = 0; i < 12; ++i) {
      const auto bytes = minecraft::test::content_for(fmt::format("object {}", i), 48 * 1024);
      const auto hash = minecraft::test::sha1_hex(bytes);
      slow(fmt::format("{}/{}/{}", minecraft::test::FakePublisher::kResources, hash.substr(0, 2), hash), bytes);
      index["objects"][fmt::format("sounds/{}.ogg", i)] = {{"hash", hash}, {"size", bytes.size()}};
      placed.push_back({fs::path("assets/objects") / hash.substr(0, 2) / hash, downloads::ExpectedHash::sha1(hash)});
    }
    auto index_artifact = publisher.file("https://piston-meta.mojang.com/v1/packages/slow/17.json", index.dump());
    placed.push_back(
        {"assets/indexes/17.json", downloads::ExpectedHash::sha1(index_artifact["sha1"].get<std::string>())});
    index_artifact["id"] = "17";
    version["assetIndex"] = index_artifact;
    placed.push_back({"assets/log_configs/client-1.12.xml",
                      downloads::ExpectedHash::sha1(version["logging"]["client"]["file"]["sha1"].get<std::string>())});
    publisher.publish_version(version);
    placed.push_back(
        {"versions/1.21.1/1.21.1.json", downloads::ExpectedHash::sha1(minecraft::test::sha1_hex(version.dump(2)))});
  }

  void publish_loader() {
    const auto installer = minecraft::test::content_for("installer", 256 * 1024);
    publisher.fake.serve(std::string(kInstallerUrl) + ".sha256", test::sha256_of(installer) + "  installer.jar\n");
    test::pin_loader_installer(data_folder(), test::sha256_of(installer));
    slow(kInstallerUrl, installer);
    placed.push_back({".launcher/installers/neoforge-21.1.238-installer.jar",
                      downloads::ExpectedHash::sha256(test::sha256_of(installer))});
  }

  void publish_pack() {
    std::vector<ModEntry> mods;
    for (int i = 0; i < 8; ++i) {
      const auto content = minecraft::test::content_for(fmt::format("mod {}", i), 192 * 1024);
      auto entry = test::pack_mod(fmt::format("mod{}", i), content);
      if (i % 3 == 0) entry = test::toggleable(std::move(entry), i != 0);
      slow(fmt::format("https://{}{}", deployment::server_web_host, test::mod_path(entry.file_name)), content);
      mods.push_back(std::move(entry));
    }
    pack = test::pack("3.1.0", std::move(mods));
    publisher.fake.serve(fmt::format("https://{}/launcher/modpack.manifest.json", deployment::server_web_host),
                         manifests::serialize_manifest_pretty(pack));
  }

  // Starts the driver; kills it after `kill_after` unless it ended first. True when it ran to its
  // end and succeeded.
  bool run_driver(std::optional<std::chrono::milliseconds> kill_after) {
    const auto end = test::run_or_kill(driver_command(), kill_after);
    // The loader's installer, when it was running, ends a moment after the driver.
    if (end == test::RunEnd::killed) std::this_thread::sleep_for(50ms);
    return end == test::RunEnd::succeeded;
  }

  void reset_game_folder() {
    std::error_code ec;
    fs::remove_all(game, ec);
    ASSERT_FALSE(ec) << ec.message();
    test::write_files(game, own);
  }

  // Whatever the moment of the kill: every file in its final place has passed its check.
  void expect_only_verified_files() {
    for (const auto& file : placed) {
      if (!fs::exists(game / file.relative)) continue;
      EXPECT_TRUE(downloads::verify_file(game / file.relative, std::nullopt, file.hash))
          << file.relative << " is in place but damaged";
    }
    test::expect_only_pack_files(game, own, pack.mods);
    const auto record = manifests::read_installed_manifest(game);
    EXPECT_TRUE(record.has_value()) << "the installed record is unreadable";
    for (const auto& [relative, content] : own) EXPECT_EQ(test::read_file(game / relative), content) << relative;
  }

  void expect_complete() {
    for (const auto& file : placed) {
      EXPECT_TRUE(downloads::verify_file(game / file.relative, std::nullopt, file.hash)) << file.relative;
    }
    EXPECT_TRUE(fs::exists(neoforge::loader_profile_path(game, "21.1.238")));
    EXPECT_EQ(neoforge::check_loader_files(game, loader_config(), nullptr, 4), std::vector<std::string>{});
    test::expect_pack_installed(game, pack, own);
  }

  [[nodiscard]] fs::path data_folder() const { return dir / std::string(platform::kDataFolderName); }
  // The configuration the driver starts with.
  [[nodiscard]] config::AppConfig loader_config() const { return config::load_app_config(data_folder()).value(); }

  test::TempDir dir;
  fs::path game = dir / std::string(platform::kDataFolderName) / std::string(settings::kDefaultInstanceFolder);
  minecraft::test::FakePublisher publisher;
  test::FakeLoader loader;
  std::vector<Placed> placed;
  manifests::ModpackManifest pack;
  std::unique_ptr<test::FakeJava> java;
  std::map<std::string, std::string> own = {{"mods/mine.jar", "the player's own jar"},
                                            {"disabled-mods/mine-off.jar", "another of the player's"}};
};

TEST_F(InterruptedInstall, KilledAtRandomMomentsTheNextRunCompletes) {
  using std::chrono::milliseconds;
  const auto since = [](std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
  };
  // How long one whole run takes, to spread the kills over it. A run that ends before its kill
  // is a whole run too: the shortest seen is taken, so runs slowed at first by other work on the
  // machine do not put the later kills past the end.
  ASSERT_NO_FATAL_FAILURE(reset_game_folder());
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_driver(std::nullopt));
  auto whole = since(started);
  expect_complete();

  std::mt19937 random(20261214);
  int interrupted = 0;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_NO_FATAL_FAILURE(reset_game_folder());
    const auto moment = milliseconds(std::uniform_int_distribution<long>(0, whole.count())(random));
    SCOPED_TRACE(testing::Message() << "round " << round << " killed after " << moment.count() << " ms of "
                                    << whole.count());
    const auto run_started = std::chrono::steady_clock::now();
    if (run_driver(moment)) {
      whole = std::min(whole, since(run_started));
    } else {
      ++interrupted;
    }
    expect_only_verified_files();
    ASSERT_TRUE(run_driver(std::nullopt));
    expect_complete();
  }
  // Most moments fall inside a run; a run that ended before its kill proves nothing.
  EXPECT_GE(interrupted, kRounds / 2);
}

// A launcher killed hard (kill -9) while the loader's installer runs takes the installer with it:
// nothing goes on writing into the game folder, and a restarted install never runs beside it.
TEST_F(InterruptedInstall, TheLoadersInstallerEndsWithALauncherKilledHard) {
  const auto pid_file = dir / "installer.pid";
  auto options = java::testing::runtime("21.0.5", "amd64");
  options.script = "if [ \"$1\" = \"-jar\" ]; then echo $$ > '" + pid_file.string() + "'; exec /bin/sleep 60; fi";
  java = std::make_unique<test::FakeJava>(dir / "hanging-jdk", options);
  ASSERT_NO_FATAL_FAILURE(reset_game_folder());
  auto driver = processes::ChildProcess::spawn(driver_command());
  ASSERT_TRUE(driver.has_value());

  // The game's files come first; the installer then starts and sleeps.
  pid_t installer = 0;
  for (const auto deadline = std::chrono::steady_clock::now() + 120s;
       installer == 0 && std::chrono::steady_clock::now() < deadline;) {
    std::ifstream(pid_file) >> installer;
    if (installer == 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(installer, 0) << "the installer never started";
  ASSERT_FALSE(test::ended(installer));

  // The launcher alone: the installer runs in a process group of its own.
  ASSERT_TRUE(driver->kill(processes::ChildProcess::KillScope::process_only).has_value());
  const auto killed = std::chrono::steady_clock::now();
  while (!test::ended(installer) && std::chrono::steady_clock::now() - killed < 1s) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(test::ended(installer)) << "the installer outlived the launcher";
  if (!test::ended(installer)) ::kill(installer, SIGKILL);
}

// A launcher killed hard (kill -9) while the loader's installer puts its libraries down leaves
// some of them. The next install's installer then ends well without writing anything (as one that
// fails quietly would): that run used to be taken for an installation.
TEST_F(InterruptedInstall, AnInstallerThatWritesNothingAfterAKillIsNoInstallation) {
  const auto progress = dir / "installer-progress";
  use_installer("slow-jdk", loader.installer_script("0.3", progress.string()));
  ASSERT_NO_FATAL_FAILURE(reset_game_folder());
  auto driver = processes::ChildProcess::spawn(driver_command());
  ASSERT_TRUE(driver.has_value());
  // Killed once the installer has put two of its four libraries down.
  std::size_t written = 0;
  for (const auto deadline = std::chrono::steady_clock::now() + 120s;
       written < 2 && std::chrono::steady_clock::now() < deadline;) {
    std::ifstream in(progress);
    written = 0;
    for (std::string line; std::getline(in, line);) ++written;
    if (written < 2) std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(written, 2u) << "the installer never got that far";
  ASSERT_TRUE(driver->kill(processes::ChildProcess::KillScope::process_only).has_value());
  (void)driver->wait();
  std::this_thread::sleep_for(400ms);  // the installer would have gone on meanwhile
  const auto left = neoforge::check_loader_files(game, loader_config(), nullptr, 4);
  ASSERT_FALSE(left.empty()) << "the kill came after the installer's end";
  ASSERT_LT(left.size(), loader.libraries.size());

  use_installer("quiet-jdk", "");
  auto quiet = processes::ChildProcess::spawn(driver_command());
  ASSERT_TRUE(quiet.has_value());
  (void)quiet->take_stdout();
  const auto errors = quiet->take_stderr();
  const auto status = quiet->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(status->success());
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(errors.get(), buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  EXPECT_EQ(text, fmt::format("NEOFORGE_LIBRARIES_MISSING: {}\n", fmt::join(left, ", ")));

  // The installer doing its work again completes the installation.
  use_installer("jdk-again", loader.installer_script());
  ASSERT_TRUE(run_driver(std::nullopt));
  expect_complete();
}

}  // namespace
}  // namespace kyv::lib
