#include "updater/modpack_update.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <thread>

#include <nlohmann/json.hpp>

#include "arrival_gate.hpp"
#include "downloads/download_errors.hpp"
#include "in_child.hpp"
#include "manifests/manifest_sources.hpp"
#include "own_disk.hpp"
#include "pack_fixture.hpp"
#include "test_client.hpp"
#include "updater/update_journal.hpp"

namespace kyv::updater {
namespace {

namespace fs = std::filesystem;
using manifests::ModEntry;
using manifests::ModpackManifest;
using test::pack;
using test::pack_mod;
using test::toggleable;
using Files = std::map<std::string, std::string>;

// An update's operation context, with a local HTTPS fake that serves the pack: it keeps the
// totals, step texts and errors shown.
class UpdateRig : public models::OperationContext {
 public:
  UpdateRig() {
    system.now = [this] { return now; };
    system.rename = [this](const fs::path& from, const fs::path& to) -> std::error_code {
      renames.push_back(to);
      if (fail_rename && fail_rename(from, to)) return std::make_error_code(std::errc::io_error);
      std::error_code ec;
      fs::rename(from, to, ec);
      return ec;
    };
  }

  // Publishes each file's bytes on the fake and answers the entry.
  ModEntry published(ModEntry entry, const std::string& content) {
    fake.serve(test::mod_path(entry.file_name), content);
    return entry;
  }
  ModEntry mod(const std::string& id, const std::string& content, std::string file_name = {}) {
    return published(pack_mod(id, content, std::move(file_name)), content);
  }
  // An entry of pack version `version` at an address of that version's own, so that one file name
  // can carry other bytes in each version while all of them are published at once.
  ModEntry versioned(const std::string& version, const std::string& id, const std::string& content,
                     const std::string& file_name) {
    auto entry = pack_mod(id, content, file_name);
    const auto path = test::mod_path(fmt::format("{}/{}", version, file_name));
    entry.download_url = fmt::format("https://{}{}", deployment::server_web_host, path);
    fake.serve(path, content);
    return entry;
  }

  Result<void> update(const ModpackManifest& target) {
    labels.clear();
    totals.clear();
    return apply_modpack_update(game, target, *client.downloader, *this, system, parallel);
  }

  void set_stage(std::string_view, std::uint64_t, bool) override {}
  void set_sub_stage(std::string_view, std::uint64_t) override {}
  void set_total_bytes(std::uint64_t total) override { totals.push_back(total); }
  models::ProgressCallback progress() override {
    return [this](std::uint64_t bytes, std::string_view label) {
      if (bytes == 0) labels.emplace_back(label);
      if (bytes == 0 && label_hook) label_hook(label);
    };
  }
  // The operation answers the player's cancel; the test raises it on the client's flag.
  bool cancelled() const override { return client.cancel->load(); }
  void log_info(std::string_view line) override { infos.emplace_back(line); }
  void log_warn(std::string_view line) override { warnings.emplace_back(line); }
  void log_error(std::string_view line) override { errors.emplace_back(line); }

  void place(const std::string& relative, const std::string& content) {
    fs::create_directories((game / relative).parent_path());
    test::write_file(game / relative, content);
  }

  [[nodiscard]] Files mods() const { return test::files_below(game / "mods"); }
  [[nodiscard]] Files disabled() const { return test::files_below(game / "disabled-mods"); }
  [[nodiscard]] Files rollback(const std::string& point) const {
    return test::files_below(game / ".launcher/rollback" / point / "mods");
  }
  [[nodiscard]] std::size_t rollback_points() const {
    std::error_code ec;
    if (!fs::exists(game / ".launcher/rollback", ec)) return 0;
    return std::distance(fs::directory_iterator(game / ".launcher/rollback"), fs::directory_iterator());
  }
  [[nodiscard]] std::optional<ModpackManifest> record() const {
    return manifests::read_installed_manifest(game).value();
  }

