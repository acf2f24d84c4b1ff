// Which pack the launcher works with, decided from what the last fetch of the server's manifest
// brought (against a local HTTPS server under the real host name), the installed record and the
// built-in pack.
#include "lib/current_pack.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "../mods/jars.hpp"
#include "../updater/pack_fixture.hpp"
#include "lib/app_state.hpp"
#include "manifests/builtin_manifest.hpp"
#include "manifests/manifest_sources.hpp"
#include "started_state.hpp"
#include "temp_dir.hpp"
#include "test_client.hpp"

namespace kyv::lib {
namespace {

namespace fs = std::filesystem;

class CurrentPackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state = init_app_state(test::start_options(tmp.path(), fake)).value();
    game = game_directory(*state);
  }

  std::vector<std::string> later_lines() const { return test::later_log_lines(*state); }
  void serve(const manifests::ModpackManifest& manifest) {
    fake.respond("GET", test::kManifestPath, 200, manifests::serialize_manifest_pretty(manifest));
  }
  void install(const std::string& version) {
    ASSERT_TRUE(manifests::write_installed_manifest(game, test::pack(version, {test::pack_mod("core", "core")})));
  }

  test::TempDir tmp;
  test::HttpsFake fake;
  std::shared_ptr<AppState> state;
  fs::path game;
};

TEST_F(CurrentPackTest, TheServersManifestBecomesCurrentEvenAtTheSameVersion) {
  auto manifest = manifests::local_manifest().value();
  manifest.change_log = {"только сервер"};
  serve(manifest);
  refresh_server_pack(*state);
  const auto current = current_pack(*state, game);
  EXPECT_EQ(current.manifest, manifest);
  EXPECT_EQ(current.origin, PackOrigin::server);
  EXPECT_EQ(later_lines(), std::vector<std::string>{"[INFO] Remote modpack manifest loaded: 1.7.1"});
}

// The server's pack while the last fetch brought it; else the installed one; the built-in one only
// where nothing is installed. An update is offered toward the server's pack alone.
TEST_F(CurrentPackTest, TheServersPackElseTheInstalledOneElseTheBuiltInOne) {
  const auto built_in = manifests::local_manifest().value().pack_version;
  struct Case {
    const char* name;
    std::optional<std::string> installed;  // the record's packVersion; none: no record
    // What the server answers, one fetch each, in order: a packVersion, or an HTTP status.
    std::vector<std::string> fetches;
    PackOrigin origin;
    std::string version;
    bool update;
    bool warned;  // the last fetch left one WARN line: the server's manifest is unknown now
  } cases[] = {
      {"no fetch yet, nothing installed", std::nullopt, {}, PackOrigin::built_in, built_in, false, false},
      {"no fetch yet, 1.8.0 installed", "1.8.0", {}, PackOrigin::installed, "1.8.0", false, false},
      {"the server's 1.9.0 over 1.8.0", "1.8.0", {"1.9.0"}, PackOrigin::server, "1.9.0", true, false},
      {"the server's 1.8.0 over 1.8.0", "1.8.0", {"1.8.0"}, PackOrigin::server, "1.8.0", false, false},
      {"the server's 1.9.0, nothing installed", std::nullopt, {"1.9.0"}, PackOrigin::server, "1.9.0", false, false},
      {"server down over 1.8.0", "1.8.0", {"503"}, PackOrigin::installed, "1.8.0", false, true},
      {"server down, nothing installed", std::nullopt, {"503"}, PackOrigin::built_in, built_in, false, true},
      // What the server publishes is unknown again: the release seen earlier is not offered.
      {"1.9.0 seen, then the server down", "1.8.0", {"1.9.0", "503"}, PackOrigin::installed, "1.8.0", false, true},
      {"the server back after a failure", "1.8.0", {"503", "1.9.0"}, PackOrigin::server, "1.9.0", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state = init_app_state(test::start_options(tmp.path(), fake)).value();
    std::error_code ec;
    fs::remove_all(game, ec);
    if (c.installed) {
      ASSERT_NO_FATAL_FAILURE(install(*c.installed));
    }
    for (const auto& fetch : c.fetches) {
      if (fetch == "503") {
        fake.respond("GET", test::kManifestPath, 503, "");
      } else {
        serve(test::pack(fetch, {test::pack_mod("core", "core " + fetch)}));
      }
      refresh_server_pack(*state);
    }
    const auto current = current_pack(*state, game);
    EXPECT_EQ(current.origin, c.origin);
    EXPECT_EQ(current.manifest.pack_version, c.version);
    EXPECT_EQ(current.update_available(), c.update);
    EXPECT_EQ(current.installed.has_value(), c.installed.has_value());
    EXPECT_EQ(current.refusal, std::nullopt);
    const auto lines = later_lines();
    ASSERT_EQ(lines.size(), c.fetches.size());
    if (!lines.empty()) {
      EXPECT_EQ(lines.back(), c.warned
                                  ? "[WARN] Remote modpack manifest unavailable: Сервер manifest временно недоступен"
                                  : "[INFO] Remote modpack manifest loaded: " + c.version);
    }
  }
}

TEST_F(CurrentPackTest, ARefusedManifestLeavesTheInstalledPackCurrentAndSaysWhy) {
  ASSERT_NO_FATAL_FAILURE(install("1.8.0"));
  auto next = test::pack("1.9.0", {test::pack_mod("core", "core 2")});
  next.mods[0].file_name = "../core.jar";
  serve(next);
  const auto fetched = fetch_server_pack(*state);
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error().code, "MANIFEST_REFUSED");
  EXPECT_EQ(fetched.error().message, "Лаунчер не принял сборку, опубликованную сервером");
  EXPECT_EQ(fetched.error().detail, "PATH_TRAVERSAL: Manifest содержит опасный путь (../core.jar)");
  EXPECT_FALSE(fetched.error().retryable);
  EXPECT_EQ(later_lines(), std::vector<std::string>{"[WARN] Remote modpack manifest refused: PATH_TRAVERSAL: "
                                                    "Manifest содержит опасный путь (../core.jar)"});

  auto current = current_pack(*state, game);
  EXPECT_EQ(current.origin, PackOrigin::installed);
  EXPECT_EQ(current.manifest.pack_version, "1.8.0");
  EXPECT_FALSE(current.update_available());
  EXPECT_EQ(current.refusal, fetched.error());

  // Mended on the server: the refusal is gone with the next fetch.
  serve(test::pack("1.9.0", {test::pack_mod("core", "core 2")}));
  refresh_server_pack(*state);
  current = current_pack(*state, game);
  EXPECT_EQ(current.refusal, std::nullopt);
  EXPECT_TRUE(current.update_available());
}

