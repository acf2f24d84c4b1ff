// An update killed at any moment (kill -9) never leaves a file in the mod folders that has not
// passed its digest, never touches the player's own jars, and the next run completes it.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <thread>

#include "kyv/deployment.hpp"
#include "manifests/manifest_sources.hpp"
#include "pack_fixture.hpp"
#include "run_or_kill.hpp"
#include "test_ca.hpp"
#include "updater/modpack_update.hpp"

namespace kyv::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using manifests::ModEntry;
using manifests::ModpackManifest;

constexpr int kRounds = 20;
constexpr std::size_t kModCount = 12;
constexpr std::size_t kModBytes = 256 * 1024;

// The files left in the staging folders of the game folder.
std::vector<std::string> staged(const fs::path& game) {
  std::vector<std::string> names;
  for (const auto& [name, content] : test::files_below(game / ".launcher/staging")) names.push_back(name);
  return names;
}

class InterruptedUpdate : public ::testing::Test {
 protected:
  // A pack version whose files differ from every other version's.
  ModpackManifest version(const std::string& pack_version, int seed) {
    std::vector<ModEntry> mods;
    std::mt19937 bytes(seed);
    for (std::size_t i = 0; i < kModCount; ++i) {
      std::string content(kModBytes, '\0');
      for (auto& c : content) c = static_cast<char>(bytes());
      const auto id = fmt::format("mod{}", i);
      auto entry = test::pack_mod(id, content, fmt::format("{}-{}.jar", id, seed));
      if (i % 4 == 0) entry = test::toggleable(std::move(entry), i % 8 == 0);
      test::FakeResponse slow;
      slow.body = content;
      slow.honour_range = true;
      slow.piece_size = 32 * 1024;
      slow.piece_delay = 2ms;
      fake.on("GET", test::mod_path(entry.file_name), [slow](const test::FakeRequest&) { return slow; });
      mods.push_back(std::move(entry));
    }
    return test::pack(pack_version, std::move(mods));
  }

  // Starts the driver on `manifest`; kills it after `delay` unless it ended first. True when it
  // ran to its end and succeeded.
  bool run_driver(const ModpackManifest& manifest, std::optional<std::chrono::milliseconds> kill_after) {
    const auto file = dir / "target.json";
    test::write_file(file, manifests::serialize_manifest_pretty(manifest));
    processes::SpawnOptions options;
    options.program = KYV_UPDATE_DRIVER;
    options.arguments = {game.string(), file.string(), test::test_pki().ca_file.string()};
    for (const auto& entry : fake.connect_to_all()) options.arguments.push_back(entry);
    return test::run_or_kill(options, kill_after) == test::RunEnd::succeeded;
  }

  // Every pack file in the mod folders is a file of some published version, whole.
  void expect_only_verified_files() { test::expect_only_pack_files(game, own, published); }

  test::TempDir dir;
  fs::path game = dir / "game";
  test::HttpsFake fake;
  std::vector<ModEntry> published;
  std::map<std::string, std::string> own = {{"mods/mine.jar", "the player's own jar"},
                                            {"disabled-mods/mine-off.jar", "another of the player's"}};
};

TEST_F(InterruptedUpdate, KilledAtRandomMomentsTheNextRunCompletes) {
  const auto v1 = version("1.0.0", 1);
  const auto v2 = version("2.0.0", 2);
  published = v1.mods;
  published.insert(published.end(), v2.mods.begin(), v2.mods.end());

  // How long one whole run takes, to spread the kills over it.
  fs::create_directories(game);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_driver(v1, std::nullopt));
  const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);

  std::mt19937 random(20261214);
  int interrupted = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Even rounds: a first install of the pack into a folder holding only the player's jars;
    // odd rounds: an update from the previous version.
    const bool first_install = round % 2 == 0;
    fs::remove_all(game);
    test::write_files(game, own);
    // After the first version, the player switched a mod off.
    std::map<std::string, bool> switched;
    if (!first_install) {
      ASSERT_TRUE(run_driver(v1, std::nullopt));
      fs::create_directories(game / "disabled-mods");
      fs::rename(game / "mods" / v1.mods[0].file_name, game / "disabled-mods" / v1.mods[0].file_name);
      switched[v1.mods[0].id] = false;
    }
    const auto& target = first_install ? v1 : v2;
    const auto moment = std::chrono::milliseconds(std::uniform_int_distribution<long>(0, whole.count())(random));
    SCOPED_TRACE(testing::Message() << "round " << round << " killed after " << moment.count() << " ms");
    if (!run_driver(target, moment)) ++interrupted;
    expect_only_verified_files();
    // The repair and the launch check start by finishing or undoing a run cut off: what it
    // downloaded goes with it, whether it was killed while downloading or while moving files.
    models::QuietOperation quiet;
    ASSERT_TRUE(recover_interrupted_update(game, quiet).has_value());
    EXPECT_EQ(staged(game), std::vector<std::string>{});
    expect_only_verified_files();
    ASSERT_TRUE(run_driver(target, std::nullopt));
    expect_only_verified_files();
    test::expect_pack_installed(game, target, own, switched);
  }
  // Most moments fall inside a run; a run that ended before its kill proves nothing.
  EXPECT_GE(interrupted, kRounds / 4);
}