  test::TempDir dir;
  fs::path game = dir / "game";
  test::HttpsFake fake;
  downloads::TestClient client{fake};
  UpdateSystem system;
  std::size_t parallel = 1;
  std::chrono::system_clock::time_point now = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} +
                                              std::chrono::hours{5} + std::chrono::minutes{6} + std::chrono::seconds{7};
  std::function<bool(const fs::path&, const fs::path&)> fail_rename;
  std::vector<fs::path> renames;
  std::vector<std::string> labels;
  std::function<void(std::string_view label)> label_hook;
  std::vector<std::uint64_t> totals;
  std::vector<std::string> infos;
  std::vector<std::string> warnings;
  std::vector<std::string> errors;
};

class ModpackUpdate : public ::testing::Test, public UpdateRig {};

TEST(RollbackStamp, IsUtcToTheSecond) {
  using namespace std::chrono;
  const auto t = sys_days{year{2026} / 12 / 14} + hours{9} + minutes{3} + seconds{7} + milliseconds{999};
  EXPECT_EQ(rollback_stamp(t), "20261214T090307Z");
}

TEST_F(ModpackUpdate, FirstInstallPlacesApplicableFilesOnly) {
  auto server_only = pack_mod("serveronly", "server");
  server_only.side = manifests::ModSide::server;
  auto other_platform = mod("otherplatform", "other");
  other_platform.exclude_platforms = {"linux"};
  const auto target =
      pack("1.0.0", {mod("alpha", "alpha bytes"), published(toggleable(pack_mod("hold", "hold"), false), "hold"),
                     server_only, other_platform, mod("beta", "beta")});
  ASSERT_TRUE(update(target).has_value());

  EXPECT_EQ(mods(), (Files{{"alpha.jar", "alpha bytes"}, {"beta.jar", "beta"}}));
  EXPECT_EQ(disabled(), (Files{{"hold.jar", "hold"}}));
  EXPECT_EQ(totals, (std::vector<std::uint64_t>{11 + 4 + 4}));
  EXPECT_EQ(labels, (std::vector<std::string>{"Подготовка дельта-обновления", "alpha.jar", "hold.jar", "beta.jar"}));
  EXPECT_EQ(fake.count(test::mod_path("otherplatform.jar")), 0u);
  EXPECT_EQ(record(), target);
  EXPECT_FALSE(fs::exists(game / ".launcher/staging/1.0.0"));
  EXPECT_TRUE(rollback("1.0.0-20260304T050607Z").empty());
}

// Only an update writes the installed record, so a record it cannot use must not stop it: it
// counts as none, is said once in the log, and the update replaces it.
TEST_F(ModpackUpdate, ADamagedRecordCountsAsNoneAndIsReplaced) {
  struct Case {
    const char* name;
    std::string record;
  } cases[] = {
      {"zero-length", ""},
      {"zero-filled", std::string(200, '\0')},
      {"cut short", "{\"schemaVersion\": 1, \"packId\": "},
      {"a later check refuses it", "{\"schemaVersion\": 7}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(game, ec);
    warnings.clear();
    place(".launcher/installed-manifest.json", c.record);
    const auto target = pack("1.0.0", {mod("alpha", "alpha bytes")});
    ASSERT_TRUE(update(target).has_value());
    EXPECT_EQ(mods(), (Files{{"alpha.jar", "alpha bytes"}}));
    EXPECT_EQ(record(), target);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(
        warnings[0].rfind("Installed modpack record cannot be used, treated as absent until the next update: ", 0), 0u)
        << warnings[0];
  }
}

// The record is never downloaded from: an address on a host this build no longer allows is no
// reason to refuse it, and its obsolete files are still taken out.
TEST_F(ModpackUpdate, ARecordNamingAHostNoLongerAllowedIsStillUsed) {
  auto old_entry = pack_mod("old", "old bytes");
  old_entry.download_url = "https://cdn.elsewhere.example/mods/old.jar";
  ASSERT_TRUE(manifests::write_installed_manifest(game, pack("0.9.0", {old_entry})).has_value());
  place("mods/old.jar", "old bytes");
  const auto target = pack("1.0.0", {mod("alpha", "alpha bytes")});
  ASSERT_TRUE(update(target).has_value());
  EXPECT_EQ(mods(), (Files{{"alpha.jar", "alpha bytes"}}));
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(record(), target);
}

TEST_F(ModpackUpdate, UpToDateFolderFetchesNothingAndMakesNoRollbackPoint) {
  const auto target = pack("1.0.0", {mod("alpha", "alpha"), published(toggleable(pack_mod("zoom", "zoom")), "zoom")});
  ASSERT_TRUE(update(target).has_value());
  // The player switched the optional mod off.
  fs::create_directories(game / "disabled-mods");
  fs::rename(game / "mods/zoom.jar", game / "disabled-mods/zoom.jar");
  fs::remove_all(game / ".launcher/rollback");
  fake.clear_requests();
  fs::remove(manifests::installed_manifest_path(game));

  ASSERT_TRUE(update(target).has_value());
  EXPECT_EQ(totals, (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(labels, (std::vector<std::string>{"Все файлы уже актуальны"}));
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(rollback_points(), 0u);
  EXPECT_EQ(disabled(), (Files{{"zoom.jar", "zoom"}}));
  EXPECT_EQ(record(), target);
  EXPECT_FALSE(fs::exists(game / ".launcher/staging/1.0.0"));
}

TEST_F(ModpackUpdate, FilesCheckedSeveralAtOnceGiveTheSamePlan) {
  const auto target = pack("1.0.0", {mod("good", "good"), mod("damaged", "damaged"), mod("missing", "missing"),
                                     published(toggleable(pack_mod("off", "off")), "off"), mod("last", "last")});
  ASSERT_TRUE(update(target).has_value());
  fs::create_directories(game / "disabled-mods");
  fs::rename(game / "mods/off.jar", game / "disabled-mods/off.jar");
  for (const std::size_t at_once : {1, 8}) {
    SCOPED_TRACE(testing::Message() << at_once << " at once");
    parallel = at_once;
    place("mods/damaged.jar", "DAMAGED");
    fs::remove(game / "mods/missing.jar");
    fake.clear_requests();
    ASSERT_TRUE(update(target).has_value());
    EXPECT_EQ(labels, (std::vector<std::string>{"Подготовка дельта-обновления", "damaged.jar", "missing.jar"}));
    EXPECT_EQ(totals, (std::vector<std::uint64_t>{7 + 7}));
    EXPECT_EQ(fake.requests().size(), 2u);
    EXPECT_EQ(
        mods(),
        (Files{{"damaged.jar", "damaged"}, {"good.jar", "good"}, {"last.jar", "last"}, {"missing.jar", "missing"}}));
    EXPECT_EQ(disabled(), (Files{{"off.jar", "off"}}));
  }
}

TEST_F(ModpackUpdate, NewVersionMovesOldFilesIntoTheRollbackPoint) {
  const auto v1 = pack("1.0.0", {mod("core", "core v1", "core-1.jar"), mod("dropped", "dropped"),
                                 published(toggleable(pack_mod("zoom", "zoom v1", "zoom-1.jar")), "zoom v1"),
                                 published(toggleable(pack_mod("gone", "gone")), "gone"),
                                 published(toggleable(pack_mod("fresh", "fresh v1", "fresh-1.jar")), "fresh v1")});
  ASSERT_TRUE(update(v1).has_value());
  // The player switched two optional mods off and added a jar of their own.
  fs::create_directories(game / "disabled-mods");
  fs::rename(game / "mods/zoom-1.jar", game / "disabled-mods/zoom-1.jar");
  fs::rename(game / "mods/gone.jar", game / "disabled-mods/gone.jar");
  place("mods/mine.jar", "the player's own");
  place("disabled-mods/mine-off.jar", "also the player's");

  auto newcomer = published(toggleable(pack_mod("newcomer", "new"), false), "new");
  auto fresh = published(toggleable(pack_mod("fresh", "fresh v2", "fresh-2.jar"), false), "fresh v2");
  const auto v2 =
      pack("2.0.0", {mod("core", "core v2", "core-2.jar"),
                     published(toggleable(pack_mod("zoom", "zoom v2", "zoom-2.jar")), "zoom v2"), newcomer, fresh});
  ASSERT_TRUE(update(v2).has_value());

  // A disabled mod stays disabled under its new name; a mod new to the pack that starts off goes to
  // "disabled-mods", while one the old record lists and the player kept on stays on.
  EXPECT_EQ(mods(), (Files{{"core-2.jar", "core v2"}, {"fresh-2.jar", "fresh v2"}, {"mine.jar", "the player's own"}}));
  EXPECT_EQ(disabled(),
            (Files{{"mine-off.jar", "also the player's"}, {"newcomer.jar", "new"}, {"zoom-2.jar", "zoom v2"}}));
  EXPECT_EQ(rollback("2.0.0-20260304T050607Z"), (Files{{"core-1.jar", "core v1"},
                                                       {"dropped.jar", "dropped"},
                                                       {"fresh-1.jar", "fresh v1"},
                                                       {"gone.jar.disabled", "gone"},
                                                       {"zoom-1.jar.disabled", "zoom v1"}}));
  EXPECT_EQ(record(), v2);
  EXPECT_EQ(totals, (std::vector<std::uint64_t>{7 + 7 + 3 + 8}));
}

TEST_F(ModpackUpdate, AnOldEntryExcludedHereIsMovedOutWhenTheFoldersChange) {
  auto other_platform = mod("otherplatform", "other");
  ASSERT_TRUE(update(pack("1.0.0", {mod("core", "core"), other_platform})).has_value());
  // The record says the mod is excluded here, yet its file stands in "mods".
  other_platform.exclude_platforms = {"linux-x86_64"};
  ASSERT_TRUE(
      manifests::write_installed_manifest(game, pack("1.0.0", {mod("core", "core"), other_platform})).has_value());
  now += std::chrono::seconds(1);
  ASSERT_TRUE(update(pack("2.0.0", {mod("core", "core 2", "core-2.jar")})).has_value());
  EXPECT_EQ(mods(), (Files{{"core-2.jar", "core 2"}}));
  EXPECT_EQ(rollback("2.0.0-20260304T050608Z"), (Files{{"core.jar", "core"}, {"otherplatform.jar", "other"}}));
}

TEST_F(ModpackUpdate, ThePlayersOwnJarIsNeverMovedAside) {
  // The record says what is the pack's: a jar it does not name is the player's.
  ASSERT_TRUE(manifests::write_installed_manifest(game, pack("0.9.0", {pack_mod("core", "core")})).has_value());
  place("mods/core.jar", "core");
  place("mods/shared.jar", "the player's own build");
  place("mods/mine.jar", "mine");
  const auto target = pack("1.0.0", {mod("core", "core"), mod("shared", "the pack's build")});
  const auto result = update(target);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "MOD_FILE_CONFLICT");
  EXPECT_EQ(result.error().detail, (game / "mods/shared.jar").string());
  EXPECT_EQ(mods(), (Files{{"core.jar", "core"}, {"mine.jar", "mine"}, {"shared.jar", "the player's own build"}}));
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(record()->pack_version, "0.9.0");

  // Once the player moves it away, the update goes through and leaves their other jar alone.
  fs::rename(game / "mods/shared.jar", dir / "shared.jar");
  ASSERT_TRUE(update(target).has_value());
  EXPECT_EQ(mods(), (Files{{"core.jar", "core"}, {"mine.jar", "mine"}, {"shared.jar", "the pack's build"}}));
}

// On this system "own.jar" and "OWN.jar" are two files, and a file the pack lists for the server
// alone was never installed here: a player's jar under such a name is theirs, as under a name the
// pack never had, and the update stops before it fetches or moves anything. Each row installs
// 1.9.0, puts the player's jar (if any) in "mods", then updates to 1.9.1.
TEST_F(ModpackUpdate, APlayersJarUnderANameThePackNeverInstalledHereIsLeftAlone) {
  const std::string players = "the player's own";
  struct Case {
    std::string name;
    std::function<std::vector<ModEntry>()> v190;  // besides "core"
    std::function<ModEntry()> v191;               // besides "core"
    bool players_jar;
    std::string code;  // empty: the update goes through
    Files after;
  };
  const std::vector<Case> cases = {
      {"1.9.0 adds OWN.jar, 1.9.1 renames it own.jar",
       [this] { return std::vector{versioned("1.9.0", "own", "own v1", "OWN.jar")}; },
       [this] { return versioned("1.9.1", "own", "own v2", "own.jar"); }, true, "MOD_FILE_CONFLICT",
       Files{{"OWN.jar", "own v1"}, {"core.jar", "core"}, {"own.jar", players}}},
      {"1.9.0 lists own.jar for the server, 1.9.1 makes it a client mod",
       [this] {
         auto server_only = versioned("1.9.0", "own", "own v1", "own.jar");
         server_only.side = manifests::ModSide::server;
         return std::vector{server_only};
       },
       [this] { return versioned("1.9.1", "own", "own v2", "own.jar"); }, true, "MOD_FILE_CONFLICT",
       Files{{"core.jar", "core"}, {"own.jar", players}}},
      {"1.9.1 brings own.jar, a name the pack never had", [] { return std::vector<ModEntry>{}; },
       [this] { return versioned("1.9.1", "own", "own v2", "own.jar"); }, true, "MOD_FILE_CONFLICT",
       Files{{"core.jar", "core"}, {"own.jar", players}}},
      {"1.9.1 replaces the pack's own.jar",
       [this] { return std::vector{versioned("1.9.0", "own", "own v1", "own.jar")}; },
       [this] { return versioned("1.9.1", "own", "own v2", "own.jar"); }, false, "",
       Files{{"core.jar", "core"}, {"own.jar", "own v2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game);
    auto v190 = c.v190();
    v190.insert(v190.begin(), versioned("1.9.0", "core", "core", "core.jar"));
    ASSERT_TRUE(update(pack("1.9.0", v190)).has_value());
    if (c.players_jar) place("mods/own.jar", players);
    now += std::chrono::seconds(1);
    infos.clear();
    const auto before = fake.requests().size();
    const auto result = update(pack("1.9.1", {versioned("1.9.1", "core", "core", "core.jar"), c.v191()}));
    if (c.code.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error().code << ": " << result.error().detail.value_or("");
      EXPECT_EQ(record()->pack_version, "1.9.1");
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().code, c.code);
      EXPECT_EQ(result.error().detail, (game / "mods/own.jar").string());
      EXPECT_EQ(fake.requests().size(), before) << "fetched before it refused";
      EXPECT_EQ(record()->pack_version, "1.9.0");
    }
    EXPECT_EQ(mods(), c.after);
    // Nothing of the player's went into a rollback point, and no line says a jar was set aside.
    for (const auto& [name, content] : test::files_below(game / ".launcher/rollback")) {
      EXPECT_NE(content, players) << name;
    }
    EXPECT_EQ(infos, std::vector<std::string>{});
  }
}

// Without a record it can use, nothing tells the pack's jar from one of the player's: a file under
// the name of a pack file is taken to be the pack's, saved in the rollback point and replaced, so
// a repair or an update is never stopped for good by a record that is missing or damaged.
TEST_F(ModpackUpdate, WithoutAUsableRecordAFileUnderAPackNameIsSavedAndReplaced) {
  struct Case {
    const char* name;
    std::function<void()> record;
    std::string saved_as;  // in the rollback point
  } cases[] = {
      {"record intact", [] {}, "alpha.jar"},
      {"record zero-length", [this] { place(".launcher/installed-manifest.json", ""); }, "alpha.jar.preexisting"},
      {"record removed", [this] { fs::remove(manifests::installed_manifest_path(game)); }, "alpha.jar.preexisting"},
  };
  struct Next {
    const char* name;
    std::string version;
    std::string alpha;
  };
  const std::vector<Next> nexts = {{"a repair", "1.0.0", "alpha v1"},
                                   {"a release keeping the jar's name", "1.1.0", "alpha v2"}};
  for (const auto& next : nexts) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << next.name << ", " << c.name);
      fs::remove_all(game);
      ASSERT_TRUE(update(pack("1.0.0", {mod("alpha", "alpha v1"), mod("beta", "beta")})).has_value());
      place("mods/alpha.jar", "ALPHA V1");  // the same size, other bytes
      c.record();
      now += std::chrono::seconds(1);
      infos.clear();
      const auto target = pack(next.version, {mod("alpha", next.alpha), mod("beta", "beta")});
      const auto result = update(target);
      ASSERT_TRUE(result.has_value()) << result.error().code << ": " << result.error().message;
      EXPECT_EQ(mods(), (Files{{"alpha.jar", next.alpha}, {"beta.jar", "beta"}}));
      const auto point = fmt::format("{}-{}", target.pack_version, rollback_stamp(now));
      EXPECT_EQ(rollback(point), (Files{{c.saved_as, "ALPHA V1"}}));
      // A file set aside for a pack file of the same name leaves a line saying where it went.
      const std::vector<std::string> set_aside = {
          fmt::format("Mod file mods/alpha.jar stood where the pack puts its own; moved to {}",
                      (game / ".launcher/rollback" / point / "mods").string())};
      EXPECT_EQ(infos, c.saved_as == "alpha.jar" ? std::vector<std::string>{} : set_aside);
      EXPECT_EQ(record(), target);
    }
  }
}

TEST_F(ModpackUpdate, AFailedPlacementPutsThePreviousFilesBack) {
  const auto v1 =
      pack("1.0.0", {mod("a", "a v1", "a-1.jar"), mod("b", "b v1", "b-1.jar"), mod("c", "c v1", "c-1.jar")});
  ASSERT_TRUE(update(v1).has_value());
  const auto before = mods();
  const auto v2 =
      pack("2.0.0", {mod("a", "a v2", "a-2.jar"), mod("b", "b v2", "b-2.jar"), mod("c", "c v2", "c-2.jar")});
  fail_rename = [this](const fs::path&, const fs::path& to) { return to == game / "mods/b-2.jar"; };
  const auto result = update(v2);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "UPDATE_ROLLED_BACK");
  EXPECT_EQ(result.error().message, "Обновление не применено; предыдущие файлы восстановлены");
  // The cause down to the system's words, in the answer and in one ERROR line.
  EXPECT_EQ(result.error().detail, "Не удалось применить обязательный мод: Input/output error (os error 5)");
  EXPECT_EQ(result.error().recommendation, "Проверьте логи и повторите обновление.");
  EXPECT_FALSE(result.error().retryable);
  EXPECT_EQ(errors, (std::vector<std::string>{"Modpack update rolled back: Не удалось применить обязательный мод: "
                                              "Input/output error (os error 5)"}));
  EXPECT_EQ(mods(), before);
  EXPECT_EQ(record(), v1);
  // The third file's target was never touched.
  EXPECT_EQ(std::count(renames.begin(), renames.end(), game / "mods/c-2.jar"), 0);
  // What was staged for the run is gone with it.
  EXPECT_FALSE(fs::exists(game / ".launcher/staging/2.0.0"));
}

TEST_F(ModpackUpdate, AFailedRecordWriteRollsTheWholeUpdateBack) {
  const auto v1 = pack("1.0.0", {mod("a", "a v1", "a-1.jar")});
  ASSERT_TRUE(update(v1).has_value());
  // From the last file move on, a file-size limit the record does not pass: its write fails
  // (EFBIG), as on a full disk; the moves back write nothing.
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  fail_rename = [this, before](const fs::path&, const fs::path& to) {
    if (to == game / "mods/a-2.jar") {
      struct rlimit small = before;
      small.rlim_cur = 64;
      EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    return false;
  };
  const auto result = update(pack("2.0.0", {mod("a", "a v2", "a-2.jar")}));
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previous_handler);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "UPDATE_ROLLED_BACK");
  EXPECT_EQ(result.error().detail, "Не удалось сохранить manifest: File too large (os error 27)");
  EXPECT_EQ(errors,
            (std::vector<std::string>{"Modpack update rolled back: Не удалось сохранить manifest: File too large (os "
                                      "error 27)"}));
  EXPECT_EQ(mods(), (Files{{"a-1.jar", "a v1"}}));
  EXPECT_EQ(record(), v1);
}

