// An update killed at any moment (kill -9) never leaves a file in the mod folders that has not
// passed its digest, never touches the player's own jars, and the next run completes it.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <thread>

#include "manifests/manifest_sources.hpp"
#include "pack_fixture.hpp"
#include "run_or_kill.hpp"
#include "test_ca.hpp"

namespace kyv::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using manifests::ModEntry;
using manifests::ModpackManifest;

constexpr int kRounds = 20;
constexpr std::size_t kModCount = 12;
constexpr std::size_t kModBytes = 256 * 1024;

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
    if (!first_install) {
      ASSERT_TRUE(run_driver(v1, std::nullopt));
    }
    const auto& target = first_install ? v1 : v2;
    const auto moment = std::chrono::milliseconds(std::uniform_int_distribution<long>(0, whole.count())(random));
    SCOPED_TRACE(testing::Message() << "round " << round << " killed after " << moment.count() << " ms");
    if (!run_driver(target, moment)) ++interrupted;
    expect_only_verified_files();
    ASSERT_TRUE(run_driver(target, std::nullopt));
    expect_only_verified_files();
    test::expect_pack_installed(game, target, own);
  }
  // Most moments fall inside a run; a run that ended before its kill proves nothing.
  EXPECT_GE(interrupted, kRounds / 4);
}

}  // namespace
}  // namespace kyv::updater
