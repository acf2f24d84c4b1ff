// The launcher snapshot over a real game folder: mod folders, profile files, installed record,
// account record, a real child process in the game slot, and fake Java runtimes.
#include "lib/snapshot.hpp"

#include <poll.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../java/java_fakes.hpp"
#include "../manifests/manifest_header.hpp"
#include "../mods/jars.hpp"
#include "../mods/mod_entries.hpp"
#include "auth/account.hpp"
#include "auth/credentials.hpp"
#include "error/error_codes.hpp"
#include "json/json.hpp"
#include "kyv/deployment.hpp"
#include "lib/app_state.hpp"
#include "lib/status_commands.hpp"
#include "manifests/manifest_sources.hpp"
#include "memory_secret_store.hpp"
#include "temp_dir.hpp"

namespace kyv::lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using manifests::ModEntry;
using manifests::ModSide;
using nlohmann::json;
using test::read_file;
using test::TempDir;
using test::write_file;

ModEntry pack_mod(std::string id, ModSide side, std::string_view content) {
  ModEntry e = mods::test::pack_mod({.id = std::move(id), .side = side});
  e.sha256 = mods::test::sha256_of(content);
  e.file_size = content.size();
  return e;
}

const std::string kCore = "core jar bytes";
const std::string kLib = "client library bytes";

// Two verified mods, a toggleable one, a server-only one and one excluded on this platform.
manifests::ModpackManifest small_manifest() {
  manifests::ModpackManifest m = manifests::manifest_header();
  m.change_log = {"Первая строка", "Вторая строка"};
  m.mods = {pack_mod("core", ModSide::both, kCore), pack_mod("lib", ModSide::client, kLib),
            pack_mod("zoom", ModSide::client, "zoom"), pack_mod("serverside", ModSide::server, "srv"),
            pack_mod("elsewhere", ModSide::both, "elsewhere")};
  m.mods[2].toggleable = true;
  m.mods[4].exclude_platforms = {" LINUX "};
  return m;
}

class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  // A start of the launcher over the test's data folder; an earlier state is gone.
  void start() {
    state.reset();
    StartOptions options;
    options.environment = platform::Environment({{"XDG_DATA_HOME", (tmp / "data").string()}});
    options.secrets = secrets;
    java::JavaSearch search;
    search.jvm_folders = {tmp / "jvm"};
    options.java_search = search;
    auto started = init_app_state(options);
    ASSERT_TRUE(started.has_value()) << started.error().message;
    state = std::move(*started);
    game = game_directory(*state);
    // The server's manifest as the last fetch brought it.
    state->server_pack.replace({.manifest = small_manifest(), .refusal = std::nullopt});
  }

  LauncherSnapshot snapshot() {
    auto s = build_snapshot(*state);
    EXPECT_TRUE(s.has_value()) << s.error().code << " " << s.error().message;
    return s.value_or(LauncherSnapshot{});
  }
  std::string launch_state_now() { return snapshot().launch_state; }

  // The vanilla version file and a loader profile that passes its check, naming no library.
  void write_profile_files(bool loader = true) {
    write_file(game / "versions" / "1.21.1" / "1.21.1.json", "{}");
    if (loader) write_loader_profile(kLoaderProfile);
  }
  void write_loader_profile(std::string_view text) {
    write_file(game / "versions" / "neoforge-21.1.238" / "neoforge-21.1.238.json", text);
  }
  static constexpr std::string_view kLoaderProfile =
      R"({"inheritsFrom":"1.21.1","mainClass":"cpw.mods.bootstraplauncher.BootstrapLauncher","libraries":[]})";
  void write_pack_files() {
    write_file(game / "mods" / "core.jar", kCore);
    write_file(game / "mods" / "lib.jar", kLib);
  }
  void write_record(std::string pack_version) {
    auto m = small_manifest();
    m.pack_version = std::move(pack_version);
    ASSERT_TRUE(manifests::write_installed_manifest(game, m).has_value());
  }
  void set_stage(std::string stage, bool active) {
    state->install->write([&](models::InstallState& s) {
      s.stage = std::move(stage);
      s.active = active;
    });
  }
  // The log lines after the start-up line, without their time stamps.
  std::vector<std::string> later_lines() const {
    std::vector<std::string> out;
    const auto lines = state->log->recent();
    for (std::size_t i = 1; i < lines.size(); ++i) out.push_back(lines[i].substr(lines[i].find(' ') + 1));
    return out;
  }
  void store_game(const std::string& script, bool wait_for_end) {
    processes::SpawnOptions o;
    o.program = "/bin/sh";
    o.arguments = {"-c", script};
    auto child = processes::ChildProcess::spawn(o);
    ASSERT_TRUE(child.has_value());
    if (wait_for_end) {
      ::pollfd p{child->pidfd(), POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, 10'000), 1);
    }
    state->game.lock().store(std::move(*child));
  }

  TempDir tmp;
  std::shared_ptr<test::MemorySecretStore> secrets = std::make_shared<test::MemorySecretStore>();
  std::shared_ptr<AppState> state;
  fs::path game;
};