// Updates on a drive of their own (own_disk.hpp), which the work reaches in a child process. The
// test process must have no other thread when the child is made, so the rig, whose HTTPS fake
// runs threads, is made in the child.
class OnItsOwnDrive : public ::testing::Test {
 protected:
  // Runs `work` with a fresh rig for the game folder `game`, with a tmpfs of `bytes` mounted at
  // `drive`; answers what it found, and the game folder as it saw it. Sets `skipped` when this
  // process may not mount.
  nlohmann::json on_drive(std::size_t bytes, const std::function<void(UpdateRig&, nlohmann::json&)>& work) {
    const auto run = test::on_own_disk(drive, bytes, [&] {
      UpdateRig rig;
      rig.game = game;
      nlohmann::json out;
      work(rig, out);
      out["mods"] = rig.mods();
      out["errors"] = rig.errors;
      const auto record = manifests::read_installed_manifest(game);
      out["record"] = record && *record ? (*record)->pack_version : "none";
      out["staged"] = test::files_below(game / ".launcher/staging");
      return out.dump();
    });
    if (!run.mounted) skipped = run.answer;
    auto out = nlohmann::json::parse(run.answer, nullptr, false);
    return out.is_object() ? out : nlohmann::json{{"unreadable answer", run.answer}};
  }
  static std::string outcome(const Result<void>& result) {
    return result ? "done" : fmt::format("{}: {}", result.error().code, result.error().detail.value_or(""));
  }