// A small pack in three versions, with every kind of change between them: a mod renamed, one
// replaced under the same name, one unchanged, switchable ones (on, off by default, renamed or
// not), one dropped, one new.
class KilledBeforeEveryMove : public InterruptedUpdate {
 protected:
  ModpackManifest small_version(int n) {
    std::vector<ModEntry> mods;
    const auto add = [&](const std::string& id, const std::string& file_name, const std::string& content,
                         std::optional<bool> switchable_on = std::nullopt) {
      auto entry = test::pack_mod(id, content, file_name);
      if (switchable_on) entry = test::toggleable(std::move(entry), *switchable_on);
      // The same name may carry other bytes in another version: each version has its own address.
      const auto path = test::mod_path(fmt::format("{}/{}", n, file_name));
      entry.download_url = fmt::format("https://{}{}", deployment::server_web_host, path);
      fake.serve(path, content);
      mods.push_back(std::move(entry));
    };
    const auto v = std::to_string(n);
    add("core", "core-" + v + ".jar", "core v" + v);
    add("lib", "lib.jar", "lib v" + v);
    add("keep", "keep.jar", "keep");
    add("zoom", "zoom-" + v + ".jar", "zoom v" + v, true);
    add("fog", "fog.jar", "fog v" + v, true);
    add("hold", "hold-" + v + ".jar", "hold v" + v, false);
    if (n == 1) {
      add("dropped", "dropped.jar", "dropped");
      add("gone", "gone.jar", "gone", true);
    } else {
      add("newcomer", "newcomer-" + v + ".jar", "newcomer v" + v, false);
      add("extra", "extra-" + v + ".jar", "extra v" + v);
    }
    return test::pack(fmt::format("{}.0.0", n), std::move(mods));
  }

  // Runs the driver on `manifest` with its flags; how it ended.
  test::RunEnd run_with(const ModpackManifest& manifest, std::vector<std::string> flags) {
    const auto file = dir / "target.json";
    test::write_file(file, manifests::serialize_manifest_pretty(manifest));
    processes::SpawnOptions options;
    options.program = KYV_UPDATE_DRIVER;
    options.arguments = std::move(flags);
    for (const auto& argument : {game.string(), file.string(), test::test_pki().ca_file.string()}) {
      options.arguments.push_back(argument);
    }
    for (const auto& entry : fake.connect_to_all()) options.arguments.push_back(entry);
    return test::run_or_kill(options, std::nullopt, true);
  }

  // The player's own jars: one in "disabled-mods" bears the name of a pack file that cannot be
  // switched off.
  std::map<std::string, std::string> own_jars = {{"mods/mine.jar", "the player's own jar"},
                                                 {"disabled-mods/mine-off.jar", "another of the player's"},
                                                 {"disabled-mods/core-1.jar", "the player's copy of core"}};
  // What the player switched after the first version was installed.
  std::map<std::string, bool> switched = {{"zoom", false}, {"fog", false}, {"hold", true}, {"gone", false}};