TEST(LaunchState, TheFirstRuleThatHoldsDecides) {
  struct Case {
    LaunchFacts facts;
    std::string_view expected;
  } cases[] = {
      {{.game_running = true, .operation_active = true, .stage = "Проверка файлов"}, "running"},
      {{.operation_active = true, .stage = "Проверка файлов"}, "verify"},
      {{.operation_active = true, .stage = "Сборка: Проверка обновлений"}, "verify"},
      {{.operation_active = true, .stage = "Подготовка профиля", .installed = true}, "launching"},
      {{.operation_active = false, .stage = "Проверка завершена"}, "install"},
      {{.stage = "", .installed = false, .required_files_bad = true, .update_available = true}, "install"},
      // The update brings the new pack's files, which the check finds missing until then.
      {{.stage = "", .installed = true, .required_files_bad = true, .update_available = true}, "update"},
      {{.stage = "", .installed = true, .required_files_bad = true}, "repair"},
      {{.stage = "", .installed = true, .update_available = true}, "update"},
      {{.stage = "", .installed = true}, "ready"},
  };
  for (const auto& c : cases) EXPECT_EQ(launch_state(c.facts), c.expected) << c.facts.stage;
}

TEST_F(SnapshotTest, LaunchStateFollowsTheRealFolderState) {
  EXPECT_EQ(launch_state_now(), "install");
  write_profile_files(/*loader=*/false);
  write_pack_files();
  EXPECT_EQ(launch_state_now(), "install") << "the mod-loader profile is missing";
  write_profile_files();
  EXPECT_EQ(launch_state_now(), "ready");

  // A required file in "disabled-mods" only is missing.
  fs::rename(game / "mods" / "lib.jar", game / "disabled-mods" / "lib.jar");
  EXPECT_EQ(launch_state_now(), "repair");
  fs::rename(game / "disabled-mods" / "lib.jar", game / "mods" / "lib.jar");

  // The record's packVersion is compared as text.
  for (const auto& [version, expected] :
       {std::pair{"1.7.0", "update"}, {"1.7.1+build.2", "update"}, {"1.7.1", "ready"}}) {
    write_record(version);
    EXPECT_EQ(launch_state_now(), expected) << version;
  }
  write_record("1.7.0");
  set_stage("Проверка файлов", true);
  EXPECT_EQ(launch_state_now(), "verify");
  set_stage("Подготовка профиля", true);
  EXPECT_EQ(launch_state_now(), "launching");
  store_game("sleep 30", false);
  EXPECT_EQ(launch_state_now(), "running");
  auto game_process = state->game.lock().take();
  ASSERT_TRUE(game_process->kill().has_value());
  // A closing stage is inactive and decides nothing.
  set_stage("Ошибка установки", false);
  EXPECT_EQ(launch_state_now(), "update");
}