// The page tells the player's own jars by the rows' "origin". A pack may give an entry the source
// text shown for those jars, and its text even an "origin" of its own, whether the server serves
// it or it is the installed record: the pack's jar is still the pack's in every answer the page
// reads, the player's jar beside it the player's, and the pack's cannot be deleted.
TEST_F(CurrentPackTest, NoPackServedOrInstalledPassesItsModOffAsThePlayersOwn) {
  auto labelled = test::pack_mod("labelled", "labelled bytes");
  labelled.required = false;
  labelled.toggleable = true;
  labelled.side = manifests::ModSide::client;
  labelled.source = "Пользовательский файл";
  std::string text =
      manifests::serialize_manifest_pretty(test::pack("1.8.0", {test::pack_mod("core", "core"), labelled}));
  const std::string id_member = "\"id\": \"labelled\",";
  text.insert(text.find(id_member) + id_member.size(), " \"origin\": \"player\",");

  for (const bool served : {true, false}) {
    SCOPED_TRACE(served ? "served by the server" : "the installed record");
    state = init_app_state(test::start_options(tmp.path(), fake)).value();
    std::error_code ec;
    fs::remove_all(game, ec);
    test::write_file(game / "mods" / "core.jar", "core");
    test::write_file(game / "mods" / "labelled.jar", "labelled bytes");
    mods::test::write_mod_jar(game / "mods" / "mine.jar", mods::test::mod_toml("mine"));
    if (served) {
      fake.respond("GET", test::kManifestPath, 200, text);
    } else {
      test::write_file(manifests::installed_manifest_path(game), text);
      fake.respond("GET", test::kManifestPath, 503, "");
    }
    refresh_server_pack(*state);
    ASSERT_EQ(current_pack(*state, game).origin, served ? PackOrigin::server : PackOrigin::installed);

    const auto answer = [&](const std::string& name, const std::string& args) {
      const auto reply = test::start_command(state, name, args).get();
      return std::pair(reply.kind, nlohmann::json::parse(reply.payload));
    };
    const auto origins = [](const nlohmann::json& rows) {
      std::map<std::string, nlohmann::json> out;
      for (const auto& row : rows) out[row.at("id").get<std::string>()] = row.value("origin", nlohmann::json());
      return out;
    };
    const std::map<std::string, nlohmann::json> expected = {{"core", "pack"}, {"labelled", "pack"}, {"mine", "player"}};

    const auto [snapshot_kind, snapshot] = answer("refresh_snapshot", "{}");
    ASSERT_EQ(snapshot_kind, models::CommandReply::Kind::value) << snapshot;
    EXPECT_EQ(origins(snapshot.at("mods")), expected);
    const auto [off_kind, off] = answer("set_mod_enabled", R"({"id":"labelled","enabled":false})");
    ASSERT_EQ(off_kind, models::CommandReply::Kind::value) << off;
    EXPECT_EQ(origins(off), expected);
    const auto [delete_kind, refused] = answer("delete_user_mod", R"({"id":"labelled"})");
    ASSERT_EQ(delete_kind, models::CommandReply::Kind::error) << refused;
    EXPECT_EQ(refused.at("code"), "MANAGED_MOD");
    EXPECT_EQ(test::read_file(game / "disabled-mods" / "labelled.jar"), "labelled bytes");
  }
}

}  // namespace
}  // namespace kyv::lib