  test::TempDir dir;
  fs::path game = dir / "game";
  fs::path drive = dir / "drive";
  std::string skipped;
};

// A player short of room links "mods" onto another drive: no rename reaches it from the launcher's
// own folder, so every file crosses by a copy, both ways, and the drive filling up on the way is
// rolled back with the system's words.
class ModsOnAnotherDrive : public OnItsOwnDrive {
 protected:
  ModsOnAnotherDrive() {
    fs::create_directories(drive);
    fs::create_directories(game);
    fs::create_symlink(drive, game / "mods");
  }
};

TEST_F(ModsOnAnotherDrive, ThePackIsInstalledAndUpdatedAcrossTheDrives) {
  const auto out = on_drive(1024 * 1024, [](UpdateRig& rig, nlohmann::json& out) {
    const auto v1 =
        pack("1.0.0", {rig.versioned("1.0.0", "a", "a v1", "a-1.jar"), rig.versioned("1.0.0", "b", "b v1", "b.jar"),
                       toggleable(rig.versioned("1.0.0", "z", "z v1", "z.jar"))});
    const auto v2 =
        pack("2.0.0", {rig.versioned("2.0.0", "a", "a v2", "a-2.jar"), rig.versioned("2.0.0", "b", "b v2", "b.jar"),
                       toggleable(rig.versioned("2.0.0", "z", "z v2", "z.jar"))});
    out["v1"] = outcome(rig.update(v1));
    // The player switches a mod off: from the other drive back onto the first.
    fs::create_directories(rig.game / "disabled-mods");
    fs::copy_file(rig.game / "mods/z.jar", rig.game / "disabled-mods/z.jar");
    fs::remove(rig.game / "mods/z.jar");
    out["v2"] = outcome(rig.update(v2));
    out["disabled"] = rig.disabled();
    out["rollback"] = rig.rollback("2.0.0-20260304T050607Z");
  });
  if (!skipped.empty()) GTEST_SKIP() << "no mount namespace here: " << skipped;
  EXPECT_EQ(out["v1"], "done") << out;
  EXPECT_EQ(out["v2"], "done");
  EXPECT_EQ(out["mods"], nlohmann::json(Files{{"a-2.jar", "a v2"}, {"b.jar", "b v2"}}));
  EXPECT_EQ(out["disabled"], nlohmann::json(Files{{"z.jar", "z v2"}}));
  EXPECT_EQ(out["rollback"], nlohmann::json(Files{{"a-1.jar", "a v1"}, {"b.jar", "b v1"}, {"z.jar.disabled", "z v1"}}));
  EXPECT_EQ(out["record"], "2.0.0");
  EXPECT_EQ(out["errors"], nlohmann::json::array());
  EXPECT_EQ(out["staged"], nlohmann::json::object());
}