// "Ready" only for a loader the launch can start: a profile that fails its check asks for the
// install, one whose libraries are missing for the repair. Both used to show "ready" as soon as
// the profile file existed.
TEST_F(SnapshotTest, TheLoadersProfileMustPassItsCheckBeforeReady) {
  write_profile_files();
  write_pack_files();
  write_record("1.7.1");
  ASSERT_EQ(launch_state_now(), "ready");
  const std::string library = R"({"name":"net.neoforged:bus:8.0.5"})";
  const struct Case {
    const char* name;
    std::string profile;
    const char* launch_state;
  } cases[] = {
      {"not JSON", "{", "install"},
      {"no libraries", R"({"mainClass":"m"})", "install"},
      {"an empty main class", R"({"mainClass":"","libraries":[]})", "install"},
      {"a main class the JVM takes as an option", R"({"mainClass":"--username","libraries":[]})", "install"},
      {"another game version", R"({"inheritsFrom":"1.20.1","mainClass":"m","libraries":[]})", "install"},
      {"a library out of libraries",
       R"({"mainClass":"m","libraries":[{"downloads":{"artifact":{"path":"../x.jar"}}}]})", "install"},
      {"a library missing", R"({"mainClass":"m","libraries":[)" + library + "]}", "repair"},
      {"no inheritsFrom, nothing missing", R"({"mainClass":"m","libraries":[]})", "ready"},
  };
  for (const auto& c : cases) {
    write_loader_profile(c.profile);
    EXPECT_EQ(launch_state_now(), c.launch_state) << c.name;
  }
  write_file(game / "libraries/net/neoforged/bus/8.0.5/bus-8.0.5.jar", "jar");
  write_loader_profile(R"({"mainClass":"m","libraries":[)" + library + "]}");
  EXPECT_EQ(launch_state_now(), "ready");
}

// The server published a release whose jars have new names; the installed version's jars are
// still in "mods". They are the pack's, and the way on is the update, not a repair.
TEST_F(SnapshotTest, BetweenAReleaseAndItsUpdate) {
  write_profile_files();
  auto installed = small_manifest();
  installed.pack_version = "1.7.0";
  installed.mods[0].file_name = "core-1.0.jar";
  installed.mods[1].file_name = "lib-1.0.jar";
  ASSERT_TRUE(manifests::write_installed_manifest(game, installed).has_value());
  fs::create_directories(game / "mods");
  mods::test::write_mod_jar(game / "mods" / "core-1.0.jar", mods::test::mod_toml("core"));
  mods::test::write_mod_jar(game / "mods" / "lib-1.0.jar", mods::test::mod_toml("lib"));

  const auto s = snapshot();
  EXPECT_EQ(s.launch_state, "update");
  EXPECT_TRUE(s.modpack.update_available);
  for (const auto& m : s.mods) {
    EXPECT_EQ(m.origin, manifests::ModOrigin::pack) << m.file_name;
    EXPECT_EQ(m.conflict, std::nullopt) << m.file_name;
  }
}

TEST_F(SnapshotTest, AGameThatEndedIsLoggedOnceAndNoLongerRuns) {
  write_profile_files();
  write_pack_files();
  store_game("exit 3", true);
  EXPECT_EQ(launch_state_now(), "ready");
  EXPECT_EQ(launch_state_now(), "ready");
  EXPECT_EQ(later_lines(), std::vector<std::string>{"[ERROR] Minecraft process finished with exit code Some(3)"});
  EXPECT_FALSE(state->game.lock().occupied());
}