  // The three versions, and the game folder as the player left it: only their jars, or the first
  // version installed and switched to their liking.
  void SetUp() override {
    v1 = small_version(1);
    v2 = small_version(2);
    v3 = small_version(3);
    test::write_files(only_own, own_jars);
    test::write_files(installed, own_jars);
    game = installed;
    ASSERT_EQ(run_with(v1, {}), test::RunEnd::succeeded);
    for (const auto& [id, on] : switched) {
      const auto name = id == "gone" ? std::string("gone.jar") : id == "fog" ? "fog.jar" : id + "-1.jar";
      const auto from = installed / (on ? "disabled-mods" : "mods") / name;
      fs::rename(from, installed / (on ? "mods" : "disabled-mods") / name);
    }
    test::expect_pack_installed(installed, v1, own_jars, switched);
  }

  struct Case {
    std::string name;
    fs::path start;
    const ModpackManifest* installed;  // none before a first install
    const ModpackManifest* target;
    std::string fail_move_to;  // a move that fails, so that the restore runs
    const ModpackManifest* next;
    std::map<std::string, bool> choices;
    // "mods" on another drive: every move in or out of it is a copy, then a removal.
    bool mods_elsewhere = false;
  };

  // Each case run once for every move of its run, killed just before that move.
  void kill_before_every_move(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      const auto failures_before = testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
      int move = 1;
      for (;; ++move) {
        SCOPED_TRACE(testing::Message() << c.name << ": killed before move " << move);
        ASSERT_LT(move, 100);
        game = dir / "game";
        fs::remove_all(game);
        fs::copy(c.start, game, fs::copy_options::recursive);
        std::vector<std::string> flags = {fmt::format("--kill-before-move={}", move)};
        if (!c.fail_move_to.empty()) flags.push_back("--fail-move-to=" + c.fail_move_to);
        if (c.mods_elsewhere) flags.emplace_back("--mods-elsewhere");
        // Past the last move the run ends by itself: well, or rolled back when a move fails.
        if (const auto end = run_with(*c.target, flags); end != test::RunEnd::killed) {
          EXPECT_EQ(end, c.fail_move_to.empty() ? test::RunEnd::succeeded : test::RunEnd::failed);
          break;
        }
        const auto killed = dir / "killed";
        fs::remove_all(killed);
        fs::copy(game, killed, fs::copy_options::recursive);
        // The repair and the launch check start by finishing or undoing the killed run: the pack is
        // then wholly the version before or wholly the new one.
        models::QuietOperation quiet;
        ASSERT_TRUE(recover_interrupted_update(game, quiet).has_value());
        const auto record = manifests::read_installed_manifest(game);
        ASSERT_TRUE(record.has_value());
        const bool finished = record->has_value() && **record == *c.target;
        test::expect_pack_installed(game, finished ? c.target : c.installed, own_jars, c.choices);
        EXPECT_EQ(staged(game), std::vector<std::string>{}) << "the killed run's downloads stayed";
        // The next update starts the same way.
        fs::remove_all(game);
        fs::copy(killed, game, fs::copy_options::recursive);
        ASSERT_EQ(run_with(*c.next, {}), test::RunEnd::succeeded);
        test::expect_pack_installed(game, *c.next, own_jars, c.choices);
        EXPECT_EQ(staged(game), std::vector<std::string>{});
        // One failing moment says enough about a case.
        if (testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() > failures_before)
          break;
      }
      EXPECT_GT(move, 8) << c.name << ": too few moves were cut off";
    }
  }

  ModpackManifest v1;
  ModpackManifest v2;
  ModpackManifest v3;
  fs::path only_own = dir / "only-own";
  fs::path installed = dir / "installed";
};

TEST_F(KilledBeforeEveryMove, TheNextRunLeavesEachModInItsFolderAndNoStrayJar) {
  kill_before_every_move({
      {"an update, run again", installed, &v1, &v2, "", &v2, switched},
      {"an update, then a newer version", installed, &v1, &v2, "", &v3, switched},
      {"a first install, run again", only_own, nullptr, &v1, "", &v1, {}},
      {"a failed update's restore, run again", installed, &v1, &v2, "extra-2.jar", &v2, switched},
  });
}

// With "mods" on another drive, a move is a copy and then the removal of the original: a kill
// between the two leaves both.
TEST_F(KilledBeforeEveryMove, ModsOnAnotherDriveTheNextRunLeavesEachModInItsFolder) {
  kill_before_every_move({
      {"an update", installed, &v1, &v2, "", &v2, switched, true},
      {"a failed update's restore", installed, &v1, &v2, "extra-2.jar", &v2, switched, true},
  });
}

}  // namespace
}  // namespace kyv::updater