TEST_F(ModsOnAnotherDrive, ADriveThatFillsUpRollsTheUpdateBackAndSaysSo) {
  const auto out = on_drive(64 * 1024, [](UpdateRig& rig, nlohmann::json& out) {
    // The drive fills up on the way, after the room was asked for (another program writing there).
    rig.system.free_space = [](const fs::path&) { return std::optional<std::uint64_t>(); };
    const auto v1 =
        pack("1.0.0", {rig.versioned("1.0.0", "a", "a v1", "a-1.jar"), rig.versioned("1.0.0", "b", "b v1", "b.jar")});
    const auto v2 = pack("2.0.0", {rig.versioned("2.0.0", "a", std::string(256 * 1024, 'A'), "a-2.jar"),
                                   rig.versioned("2.0.0", "b", "b v2", "b.jar")});
    out["v1"] = outcome(rig.update(v1));
    out["v2"] = outcome(rig.update(v2));
  });
  if (!skipped.empty()) GTEST_SKIP() << "no mount namespace here: " << skipped;
  EXPECT_EQ(out["v1"], "done") << out;
  const std::string cause = "Не удалось применить обязательный мод: No space left on device (os error 28)";
  EXPECT_EQ(out["v2"], "UPDATE_ROLLED_BACK: " + cause);
  EXPECT_EQ(out["errors"], nlohmann::json({"Modpack update rolled back: " + cause}));
  // The previous files are back, and the copy cut short is not left on the full drive.
  EXPECT_EQ(out["mods"], nlohmann::json(Files{{"a-1.jar", "a v1"}, {"b.jar", "b v1"}}));
  EXPECT_EQ(out["record"], "1.0.0");
  EXPECT_EQ(out["staged"], nlohmann::json::object());
}

// The drive turns read-only while the update runs: the files cannot be put back, and every
// launch, repair and update runs the same undo first. The advice names the folder to fix; once it
// is writable again, the next of them puts the files back.
TEST_F(ModsOnAnotherDrive, ARestoreThatCannotWriteTheModsFolderNamesIt) {
  const auto out = on_drive(1024 * 1024, [this](UpdateRig& rig, nlohmann::json& out) {
    const auto v1 =
        pack("1.0.0", {rig.versioned("1.0.0", "a", "a v1", "a-1.jar"), rig.versioned("1.0.0", "b", "b v1", "b-1.jar")});
    const auto v2 =
        pack("2.0.0", {rig.versioned("2.0.0", "a", "a v2", "a-2.jar"), rig.versioned("2.0.0", "b", "b v2", "b-2.jar")});
    out["v1"] = outcome(rig.update(v1));
    rig.fail_rename = [&](const fs::path&, const fs::path& to) {
      if (to != rig.game / "mods/b-2.jar") return false;
      out["remounted"] = test::remount(drive, true);
      return true;
    };
    const auto failed = rig.update(v2);
    out["v2"] = outcome(failed);
    out["advice"] = failed ? "" : failed.error().recommendation.value_or("");
    rig.fail_rename = nullptr;
    const auto again = recover_interrupted_update(rig.game, rig, rig.system);
    out["again"] = outcome(again);
    out["again advice"] = again ? "" : again.error().recommendation.value_or("");
    out["writable"] = test::remount(drive, false);
    out["recovered"] = outcome(recover_interrupted_update(rig.game, rig, rig.system));
    out["journal"] = fs::exists(journal_path(rig.game));
  });
  if (!skipped.empty()) GTEST_SKIP() << "no mount namespace here: " << skipped;
  EXPECT_EQ(out["v1"], "done") << out;
  EXPECT_EQ(out["remounted"], true);
  EXPECT_TRUE(out["v2"].get<std::string>().starts_with("UPDATE_ROLLBACK_FAILED: ")) << out["v2"];
  const std::string advice = fmt::format(
      "Папка «{}» доступна только для чтения. Сделайте её доступной для записи (например, подключите диск заново "
      "без защиты от записи) и повторите: лаунчер сам вернёт файлы сборки на место.",
      (game / "mods").string());
  EXPECT_EQ(out["advice"], advice);
  EXPECT_TRUE(out["again"].get<std::string>().starts_with("UPDATE_ROLLBACK_FAILED: ")) << out["again"];
  EXPECT_EQ(out["again advice"], advice);
  EXPECT_EQ(out["writable"], true);
  EXPECT_EQ(out["recovered"], "done");
  EXPECT_EQ(out["journal"], false);
  EXPECT_EQ(out["mods"], nlohmann::json(Files{{"a-1.jar", "a v1"}, {"b-1.jar", "b v1"}}));
  EXPECT_EQ(out["record"], "1.0.0");
}

// The disk fills up while the new files download: the answer names the system's cause, and
// nothing the run staged stays on the full disk.
TEST_F(OnItsOwnDrive, ADiskThatFillsUpWhileStagingKeepsNothingOfTheRun) {
  fs::create_directories(game);
  drive = game;
  const auto out = on_drive(128 * 1024, [](UpdateRig& rig, nlohmann::json& out) {
    // The disk fills up while the files come, after the room was asked for.
    rig.system.free_space = [](const fs::path&) { return std::optional<std::uint64_t>(); };
    const auto target = pack("1.0.0", {rig.mod("small", "small"), rig.mod("big", std::string(256 * 1024, 'B'))});
    const auto result = rig.update(target);
    out["code"] = result ? "done" : result.error().code;
    out["detail"] = result ? "" : result.error().detail.value_or("");
    out["files"] = test::files_below(rig.game);
  });
  if (!skipped.empty()) GTEST_SKIP() << "no mount namespace here: " << skipped;
  EXPECT_EQ(out["code"], "IO_ERROR") << out;
  EXPECT_NE(out["detail"].get<std::string>().find("No space left on device"), std::string::npos) << out["detail"];
  EXPECT_EQ(out["files"], nlohmann::json::object());
}