TEST_F(SnapshotTest, SummaryCountsAndTheJsonFormInItsKeyOrder) {
  write_profile_files();
  write_pack_files();
  write_file(game / "disabled-mods" / "zoom.jar", "zoom");
  mods::test::write_mod_jar(game / "mods" / "skins.jar", mods::test::fixture("customskinloader.neoforge.mods.toml"));
  test::FakeJava runtime(tmp / "jvm" / "temurin-21", java::testing::runtime("21.0.5", "amd64"));

  const auto s = snapshot();
  // Not server-only, the one excluded here included; found in a mod folder, the player's jar included.
  EXPECT_EQ(s.modpack.total_mods, 4u);
  EXPECT_EQ(s.modpack.installed_mods, 4u);
  EXPECT_EQ(s.modpack.change_log, small_manifest().change_log);
  EXPECT_EQ(s.instance_path, game.string());

  const json out = json::parse(kyv::json::dump_compact(serialize_snapshot(s)));
  // nlohmann::json sorts keys; the order is read from the ordered tree itself.
  const auto ordered = serialize_snapshot(s);
  std::vector<std::string> top;
  for (auto it = ordered.begin(); it != ordered.end(); ++it) top.push_back(it.key());
  EXPECT_EQ(top,
            (std::vector<std::string>{"config", "launchState", "server", "modpack", "mods", "java", "account",
                                      "accountProblem", "serverPackRefusal", "packUnknown", "modsProblem", "gameEnd",
                                      "install", "settings", "settingsReset", "instancePath", "latestLogs"}));
  std::vector<std::string> modpack;
  for (auto it = ordered["modpack"].begin(); it != ordered["modpack"].end(); ++it) modpack.push_back(it.key());
  EXPECT_EQ(modpack, (std::vector<std::string>{"packName", "packVersion", "minecraftVersion", "loaderVersion",
                                               "installedMods", "totalMods", "updateAvailable", "changeLog"}));
  const auto& user_jar = ordered["mods"].back();
  std::vector<std::string> entry;
  for (auto it = user_jar.begin(); it != user_jar.end(); ++it) entry.push_back(it.key());
  EXPECT_EQ(entry,
            (std::vector<std::string>{
                "id",       "displayName", "version",   "fileName",       "downloadUrl",      "sha256", "fileSize",
                "required", "toggleable",  "enabled",   "defaultEnabled", "excludePlatforms", "side",   "dependencies",
                "source",   "license",     "installed", "compatible",     "conflict",         "origin"}));
  EXPECT_TRUE(user_jar["downloadUrl"].is_null());
  EXPECT_TRUE(user_jar["sha256"].is_null());
  EXPECT_TRUE(user_jar["conflict"].is_null());
  ASSERT_EQ(ordered["java"].size(), 1u);
  std::vector<std::string> java_keys;
  for (auto it = ordered["java"][0].begin(); it != ordered["java"][0].end(); ++it) java_keys.push_back(it.key());
  EXPECT_EQ(java_keys, (std::vector<std::string>{"path", "version", "major", "architecture", "compatible"}));
  EXPECT_EQ(out["java"][0]["path"], runtime.executable().string());
  EXPECT_EQ(out["java"][0]["compatible"], true);
  EXPECT_TRUE(out["account"].is_null());
  EXPECT_EQ(out["launchState"], "ready");
  EXPECT_EQ(out["modpack"]["updateAvailable"], false);
  EXPECT_EQ(out["config"]["discordUrl"], nullptr);
  EXPECT_EQ(out["server"]["online"], false);
  EXPECT_EQ(out["install"]["stage"], "Ожидание");
  EXPECT_EQ(out["settings"]["soundVolume"].dump(), "0.35");
  EXPECT_EQ(out["latestLogs"].size(), state->log->recent().size());
  // Pack mods in manifest order (required first), the player's jar last; the server-only mod and the
  // one excluded here are not listed.
  std::vector<std::string> ids;
  std::vector<std::string> origins;
  for (const auto& m : out["mods"]) {
    ids.push_back(m["id"]);
    origins.push_back(m["origin"]);
  }
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_EQ(origins, (std::vector<std::string>{"pack", "pack", "pack", "player"}));
  EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 3), (std::vector<std::string>{"core", "lib", "zoom"}));
}

// A field of an interface in the page's types.ts: optional ("key?:") and whether it admits null.
struct PageField {
  bool optional;
  bool nullable;
};

std::map<std::string, std::map<std::string, PageField>> page_interfaces() {
  std::ifstream in(fs::path(KYV_SOURCE_DIR) / "frontend" / "src" / "lib" / "types.ts");
  std::stringstream text;
  text << in.rdbuf();
  const std::string source = text.str();
  static const std::regex interface_re(R"(export interface (\w+) \{([^}]*)\})");
  static const std::regex field_re(R"((\w+)(\??):\s*([^;]+);)");
  std::map<std::string, std::map<std::string, PageField>> out;
  for (std::sregex_iterator m(source.begin(), source.end(), interface_re), end; m != end; ++m) {
    const std::string body = (*m)[2];
    auto& fields = out[(*m)[1]];
    for (std::sregex_iterator f(body.begin(), body.end(), field_re); f != end; ++f) {
      fields[(*f)[1]] = PageField{(*f)[2] == "?", std::string((*f)[3]).find("null") != std::string::npos};
    }
  }
  return out;
}

