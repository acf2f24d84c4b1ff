#include "mods/mod_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "jars.hpp"
#include "manifests/manifest_sources.hpp"
#include "mod_entries.hpp"
#include "mods/text.hpp"
#include "temp_dir.hpp"
#include "turkish_locale.hpp"

namespace kyv::mods {
namespace {

namespace fs = std::filesystem;
using manifests::ModEntry;
using manifests::ModSide;
using test::pack_mod;
using test::PackMod;
using test::this_platform;
using test::this_system;
using test::write_mod_jar;

struct Row {
  std::string id;
  bool enabled;
  bool installed;
  bool duplicate;

  friend bool operator==(const Row&, const Row&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << r.id << (r.enabled ? " on" : " off") << (r.installed ? " installed" : " absent")
              << (r.duplicate ? " duplicate" : "");
  }
};

std::vector<Row> rows(const std::vector<ModEntry>& list) {
  std::vector<Row> out;
  for (const auto& e : list) out.push_back({e.id, e.enabled, e.installed, e.conflict == kDuplicateIdConflict});
  return out;
}

std::vector<ModEntry> scan_ok(const fs::path& game, const manifests::ModpackManifest& manifest,
                              ModFileCache* cache = nullptr) {
  auto list = scan(game, manifest, cache);
  EXPECT_TRUE(list.has_value()) << list.error().message;
  return list ? *list : std::vector<ModEntry>{};
}

class ScanTest : public ::testing::Test {
 protected:
  fs::path mods() const { return dir_.path() / "mods"; }
  fs::path disabled() const { return dir_.path() / "disabled-mods"; }
  void SetUp() override {
    fs::create_directories(mods());
    fs::create_directories(disabled());
  }
  kyv::test::TempDir dir_;
};

TEST_F(ScanTest, EmptyManifestAndNoFoldersGiveAnEmptyListAndTheFolders) {
  kyv::test::TempDir game;
  EXPECT_TRUE(scan_ok(game.path(), test::manifest_with({})).empty());
  for (const char* folder : {"mods", "disabled-mods", ".launcher/mod-list-backups"}) {
    EXPECT_TRUE(fs::is_directory(game / folder)) << folder;
  }
}

TEST_F(ScanTest, PackEntriesTakeTheirStateFromTheFolders) {
  const auto manifest = test::manifest_with(
      {pack_mod({"both"}), pack_mod({"off"}), pack_mod({"none"}), pack_mod({"server", {}, ModSide::server}),
       pack_mod({"excluded", {}, ModSide::client, true, false, {this_platform()}})});
  kyv::test::write_file(mods() / "both.jar", "x");
  kyv::test::write_file(disabled() / "both.jar", "x");
  kyv::test::write_file(disabled() / "off.jar", "x");
  // A folder in place of the jar is not the pack's file.
  fs::create_directory(mods() / "none.jar");

  const auto list = scan_ok(dir_.path(), manifest);
  EXPECT_EQ(rows(list), (std::vector<Row>{
                            {"both", true, true, false}, {"none", false, false, false}, {"off", false, true, false}}));
  for (const auto& e : list) {
    EXPECT_EQ(e.compatible, true);
    EXPECT_EQ(e.source, "KYV TALMA owner-provided modpack");
  }
}

TEST_F(ScanTest, UserJarsAreDescribedFromTheirMetadataOrName) {
  write_mod_jar(mods() / "Elixirum-0.2.2.jar", test::fixture("elixirum.neoforge.mods.toml"));
  kyv::test::write_file(disabled() / "Broken Mod.jar", "not a zip");
  const auto list = scan_ok(dir_.path(), test::manifest_with({}));
  ASSERT_EQ(list.size(), 2u);

  EXPECT_EQ(list[0], test::elixirum_row("Elixirum-0.2.2.jar", fs::file_size(mods() / "Elixirum-0.2.2.jar")));

  EXPECT_EQ(list[1].id, "broken_mod");
  EXPECT_EQ(list[1].display_name, "broken_mod");
  EXPECT_EQ(list[1].version, "неизвестно");
  EXPECT_EQ(list[1].license, "не указана");
  EXPECT_EQ(list[1].compatible, std::nullopt);
  EXPECT_FALSE(list[1].enabled);
  EXPECT_EQ(list[1].file_size, 9u);
}

TEST_F(ScanTest, OnlyJarsThePackDoesNotNameAreUserJars) {
  const auto manifest = test::manifest_with({pack_mod({"foo"}), pack_mod({"server", {}, ModSide::server}),
                                             pack_mod({"elsewhere", {}, ModSide::both, true, false, {this_system()}})});
  for (const char* name : {"Foo.JAR", "SERVER.jar", "Elsewhere.Jar", "mod.jar.disabled", "mod.zip", "mod.jar.part"}) {
    write_mod_jar(mods() / name, test::mod_toml("stray"));
  }
  write_mod_jar(mods() / "MOD.JAR", test::mod_toml("upper"));
  // Nothing tests the kind of entry: a folder named like a jar gets the name's description.
  fs::create_directory(disabled() / "folder.jar");

  const auto list = scan_ok(dir_.path(), manifest);
  EXPECT_EQ(
      rows(list),
      (std::vector<Row>{{"foo", false, false, false}, {"folder", false, true, false}, {"upper", true, true, false}}));
}

// Between a pack release and its update, the jars of the installed version (renamed ones
// included) are the pack's, not the player's.
TEST_F(ScanTest, TheInstalledRecordsJarsAreThePacks) {
  auto installed = test::manifest_with({pack_mod({"create", "Create"}), pack_mod({"jei", "JEI"})});
  installed.mods[0].file_name = "create-6.0.4.jar";
  installed.mods[1].file_name = "jei-19.21.jar";
  // A record is read only when it passes the manifest check, which wants each digest.
  for (auto& m : installed.mods) m.sha256 = test::sha256_of(m.id);
  ASSERT_TRUE(manifests::write_installed_manifest(dir_.path(), installed).has_value());
  auto current = installed;
  current.pack_version = "1.8.0";
  current.mods[0].file_name = "create-6.0.5.jar";
  current.mods[1].file_name = "jei-19.22.jar";
  write_mod_jar(mods() / "create-6.0.4.jar", test::mod_toml("create", "Create"));
  write_mod_jar(mods() / "JEI-19.21.jar", test::mod_toml("jei", "JEI"));
  write_mod_jar(mods() / "mine.jar", test::mod_toml("mine"));

  const auto list = scan_ok(dir_.path(), current);
  EXPECT_EQ(
      rows(list),
      (std::vector<Row>{{"create", false, false, false}, {"jei", false, false, false}, {"mine", true, true, false}}));
}

// Published metadata files as built jars carry them (templates filled as the mod's build fills
// them), and the row of the mod list each one gives.
TEST_F(ScanTest, RealisticMetadataGivesTheseRows) {
  using test::filled;
  using test::fixture;
  struct Jar {
    std::string file_name;
    std::string metadata;
    std::string entry = "META-INF/neoforge.mods.toml";
    std::string manifest = "Manifest-Version: 1.0\n";
  };
  struct Want {
    std::string id;
    std::string display_name;
    std::string version;
    std::vector<std::string> dependencies;
    std::optional<bool> compatible;
  };
  const std::string create_template = fixture("create.neoforge.mods.toml");
  const std::string create_legacy = fixture("create.mods.toml");
  const std::vector<std::pair<Jar, Want>> cases = {
      // required neoforge, flywheel (client side) and ponder; optional sodium, lithium and
      // journeymap and incompatible radium and palladium are not needed; "[1.21.1]" holds.
      {{"create-1.21.1-6.0.4.jar", filled(create_template, {{"${mod_id}", "create"},
                                                            {"${mod_name}", "Create"},
                                                            {"${mod_version}", "6.0.4"},
                                                            {"${mod_license}", "MIT"},
                                                            {"${neo_version_range}", "[21.1.0,)"},
                                                            {"${minecraft_version_range}", "[1.21.1]"},
                                                            {"${flywheel_version_range}", "[1.0.1,2.0)"}})},
       {"create", "Create", "6.0.4", {"neoforge", "flywheel", "ponder"}, true}},
      // "[1.20.5,)" holds 1.21.1.
      {{"CustomSkinLoader_NeoForge-14.28.jar", fixture("customskinloader.neoforge.mods.toml")},
       {"customskinloader", "CustomSkinLoader", "14.28", {"neoforge"}, true}},
      // "[1.21.1, 1.22)" with a blank; the malformed range of a mod dependency is not read.
      {{"elixirum-0.2.2.jar", fixture("elixirum.neoforge.mods.toml")},
       {"elixirum", "Ars Elixirum", "0.2.2", {"fragmentum", "neoforge"}, true}},
      // "[1.21.3,)" begins after the game's version; embeddium is incompatible, not needed.
      {{"iris-neoforge-1.8.jar", filled(fixture("iris.neoforge.mods.toml"), {{"${version}", "1.8.1+1.21.3"}})},
       {"iris", "Iris", "1.8.1+1.21.3", {"neoforge", "sodium"}, false}},
      // Two mods in one jar; the stub needs the jar's first mod, which is no outside dependency.
      {{"oculus-stub.jar",
        filled(fixture("iris.mods.toml"), {{"${version}", "1.7.2"}}) +
            "[[dependencies.oculus]]\nmodId=\"iris\"\nmandatory=true\nversionRange=\"[1.7,)\"\nordering=\"AFTER\"\n"
            "side=\"BOTH\"\n[[dependencies.iris]]\nmodId=\"minecraft\"\nmandatory=true\n"
            "versionRange=\"[1.21,1.21.2)\"\nordering=\"NONE\"\nside=\"BOTH\"\n",
        "META-INF/mods.toml"},
       {"iris", "Iris", "1.7.2", {"sodium"}, true}},
      // Required on the client side only; no minecraft range at all.
      {{"sclp-3.0.3.1.jar", fixture("sclp.neoforge.mods.toml")},
       {"sclp", "Sodium Chinese Localization Mod", "3.0.3.1", {"sodium"}, std::nullopt}},
      // The jar's version from its manifest; "[1.21.4]" is that version alone.
      {{"twilightforest-1.21.4-4.7.3196-universal.jar", fixture("twilightforest.neoforge.mods.toml"),
        "META-INF/neoforge.mods.toml", "Manifest-Version: 1.0\nImplementation-Version: 4.7.3196\n"},
       {"twilightforest", "The Twilight Forest", "4.7.3196", {"neoforge"}, false}},
      // The older form: mandatory=true is needed, mandatory=false is not, and a dependency the
      // loader checks only on a server is not needed by this client.
      {{"create-legacy.jar", create_legacy, "META-INF/mods.toml"},
       {"create", "Create", "0.4", {"forge", "flywheel"}, false}},
      {{"create-flywheel-optional.jar",
        filled(create_legacy, {{"modId=\"flywheel\"\n    mandatory=true", "modId=\"flywheel\"\n    mandatory=false"}}),
        "META-INF/mods.toml"},
       {"create", "Create", "0.4", {"forge"}, false}},
      {{"create-flywheel-server.jar",
        filled(create_legacy, {{"ordering=\"AFTER\"\n    side=\"BOTH\"", "ordering=\"AFTER\"\n    side=\"SERVER\""}}),
        "META-INF/mods.toml"},
       {"create", "Create", "0.4", {"forge"}, false}},
  };
  for (const auto& [jar, want] : cases) {
    SCOPED_TRACE(jar.file_name);
    fs::remove_all(mods());
    fs::create_directories(mods());
    write_mod_jar(mods() / jar.file_name, jar.metadata, jar.entry, jar.manifest);
    const auto list = scan_ok(dir_.path(), test::manifest_with({}));
    ASSERT_EQ(list.size(), 1u);
    const ModEntry& row = list[0];
    EXPECT_EQ(row.id, want.id);
    EXPECT_EQ(row.display_name, want.display_name);
    EXPECT_EQ(row.version, want.version);
    EXPECT_EQ(row.dependencies, want.dependencies);
    EXPECT_EQ(row.compatible, want.compatible);
    EXPECT_EQ(row.file_name, jar.file_name);
    EXPECT_EQ(row.source, "Пользовательский файл");
    EXPECT_EQ(row.conflict, std::nullopt);
  }
}

TEST_F(ScanTest, MarksRepeatedIdsInAnyLetterCase) {
  const auto manifest = test::manifest_with({pack_mod({"create", "Create"}), pack_mod({"jei", "JEI"})});
  write_mod_jar(mods() / "create-copy.jar", test::mod_toml("CREATE", "Create (copy)"));
  write_mod_jar(mods() / "twice.jar", test::mod_toml("twice"));
  write_mod_jar(disabled() / "twice.jar", test::mod_toml("twice"));
  auto with_conflict = pack_mod({"keeps", "Keeps"});
  with_conflict.conflict = "text from the manifest";
  auto manifest2 = manifest;
  manifest2.mods.push_back(with_conflict);

  const auto list = scan_ok(dir_.path(), manifest2);
  EXPECT_EQ(rows(list), (std::vector<Row>{{"create", false, false, true},
                                          {"jei", false, false, false},
                                          {"keeps", false, false, false},
                                          {"CREATE", true, true, true},
                                          {"twice", true, true, true},
                                          {"twice", false, true, true}}));
  EXPECT_EQ(list[2].conflict, "text from the manifest");
}

// GTK puts the process under the user's locale; under a Turkish one GLib lowers "I" to "ı", and
// "IRIS" and "iris" would not be marked as one mod.
TEST(ModText, LowerCasingIgnoresTheProcessLocale) {
  kyv::test::TurkishLocale turkish;
  if (!turkish.active()) GTEST_SKIP() << "no Turkish locale can be compiled on this machine";
  EXPECT_EQ(lower_text("IRIS"), "iris");
  EXPECT_EQ(lower_text("Ёлка.JAR"), "ёлка.jar");
  EXPECT_EQ(lower_text("A\xff.JAR"), "a\xff.jar");  // not UTF-8: ASCII letters only
}

TEST(ModEntryOrder, RequiredFirstThenLowerCasedNameKeepingCollectionOrder) {
  const auto named = [](std::string id, std::string name, bool required) {
    auto e = pack_mod({std::move(id), std::move(name)});
    e.required = required;
    return e;
  };
  std::vector<ModEntry> list = {named("g", "gamma", false), named("b", "Beta", false),   named("a1", "alpha", false),
                                named("z", "Zeta", true),   named("a2", "ALPHA", false), named("e", "Ёж", false),
                                named("y", "ёлка", false)};
  std::stable_sort(list.begin(), list.end(), mod_entry_is_less);
  std::vector<std::string> ids;
  for (const auto& e : list) ids.push_back(e.id);
  // "ёж" < "ёлка" by code point; Cyrillic sorts after Latin.
  EXPECT_EQ(ids, (std::vector<std::string>{"z", "a1", "a2", "b", "g", "e", "y"}));
  EXPECT_FALSE(mod_entry_is_less(list[1], list[2]));
  EXPECT_FALSE(mod_entry_is_less(list[2], list[1]));
}

TEST_F(ScanTest, FolderFailuresAreErrors) {
  kyv::test::TempDir game;
  kyv::test::write_file(game / "disabled-mods", "a file where the folder belongs");
  auto list = scan(game.path(), test::manifest_with({}));
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().code, "MOD_FOLDER_UNUSABLE");
  EXPECT_EQ(list.error().message, "Папка модов недоступна");
  // Folders made before the failure stay.
  EXPECT_TRUE(fs::is_directory(game / "mods"));
}

// What stands where a mod folder belongs is named, with what the player can do about it.
TEST_F(ScanTest, AnUnusableModFolderIsNamedWithWhatToDo) {
  const std::string file_advice = "в папке игры — файл, а не папка. Переименуйте или уберите его, затем повторите.";
  struct Case {
    const char* name;
    std::function<void(const fs::path& game, const fs::path& elsewhere)> spoil;
    const char* folder;  // the folder the scan could not use, in the detail
    std::string advice;
  } cases[] = {
      {"a file for disabled-mods",
       [](const fs::path& game, const fs::path&) { kyv::test::write_file(game / "disabled-mods", "x"); },
       "disabled-mods", "«disabled-mods» " + file_advice},
      {"a link to nothing for mods",
       [](const fs::path& game, const fs::path& elsewhere) {
         fs::create_directory_symlink(elsewhere / "unplugged", game / "mods");
       },
       "mods",
       "«mods» в папке игры — ссылка на папку, которой сейчас нет (например, на неподключённом диске). Подключите "
       "диск или удалите ссылку, затем повторите."},
      {"a link to a file for mods",
       [](const fs::path& game, const fs::path& elsewhere) {
         kyv::test::write_file(elsewhere / "file", "x");
         fs::create_symlink(elsewhere / "file", game / "mods");
       },
       "mods", "«mods» " + file_advice},
      {"a file for .launcher",
       [](const fs::path& game, const fs::path&) { kyv::test::write_file(game / ".launcher", "x"); },
       ".launcher/mod-list-backups", "«.launcher» " + file_advice},
      {"a file for the backups",
       [](const fs::path& game, const fs::path&) {
         kyv::test::write_file(game / ".launcher" / "mod-list-backups", "x");
       },
       ".launcher/mod-list-backups", "«.launcher/mod-list-backups» " + file_advice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kyv::test::TempDir game;
    kyv::test::TempDir elsewhere;
    c.spoil(game.path(), elsewhere.path());
    for (const auto& failed :
         {scan(game.path(), test::manifest_with({})).error(), check_mod_folders(game.path()).error()}) {
      EXPECT_EQ(failed.code, "MOD_FOLDER_UNUSABLE");
      EXPECT_EQ(failed.recommendation, c.advice);
      EXPECT_TRUE(failed.detail.value_or("").starts_with((game / c.folder).string() + ": ")) << *failed.detail;
      EXPECT_TRUE(failed.retryable);
    }
  }

  // The game folder itself a file.
  kyv::test::TempDir data;
  const auto game = data / "instance";
  kyv::test::write_file(game, "x");
  const auto failed = check_mod_folders(game);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().recommendation, "Папка игры «" + game.string() +
                                               "» — файл, а не папка. Выберите другую папку игры в настройках или "
                                               "уберите этот файл.");

  // Usable folders: made where missing and listed.
  kyv::test::TempDir fresh;
  EXPECT_TRUE(check_mod_folders(fresh.path()).has_value());
  EXPECT_TRUE(fs::is_directory(fresh / "disabled-mods"));
}

// Every command that changes the game folder refuses a ".launcher" that is a link; the scan, which
// the snapshot runs without that lock, creates nothing through one either, and still lists the mods.
TEST_F(ScanTest, NothingIsCreatedThroughALauncherFolderThatIsALink) {
  write_mod_jar(mods() / "mine.jar", test::mod_toml("mine"));
  const auto elsewhere = dir_ / "elsewhere";
  fs::create_directories(elsewhere);
  for (const auto& target : {elsewhere, dir_ / "nowhere"}) {
    SCOPED_TRACE(target.filename().string());
    fs::create_directories(dir_ / "game");
    fs::create_directory_symlink(mods(), dir_ / "game" / "mods");
    fs::create_directory_symlink(target, dir_ / "game" / ".launcher");
    const auto list = scan_ok(dir_ / "game", test::manifest_with({}));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, "mine");
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "a folder was made through the link";
    EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "game" / ".launcher"));
    fs::remove_all(dir_ / "game");
  }
}

TEST_F(ScanTest, CachedMetadataFollowsTheFile) {
  // A clock well past the files' stamps, so what is read may be kept.
  ModFileCache cache([] { return std::chrono::system_clock::now() + std::chrono::hours(1); });
  const auto jar = mods() / "mine.jar";
  write_mod_jar(jar, test::mod_toml("first"));
  EXPECT_EQ(scan_ok(dir_.path(), test::manifest_with({}), &cache).at(0).id, "first");
  EXPECT_EQ(scan_ok(dir_.path(), test::manifest_with({}), &cache).at(0).id, "first");
  EXPECT_EQ(cache.fresh_readings(), 1u);

  // Replaced by another jar: read again.
  write_mod_jar(jar, test::mod_toml("second"));
  EXPECT_EQ(scan_ok(dir_.path(), test::manifest_with({}), &cache).at(0).id, "second");
  EXPECT_EQ(cache.fresh_readings(), 2u);
}

}  // namespace
}  // namespace kyv::mods