// What a move across drives that was cut off leaves: a copy cut short beside its destination, or
// a whole copy with its original not yet removed. Undoing the run takes both away.
TEST_F(ModpackUpdate, AMoveAcrossDrivesCutOffIsUndone) {
  struct Case {
    const char* name;
    Files left;  // beside the journal's moves
  } cases[] = {
      {"the copy cut short", {{"mods/a-2.jar.part", "a v"}}},
      {"the copy made, the original still there", {{"mods/a-2.jar", "a v2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game);
    const auto v1 = pack("1.0.0", {mod("a", "a v1", "a-1.jar")});
    ASSERT_TRUE(update(v1).has_value());
    place(".launcher/staging/2.0.0/mods/a-2.jar", "a v2");
    const std::string point = ".launcher/rollback/2.0.0-20260101T000000Z/mods/";
    test::leave_interrupted_update(game, "2.0.0", {{"mods/a-1.jar", point + "a-1.jar"}},
                                   {{".launcher/staging/2.0.0/mods/a-2.jar", "mods/a-2.jar"}});
    test::write_files(game, c.left);
    ASSERT_TRUE(recover_interrupted_update(game, *this, system).has_value());
    EXPECT_EQ(mods(), (Files{{"a-1.jar", "a v1"}}));
    EXPECT_EQ(record(), v1);
  }
}

// The restore's failure names its step: a new file that cannot leave the mod folders, or a saved
// one that cannot come back.
TEST_F(ModpackUpdate, ARestoreThatFailsIsReportedAsSuch) {
  struct Case {
    const char* name;
    std::function<bool(const fs::path&, const fs::path&)> undo_fails;
    const char* step;
  };
  const Case cases[] = {
      {"a saved file cannot come back",
       [this](const fs::path& from, const fs::path& to) {
         return from.filename() == "a-1.jar" && to.parent_path() == game / "mods";
       },
       "Не удалось восстановить файл обновления"},
      {"a new file cannot leave",
       [this](const fs::path& from, const fs::path&) { return from == game / "mods/a-2.jar"; },
       "Не удалось удалить новый файл при откате"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game);
    errors.clear();
    fail_rename = nullptr;
    const auto v1 = pack("1.0.0", {mod("a", "a v1", "a-1.jar"), mod("b", "b v1", "b-1.jar")});
    ASSERT_TRUE(update(v1).has_value());
    fail_rename = [&](const fs::path& from, const fs::path& to) {
      return to == game / "mods/b-2.jar" || c.undo_fails(from, to);
    };
    const auto result = update(pack("2.0.0", {mod("a", "a v2", "a-2.jar"), mod("b", "b v2", "b-2.jar")}));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "UPDATE_ROLLBACK_FAILED");
    const auto detail = result.error().detail.value_or("");
    EXPECT_NE(detail.find("Не удалось применить обязательный мод"), std::string::npos) << detail;
    EXPECT_NE(detail.find(std::string("; откат: ") + c.step + ": "), std::string::npos) << detail;
    EXPECT_NE(detail.find("2.0.0-20260304T050607Z"), std::string::npos) << detail;
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Modpack update rollback failed: "), std::string::npos);
    EXPECT_EQ(record(), v1);
  }
}

// A rollback point the launcher can no longer look into (its owner or rights changed) does not
// pass for one whose files are back: the undo stops and says so, the journal stays, and once the
// folder can be read again the next start puts the files back.
TEST(UndoOfAnUpdate, ARollbackPointThatCannotBeReadIsNeverTakenForRestored) {
  test::TempDir dir;
  const auto game = dir / "game";
  const std::string point = ".launcher/rollback/2.0.0-20260101T000000Z";
  fs::create_directories(game / ".launcher");
  test::leave_interrupted_update(game, "2.0.0", {{"mods/a-1.jar", point + "/mods/a-1.jar"}}, {});
  fs::permissions(dir.path(), fs::perms::all);
  for (const auto& entry : fs::recursive_directory_iterator(game)) fs::permissions(entry.path(), fs::perms::all);
  fs::permissions(game, fs::perms::all);
  fs::permissions(game / point, fs::perms::none);
  const auto answer = test::in_child_as_nobody([&]() -> std::string {
    models::QuietOperation quiet;
    const auto result = recover_interrupted_update(game, quiet);
    nlohmann::json out;
    out["code"] = result ? "done" : result.error().code;
    out["detail"] = result ? "" : result.error().detail.value_or("");
    out["journal"] = fs::exists(journal_path(game));
    return out.dump();
  });
  const auto out = nlohmann::json::parse(answer, nullptr, false);
  ASSERT_TRUE(out.is_object()) << answer;
  EXPECT_EQ(out["code"], "UPDATE_ROLLBACK_FAILED");
  EXPECT_NE(out["detail"].get<std::string>().find(
                "; откат: Не удалось прочитать точку отката: Permission denied (os error 13)"),
            std::string::npos)
      << out["detail"];
  EXPECT_EQ(out["journal"], true);

  fs::permissions(game / point, fs::perms::owner_all);
  models::QuietOperation quiet;
  ASSERT_TRUE(recover_interrupted_update(game, quiet).has_value());
  EXPECT_EQ(test::files_below(game / "mods"), (Files{{"a-1.jar", "bytes of mods/a-1.jar"}}));
  EXPECT_FALSE(fs::exists(journal_path(game)));
}

TEST_F(ModpackUpdate, DownloadFailuresLeaveTheFoldersAlone) {
  const auto v1 = pack("1.0.0", {mod("a", "a v1", "a-1.jar")});
  ASSERT_TRUE(update(v1).has_value());
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string code;
  };
  auto missing = pack_mod("b", "b v2", "b-2.jar");
  const std::vector<Case> cases = {
      {"not found", [] {}, "HTTP_ERROR"},
      {"cancelled", [this] { client.cancel->store(true); }, "DOWNLOAD_CANCELLED"},
  };
  for (const auto& c : cases) {
    c.arrange();
    const auto result = update(pack("2.0.0", {mod("a", "a v2", "a-2.jar"), missing}));
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().code, c.code) << c.name;
    EXPECT_EQ(mods(), (Files{{"a-1.jar", "a v1"}})) << c.name;
    EXPECT_EQ(record(), v1) << c.name;
  }
}

// A cancel that comes once every file has arrived still stops the run before the folders change;
// one that comes while the files move never cuts the moves short.
TEST_F(ModpackUpdate, ACancelStopsTheRunBeforeTheFoldersChangeButNeverDuringTheMoves) {
  const auto v1 = pack("1.0.0", {mod("a", "a v1", "a-1.jar"), mod("b", "b v1", "b-1.jar")});
  ASSERT_TRUE(update(v1).has_value());
  const auto points = rollback_points();
  const auto v2 = pack("2.0.0", {mod("a", "a v2", "a-2.jar"), mod("b", "b v2", "b-2.jar")});

  // Named when its download has ended: the last file is in staging, no download is left to stop.
  label_hook = [this](std::string_view label) {
    if (label == "b-2.jar") client.cancel->store(true);
  };
  const auto stopped = update(v2);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), downloads::download_cancelled());
  EXPECT_EQ(mods(), (Files{{"a-1.jar", "a v1"}, {"b-1.jar", "b v1"}}));
  EXPECT_EQ(record(), v1);
  EXPECT_EQ(rollback_points(), points);
  EXPECT_FALSE(fs::exists(journal_path(game)));

  label_hook = {};
  client.cancel->store(false);
  // Raised as the first file moves: the others still move and the new record is written.
  fail_rename = [this](const fs::path&, const fs::path&) {
    client.cancel->store(true);
    return false;
  };
  ASSERT_TRUE(update(v2).has_value());
  EXPECT_EQ(mods(), (Files{{"a-2.jar", "a v2"}, {"b-2.jar", "b v2"}}));
  EXPECT_EQ(record(), v2);
  EXPECT_FALSE(fs::exists(journal_path(game)));
}