// A good Java 21 whose first check failed for a passing cause (no memory for its heap) used to be
// listed as unusable for good: in the same start and in every later one.
TEST_F(SnapshotTest, ARuntimeWhoseCheckFailedOnceIsListedWorkingNextTime) {
  const auto counter = tmp / "java-runs";
  auto options = java::testing::failing_first(counter, java::testing::kNoHeap);
  options.own_program = true;
  const test::FakeJava runtime(tmp / "jvm" / "temurin-21", options);
  // Settled, as an installed runtime is: its answers are kept.
  std::this_thread::sleep_for(java::ProbeCache::kSettleMargin + 200ms);
  const auto listed = [&] {
    const auto java = snapshot().java;
    EXPECT_EQ(java.size(), 1u);
    return java.empty() ? models::JavaInstallation{} : java.front();
  };

  EXPECT_FALSE(listed().compatible);
  EXPECT_TRUE(listed().compatible) << "asked again in the same start";
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_TRUE(listed().compatible);
  EXPECT_EQ(runtime.runs().size(), 2u) << "the good answer is kept, also for the next start";

  // A failure right before a restart is not what the restarted launcher lists either.
  test::write_file(counter, "0");
  std::filesystem::remove(state->data_dir / java::ProbeCache::kStoreName);
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_FALSE(listed().compatible);
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_TRUE(listed().compatible);
}

// The page's record types say what the core sends: no key the page does not know, every key the
// page requires sent, null admitted wherever the core sends null, and no key the core always sends
// marked optional without null.
TEST_F(SnapshotTest, ThePagesRecordTypesMatchTheRecordsTheCoreSends) {
  write_profile_files();
  write_pack_files();
  test::FakeJava runtime(tmp / "jvm" / "temurin-21", java::testing::runtime("21.0.5", "amd64"));
  // Without a game's end the key is null (checked below as nullable); with one, its record.
  EXPECT_TRUE(json::parse(kyv::json::dump_compact(serialize_snapshot(snapshot())))["gameEnd"].is_null());
  state->game_end.replace(GameEndNotice{"2026-01-01T00:00:00.000Z", error::listed_error("GAME_EXITED")});
  const json s = json::parse(kyv::json::dump_compact(serialize_snapshot(snapshot())));
  ASSERT_FALSE(s["mods"].empty());
  ASSERT_FALSE(s["java"].empty());
  const json account = json::parse(auth::serialize_account_summary(auth::AccountSummary{
      .provider = "kyv", .username = "steve", .uuid = "u-1", .expires_at = "2027-01-01T00:00:00Z"}));
  const auto error_json = [](const LauncherError& e) { return json::parse(error::serialize_launcher_error(e).dump()); };

  const std::map<std::string, std::vector<json>> samples = {
      {"LauncherSnapshot", {s}},
      {"AppConfig", {s["config"]}},
      {"EndpointConfig", {s["config"]["endpoints"]}},
      {"UiConfig", {s["config"]["ui"]}},
      {"ServerStatus", {s["server"]}},
      {"ModpackSummary", {s["modpack"]}},
      {"ModEntry", {s["mods"][0], s["mods"].back()}},
      {"JavaInstallation", {s["java"][0]}},
      {"AccountSummary", {account}},
      {"InstallState", {s["install"]}},
      {"GameEnd", {s["gameEnd"]}},
      {"UserSettings", {s["settings"]}},
      {"LauncherError",
       {error_json(error::listed_error("MOD_NOT_FOUND")),
        error_json(error::listed_error("MOD_NOT_FOUND").with_detail_str("d").with_recommendation("r"))}},
  };
  const auto page = page_interfaces();
  for (const auto& [name, records] : samples) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(page.contains(name)) << "types.ts has no interface " << name;
    const auto& fields = page.at(name);
    std::set<std::string> left_out;
    for (const auto& record : records) {
      for (const auto& [key, value] : record.items()) {
        ASSERT_TRUE(fields.contains(key)) << "the page does not know the core's key " << key;
        if (value.is_null()) {
          EXPECT_TRUE(fields.at(key).nullable) << key << " is sent as null";
        }
      }
      for (const auto& [key, field] : fields) {
        if (!record.contains(key)) {
          EXPECT_TRUE(field.optional) << "the core does not send " << key;
          left_out.insert(key);
        }
      }
    }
    // "key?: T | null" is the page's way of saying "none"; a plain "key?: T" must be one the core leaves out.
    for (const auto& [key, field] : fields) {
      if (field.optional && !field.nullable) {
        EXPECT_TRUE(left_out.contains(key)) << key << " is always sent";
      }
    }
  }
}

TEST_F(SnapshotTest, ADamagedAccountRecordCountsAsSignedOutWithOneWarning) {
  EXPECT_EQ(snapshot().account, std::nullopt);
  EXPECT_TRUE(later_lines().empty());

  const auto record = state->data_dir / "account.json";
  auth::AccountSummary account{.provider = "kyv", .username = "steve", .uuid = "u-1"};
  ASSERT_TRUE(auth::save_account(state->data_dir, account).has_value());
  secrets->put(deployment::app_identifier, auth::kSessionEntry, "session");
  account.authenticated = true;
  EXPECT_EQ(snapshot().account, account);

  write_file(record, "{\"provider\": \"kyv\", ");
  EXPECT_EQ(snapshot().account, std::nullopt);
  EXPECT_EQ(snapshot().account, std::nullopt);
  ASSERT_EQ(later_lines().size(), 1u) << "one warning, not one per poll";
  EXPECT_EQ(later_lines()[0].rfind("[WARN] Account record cannot be read, treated as signed out: "
                                   "Получены некорректные данные",
                                   0),
            0u)
      << later_lines()[0];
  EXPECT_TRUE(fs::exists(record)) << "the record waits for a sign-in or sign-out to replace it";

  // A record that cannot even be read warns once more: the failure changed.
  fs::remove(record);
  fs::create_directories(record);
  EXPECT_EQ(snapshot().account, std::nullopt);
  ASSERT_EQ(later_lines().size(), 2u);
  EXPECT_NE(later_lines()[1].find("Не удалось прочитать профиль аккаунта"), std::string::npos);
}