TEST_F(ModpackUpdate, PackFilesAreFetchedUpToTheAllowedNumberAtOnce) {
  struct Case {
    std::size_t parallel;
    int expected;
  } cases[] = {{1, 1}, {3, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parallel);
    fs::remove_all(game);
    parallel = c.parallel;
    test::ArrivalGate gate(c.expected);
    std::vector<ModEntry> entries;
    std::vector<std::string> expected_labels{"Подготовка дельта-обновления"};
    for (int i = 0; i < 6; ++i) {
      const auto content = fmt::format("mod {} of {}", i, c.parallel);
      entries.push_back(pack_mod(fmt::format("m{}", i), content));
      expected_labels.push_back(entries.back().file_name);
      fake.on("GET", test::mod_path(entries.back().file_name), [&gate, content](const test::FakeRequest&) {
        gate.pass();
        // A little overlap after the gate, so fetches beyond the bound would show.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate.leave();
        test::FakeResponse r;
        r.body = content;
        return r;
      });
    }
    const auto target = pack("1.0.0", entries);
    ASSERT_TRUE(update(target).has_value());
    EXPECT_EQ(gate.most(), c.expected);
    // Finished files are named in manifest order whatever order they arrived in.
    EXPECT_EQ(labels, expected_labels);
    test::expect_pack_installed(game, target, {});
  }
}

TEST_F(ModpackUpdate, AFailureOfAnEarlierFileIsReportedEvenWhenALaterOneFailsFirst) {
  parallel = 3;
  auto early = pack_mod("early", "early");
  auto late = pack_mod("late", "late");
  // The early file's first answer waits until the late file has had all its attempts.
  fake.on("GET", test::mod_path(early.file_name), [this, &late](const test::FakeRequest&) {
    for (int i = 0; i < 3000 && fake.count(test::mod_path(late.file_name)) < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    test::FakeResponse r;
    r.status = 404;
    return r;
  });
  fake.respond("GET", test::mod_path(late.file_name), 404, "");
  const auto result = update(pack("1.0.0", {early, mod("middle", "middle"), late}));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "HTTP_ERROR");
  EXPECT_EQ(result.error().detail, *early.download_url + ": HTTP 404 Not Found");
  EXPECT_EQ(labels, (std::vector<std::string>{"Подготовка дельта-обновления"}));
  EXPECT_FALSE(fs::exists(game / "mods"));
  EXPECT_EQ(fake.count(test::mod_path(late.file_name)), 3u);
}

TEST_F(ModpackUpdate, AnInvalidTargetChangesNothing) {
  auto target = pack("1.0", {mod("a", "a")});
  const auto result = update(target);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "INVALID_PACK_VERSION");
  EXPECT_FALSE(fs::exists(game));
}

TEST_F(ModpackUpdate, ARunRestoresOnlyWhatItMoved) {
  // Two runs for one pack version within the same second; the second's last placement may fail.
  struct Case {
    std::string name;
    bool second_fails;
    Files mods;
    Files first_point;
    Files second_point;
  };
  const std::vector<Case> cases = {
      {"both succeed", false, {{"a-3.jar", "a3"}}, {{"a-1.jar", "a1"}}, {{"a-2.jar", "a2"}}},
      {"the second is rolled back", true, {{"a-2.jar", "a2"}}, {{"a-1.jar", "a1"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game);
    fail_rename = nullptr;
    ASSERT_TRUE(update(pack("1.0.0", {mod("a", "a1", "a-1.jar")})).has_value());
    ASSERT_TRUE(update(pack("2.0.0", {mod("a", "a2", "a-2.jar")})).has_value());
    if (c.second_fails) {
      fail_rename = [this](const fs::path&, const fs::path& to) { return to == game / "mods/a-3.jar"; };
    }
    const auto second = update(pack("2.0.0", {mod("a", "a3", "a-3.jar")}));
    EXPECT_EQ(second.has_value(), !c.second_fails);
    if (c.second_fails) {
      EXPECT_EQ(second.error().code, "UPDATE_ROLLED_BACK");
    }
    EXPECT_EQ(mods(), c.mods);
    EXPECT_EQ(rollback("2.0.0-20260304T050607Z"), c.first_point);
    EXPECT_EQ(rollback("2.0.0-20260304T050607Z-2"), c.second_point);
  }
}

TEST_F(ModpackUpdate, AJarOfThePlayersInDisabledModsIsNeverTheNonSwitchablePacksOwn) {
  // The player keeps a jar in "disabled-mods" under the name of a pack file that cannot be
  // switched off; the pack replaces or drops that file.
  // Each pack is made when its case runs: the fake serves one version of a file name at a time.
  struct Case {
    std::string name;
    std::function<ModpackManifest()> next;
    std::string code;  // empty: the update goes through
  };
  const std::vector<Case> cases = {
      {"replaced under its name", [this] { return pack("2.0.0", {mod("core", "core v2")}); }, ""},
      {"replaced under another name", [this] { return pack("2.0.0", {mod("core", "core v2", "core-2.jar")}); }, ""},
      // A switchable mod that starts off would take the place of the player's jar.
      {"its name taken by a mod that starts off",
       [this] {
         return pack("2.0.0", {mod("core", "core v1"),
                               published(toggleable(pack_mod("off", "off", "dropped.jar"), false), "off")});
       },
       "MOD_FILE_CONFLICT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game);
    ASSERT_TRUE(update(pack("1.0.0", {mod("core", "core v1"), mod("dropped", "dropped v1")})).has_value());
    place("disabled-mods/core.jar", "the player's core");
    place("disabled-mods/dropped.jar", "the player's dropped");
    now += std::chrono::seconds(1);
    const auto result = update(c.next());
    if (c.code.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error().message;
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().code, c.code);
    }
    EXPECT_EQ(disabled(), (Files{{"core.jar", "the player's core"}, {"dropped.jar", "the player's dropped"}}));
  }
}

TEST_F(ModpackUpdate, TheJournalNamesEveryMoveBeforeTheFirst) {
  place("mods/mine.jar", "mine");
  ASSERT_TRUE(update(pack("1.0.0", {mod("a", "a1", "a-1.jar"), mod("b", "b1", "b.jar"),
                                    published(toggleable(pack_mod("z", "z1", "z-1.jar")), "z1")}))
                  .has_value());
  fs::create_directories(game / "disabled-mods");
  fs::rename(game / "mods/z-1.jar", game / "disabled-mods/z-1.jar");
  std::optional<UpdateJournal> at_first_move;
  fail_rename = [&](const fs::path&, const fs::path&) {
    if (!at_first_move) at_first_move = read_journal(game).value();
    return false;
  };
  const auto v2 = pack("2.0.0", {mod("a", "a2", "a-2.jar"), mod("b", "b2", "b.jar"),
                                 published(toggleable(pack_mod("z", "z2", "z-2.jar")), "z2")});
  ASSERT_TRUE(update(v2).has_value());
  ASSERT_TRUE(at_first_move.has_value());
  const std::string point = ".launcher/rollback/2.0.0-20260304T050607Z";
  EXPECT_EQ(at_first_move->pack_version, "2.0.0");
  EXPECT_EQ(at_first_move->rollback_point, point);
  EXPECT_EQ(at_first_move->record_sha256, record_digest(v2));
  EXPECT_EQ(at_first_move->moves, (std::vector<JournalMove>{
                                      {"mods/a-1.jar", point + "/mods/a-1.jar"},
                                      {"mods/b.jar", point + "/mods/b.jar"},
                                      {"disabled-mods/z-1.jar", point + "/mods/z-1.jar.disabled"},
                                      {".launcher/staging/2.0.0/mods/a-2.jar", "mods/a-2.jar"},
                                      {".launcher/staging/2.0.0/mods/b.jar", "mods/b.jar"},
                                      {".launcher/staging/2.0.0/mods/z-2.jar", "disabled-mods/z-2.jar"},
                                  }));
  // A completed run leaves no journal behind.
  EXPECT_FALSE(fs::exists(journal_path(game)));
  EXPECT_EQ(mods(), (Files{{"a-2.jar", "a2"}, {"b.jar", "b2"}, {"mine.jar", "mine"}}));
}

TEST_F(ModpackUpdate, ARestoreThatFailedIsCompletedByTheNextStart) {
  // The player switched a mod off; its next version has a new name, and the update fails at its
  // last placement and then again while putting that mod back. Whatever starts next completes
  // the restore first, so the mod stays off.
  const auto v1 = pack("1.0.0", {mod("core", "core v1", "core-1.jar"),
                                 published(toggleable(pack_mod("zoom", "zoom v1", "zoom-1.jar")), "zoom v1")});
  const auto v2 = pack("2.0.0", {mod("core", "core v2", "core-2.jar"),
                                 published(toggleable(pack_mod("zoom", "zoom v2", "zoom-2.jar")), "zoom v2")});
  struct Case {
    std::string name;
    std::function<Result<void>()> next_start;
    Files mods;
    Files disabled;
    ModpackManifest record;
  };
  const std::vector<Case> cases = {
      {"the repair or launch check", [this] { return recover_interrupted_update(game, *this, system); },
       Files{{"core-1.jar", "core v1"}}, Files{{"zoom-1.jar", "zoom v1"}}, v1},
      {"the update", [&] { return update(v2); }, Files{{"core-2.jar", "core v2"}}, Files{{"zoom-2.jar", "zoom v2"}},
       v2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game);
    fail_rename = nullptr;
    ASSERT_TRUE(update(v1).has_value());
    fs::create_directories(game / "disabled-mods");
    fs::rename(game / "mods/zoom-1.jar", game / "disabled-mods/zoom-1.jar");
    fail_rename = [this](const fs::path&, const fs::path& to) {
      return to == game / "disabled-mods/zoom-2.jar" || to == game / "disabled-mods/zoom-1.jar";
    };
    const auto failed = update(v2);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().code, "UPDATE_ROLLBACK_FAILED");
    fail_rename = nullptr;

    const auto result = c.next_start();
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(mods(), c.mods);
    EXPECT_EQ(disabled(), c.disabled);
    EXPECT_EQ(record(), c.record);
    EXPECT_FALSE(fs::exists(journal_path(game)));
  }
}

// A journal the launcher did not write (damaged, or put there by someone else) is dropped with one
// WARN before any of its moves is made: only moves of one name directly inside the mod folders or
// inside the run's own rollback point and staging folder are the launcher's, and none through a
// link in ".launcher".
TEST_F(ModpackUpdate, AJournalThatDoesNotReadIsDropped) {
  const auto v1 = pack("1.0.0", {mod("a", "a v1", "a-1.jar")});
  const auto outside = dir / "outside";
  const auto journal = [](const std::string& rollback_point, const std::string& from, const std::string& to) {
    return fmt::format(
        R"({{"packVersion":"2.0.0","rollbackPoint":"{}","recordSha256":"","moves":[{{"from":"{}","to":"{}"}}]}})",
        rollback_point, from, to);
  };
  const std::string point = ".launcher/rollback/2.0.0-20260101T000000Z";
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"not JSON", [] {}, "{\"packVersion\":"},
      {"a move out of the game folder", [] {}, journal(point, "mods/a-1.jar", "../a-1.jar")},
      // Undone, it would rename the whole folder of enabled mods.
      {"a bare mod folder", [] {}, journal(point, "disabled-mods", "mods")},
      {"a bare update folder", [] {}, journal(point, "mods", ".launcher/m")},
      // Undone, it would put a file of the player's in place of the installed record.
      {"a file of the launcher's own", [this] { place("disabled-mods/stolen.json", "not a record"); },
       journal(point, ".launcher/installed-manifest.json", "disabled-mods/stolen.json")},
      {"a name below a mod folder", [] {}, journal(point, point + "/mods/x.jar", "mods/sub/x.jar")},
      // Undone, it would pull the file the link leads to into the game folder.
      {"a link inside the mod folder",
       [&] {
         test::write_file(outside / "secret.jar", "not the game's");
         fs::create_symlink(outside, game / "mods/link");
       },
       journal(point, point + "/mods/secret.jar", "mods/link/secret.jar")},
      {"a rollback point that is a link",
       [&] {
         test::write_file(outside / "mods/x.jar", "not the game's");
         fs::create_directories(game / ".launcher/rollback");
         fs::create_symlink(outside, game / point);
       },
       journal(point, "mods/x.jar", point + "/mods/x.jar")},
      {"a rollback point elsewhere in the launcher's folder", [] {},
       journal(".launcher/rollback", "mods/x.jar", ".launcher/rollback/mods/x.jar")},
      {"another version's staging folder", [] {}, journal(point, ".launcher/staging/9.9.9/mods/x.jar", "mods/x.jar")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game);
    fs::remove_all(outside);
    ASSERT_TRUE(update(v1).has_value());
    c.arrange();
    const auto outside_before = test::files_below(outside);
    warnings.clear();
    place(".launcher/update-journal.json", c.text);
    ASSERT_TRUE(recover_interrupted_update(game, *this, system).has_value());
    EXPECT_FALSE(fs::exists(journal_path(game)));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("Modpack update journal unreadable, removed: ")) << warnings[0];
    EXPECT_EQ(test::files_below(game / "mods"), (Files{{"a-1.jar", "a v1"}}));
    EXPECT_EQ(record(), v1);
    EXPECT_EQ(test::files_below(outside), outside_before);
  }
}

// The player may keep the mod folders on another drive behind a link: the launcher's own journal
// is still finished or undone there.
TEST_F(ModpackUpdate, AJournalOfModFoldersKeptBehindALinkIsStillUndone) {
  const auto elsewhere = dir / "other-drive";
  fs::create_directories(elsewhere / "mods");
  fs::create_directories(game);
  fs::create_symlink(elsewhere / "mods", game / "mods");
  const auto v1 = pack("1.0.0", {mod("a", "a v1", "a-1.jar")});
  ASSERT_TRUE(update(v1).has_value());
  const std::string point = ".launcher/rollback/2.0.0-20260101T000000Z/mods/";
  test::leave_interrupted_update(game, "2.0.0", {{"mods/a-1.jar", point + "a-1.jar"}},
                                 {{".launcher/staging/2.0.0/mods/a-2.jar", "mods/a-2.jar"}});
  ASSERT_TRUE(recover_interrupted_update(game, *this, system).has_value());
  EXPECT_EQ(test::files_below(elsewhere / "mods"), (Files{{"a-1.jar", "a v1"}}));
  EXPECT_EQ(warnings, (std::vector<std::string>{"Interrupted modpack update to 2.0.0 undone"}));
}

}  // namespace
}  // namespace kyv::updater