// Damage in the game folder must not take the pages away from the player: the snapshot still
// answers, the damaged part counts as empty or absent, the launch state points at the way back
// (install or repair), and the log says so once, not on every poll.
TEST_F(SnapshotTest, GameFolderDamageShowsInItsPartsAndTheSnapshotStillAnswers) {
  struct Case {
    const char* name;
    std::function<void()> damage;
    const char* launch_state;
    std::size_t mods;     // entries of the mod list (the pack's core, lib and zoom when readable)
    const char* warning;  // the start of the one WARN line; "" for none
  } cases[] = {
      {"zero-length record", [this] { write_file(game / ".launcher" / "installed-manifest.json", ""); }, "ready", 3,
       "[WARN] Installed modpack record cannot be used, treated as absent until the next update: "
       "Получены некорректные данные (EOF while parsing"},
      {"zero-filled record",
       [this] { write_file(game / ".launcher" / "installed-manifest.json", std::string(300, '\0')); }, "ready", 3,
       "[WARN] Installed modpack record cannot be used"},
      {"record a later check refuses",
       [this] {
         auto m = small_manifest();
         m.pack_version = "1.7.0";
         m.mods[0].sha256 = std::string(63, 'a');
         ASSERT_TRUE(manifests::write_installed_manifest(game, m).has_value());
       },
       "ready", 3,
       "[WARN] Installed modpack record cannot be used, treated as absent until the next update: "
       "Некорректная SHA-256 в manifest (core)"},
      // Never downloaded from, so no host list applies: the record is used as it is.
      {"record naming a host no longer allowed",
       [this] {
         auto m = small_manifest();
         m.pack_version = "1.7.0";
         m.mods[0].download_url = "https://cdn.elsewhere.example/mods/core.jar";
         ASSERT_TRUE(manifests::write_installed_manifest(game, m).has_value());
       },
       "update", 3, ""},
      {"a file where the mods folder belongs",
       [this] {
         fs::remove_all(game / "mods");
         write_file(game / "mods", "not a folder");
       },
       "repair", 0, "[WARN] Mod folders cannot be listed: "},
      {"a file where the game folder belongs",
       [this] {
         fs::remove_all(game);
         write_file(game, "not a folder");
       },
       "install", 0, "[WARN] Mod folders cannot be listed: "},
      // "mods" holds the pack's jars, but the mod list cannot be had: it is empty for that reason,
      // which the snapshot says, not for want of jars.
      {"\"disabled-mods\" a link to a drive not plugged in",
       [this] {
         fs::remove_all(game / "disabled-mods");
         fs::create_directory_symlink(tmp / "unplugged" / "disabled-mods", game / "disabled-mods");
       },
       "repair", 0, "[WARN] Mod folders cannot be listed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(game, ec);
    write_profile_files();
    write_pack_files();
    ASSERT_EQ(launch_state_now(), "ready");
    const std::size_t before = later_lines().size();
    c.damage();

    for (int poll = 0; poll < 2; ++poll) {
      const auto answer = refresh_snapshot_command(*state);
      ASSERT_TRUE(answer.has_value()) << answer.error().code << " " << answer.error().message;
      const json parsed = json::parse(kyv::json::dump_compact(*answer));
      EXPECT_EQ(parsed["launchState"], c.launch_state);
      EXPECT_EQ(parsed["mods"].size(), c.mods);
      EXPECT_EQ(parsed["settings"]["gameDirectory"], game.string());
      if (std::string_view(c.warning).starts_with("[WARN] Mod folders cannot be listed")) {
        EXPECT_EQ(parsed["modsProblem"]["code"], "MOD_FOLDER_UNUSABLE");
        EXPECT_EQ(parsed["modsProblem"]["message"], "Папка модов недоступна");
        EXPECT_TRUE(parsed["modsProblem"].contains("recommendation"));
      } else {
        EXPECT_TRUE(parsed["modsProblem"].is_null());
      }
    }
    const auto lines = later_lines();
    if (*c.warning == '\0') {
      EXPECT_EQ(lines.size(), before);
    } else {
      ASSERT_EQ(lines.size(), before + 1) << json(lines).dump(1);
      EXPECT_EQ(lines.back().rfind(c.warning, 0), 0u) << lines.back();
    }
  }
}

TEST_F(SnapshotTest, GameOutputThatIsNotUtf8ReachesThePageAsValidText) {
  state->log->write(logging::LogLevel::kGame, "chunk \xff\xfe done \xc3");
  const auto s = snapshot();
  EXPECT_NE(s.latest_logs.back().find("[GAME] chunk \uFFFD\uFFFD done \uFFFD"), std::string::npos)
      << s.latest_logs.back();
  const auto answer = refresh_snapshot_command(*state);
  ASSERT_TRUE(answer.has_value());
  const json parsed = json::parse(kyv::json::dump_compact(*answer));
  EXPECT_EQ(parsed["latestLogs"].back(), s.latest_logs.back());
}

TEST_F(SnapshotTest, AJarDamagedInPlaceBetweenTwoSnapshotsIsRepair) {
  write_profile_files();
  write_pack_files();
  // Past the time-stamp granularity, so the digests may be reused.
  std::this_thread::sleep_for(mods::ModFileCache::kSettleMargin + 200ms);
  EXPECT_EQ(launch_state_now(), "ready");
  const auto readings = state->mod_files.fresh_readings();
  EXPECT_EQ(launch_state_now(), "ready");
  EXPECT_EQ(state->mod_files.fresh_readings(), readings) << "the unchanged files were hashed again";

  // Same size, same modification time, one byte different.
  const auto path = game / "mods" / "core.jar";
  const auto stamp = fs::last_write_time(path);
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(0);
    file.put('C');
  }
  fs::last_write_time(path, stamp);
  EXPECT_EQ(launch_state_now(), "repair");
}

}  // namespace
}  // namespace kyv::lib
