/*
 * Checks the manifest built into the launcher against the values it must ship. It covers the
 * header and change log, the 75 entries in ascending id order, each entry's side, switches and
 * flags, download locations, a few entries with their published values, and the exact keys of each
 * entry in the raw text. The BuiltinManifest fixture loads a fresh manifest before every test and
 * offers mod() to find an entry by id. The sets kToggleable and kClientNotToggleable together
 * decide which ids must be client-side. The last two tests call builtin_manifest_text and
 * local_manifest directly, without the fixture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "json/json.hpp"
#include "kyv/deployment.hpp"
#include "manifests/builtin_manifest.hpp"
#include "manifests/validate.hpp"

namespace kyv::manifests {
namespace {

// The published mods of other authors, in manifest order.
const std::vector<std::string> kPublishedIds = {"aeronautics_bundled",
                                                "aeroworks",
                                                "alcocraftplus",
                                                "another_furniture",
                                                "appleskin",
                                                "architectury",
                                                "asyncparticles",
                                                "atmosfera",
                                                "backpacked",
                                                "bakeries",
                                                "betterclouds",
                                                "betterfpsdist",
                                                "biolith",
                                                "cloth_config",
                                                "collective",
                                                "configured",
                                                "copycats",
                                                "create",
                                                "create_connected",
                                                "create_radar",
                                                "create_submarine",
                                                "createbigcannons",
                                                "createdeco",
                                                "createdieselgenerators",
                                                "createpropulsion",
                                                "cullleaves",
                                                "cupboard",
                                                "curios",
                                                "dndesires",
                                                "drivebywire",
                                                "dynamiclights",
                                                "explosiveenhancement",
                                                "extradelight",
                                                "fabric_api",
                                                "fallingtrees",
                                                "farmersdelight",
                                                "ferritecore",
                                                "framework",
                                                "fullbrightnesstoggle",
                                                "holdmyitemsnf",
                                                "hotstuff",
                                                "interiors",
                                                "inventoryprofilesnext",
                                                "iris",
                                                "irisflw",
                                                "jeb_1_21_1",
                                                "jei",
                                                "justarecipe",
                                                "kotlinforforge_5_11_0_all",
                                                "libipn",
                                                "libjf",
                                                "lionfishapi",
                                                "lithostitched",
                                                "midnightlib",
                                                "plasmovoice",
                                                "powergrid",
                                                "railways",
                                                "regions_unexplored",
                                                "respackopts",
                                                "ritchiesprojectilelib",
                                                "sable",
                                                "simulated_addition",
                                                "sodium",
                                                "sodium_extra",
                                                "sound_physics_remastered",
                                                "terrablender",
                                                "tracks",
                                                "wakes",
                                                "wi_zoom",
                                                "xaerominimap",
                                                "xaeroworldmap",
                                                "yet_another_config_lib_v3",
                                                "youkaisfeasts"};

// Ids that must have toggleable set and side client. The raw-text test also expects a "toggleable"
// key on exactly these entries. All 20 of them appear in kPublishedIds.
const std::set<std::string> kToggleable = {"asyncparticles",
                                           "atmosfera",
                                           "betterclouds",
                                           "betterfpsdist",
                                           "configured",
                                           "cullleaves",
                                           "dynamiclights",
                                           "explosiveenhancement",
                                           "fullbrightnesstoggle",
                                           "holdmyitemsnf",
                                           "inventoryprofilesnext",
                                           "irisflw",
                                           "jei",
                                           "respackopts",
                                           "sodium_extra",
                                           "sound_physics_remastered",
                                           "wakes",
                                           "wi_zoom",
                                           "xaerominimap",
                                           "xaeroworldmap"};
// Client-side ids that cannot be switched off. Together with kToggleable this forms the whole set
// of client mods, and every other id must be side both; the two sets share no id.
const std::set<std::string> kClientNotToggleable = {"iris", "libipn", "sodium", "yet_another_config_lib_v3"};

// Each test runs against its own freshly loaded copy, so a test may read the manifest without
// affecting the others.
class BuiltinManifest : public testing::Test {
 protected:
  void SetUp() override {
    auto loaded = local_manifest();
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
    // default-constructed manifest; the message carries the loader's code and detail.
    ASSERT_TRUE(loaded) << loaded.error().code << ": " << loaded.error().detail.value_or("");
    manifest = std::move(*loaded);
  }

  // Linear search by id. Throwing instead of returning keeps a missing id from yielding a bad
  // reference, and gtest reports the uncaught exception as a failure of that test. The reference
  // stays valid while manifest is not modified.
  [[nodiscard]] const ModEntry& mod(std::string_view id) const {
    auto found =
        std::find_if(manifest.mods.begin(), manifest.mods.end(), [&](const ModEntry& m) { return m.id == id; });
    if (found == manifest.mods.end()) throw std::runtime_error(fmt::format("no mod {}", id));
    return *found;
  }

  ModpackManifest manifest;
};

// validate runs first so a rule failure shows up beside the field checks. Both the server address
// and the first change-log line come from deployment::server_game_address, so the expectation
// follows that constant.
TEST_F(BuiltinManifest, HeaderAndChangeLog) {
  EXPECT_TRUE(validate(manifest));
  EXPECT_EQ(manifest.schema_version, 1U);
  EXPECT_EQ(manifest.pack_id, "kyvtalma");
  EXPECT_EQ(manifest.pack_name, "KYV TALMA");
  EXPECT_EQ(manifest.pack_version, "1.7.1");
  EXPECT_EQ(manifest.minecraft_version, "1.21.1");
  EXPECT_EQ(manifest.loader, "neoforge");
  EXPECT_EQ(manifest.loader_version, "21.1.238");
  EXPECT_EQ(manifest.java_major_version, 21U);
  EXPECT_EQ(manifest.server.name, "KYV TALMA");
  EXPECT_EQ(manifest.server.address, deployment::server_game_address);
  EXPECT_EQ(manifest.change_log,
            (std::vector<std::string>{
                fmt::format("Адрес сервера сменился на {} — порт 25565 отдан соседнему серверу на том же хосте",
                            deployment::server_game_address),
                "Plasmo Voice обновлён до 2.1.13",
                "HoldMyItems выключен по умолчанию, Better Clouds не ставится на Mac с Apple silicon"}));
}

// is_sorted accepts equal neighbours, so the set-size check is what proves the ids are unique: a
// duplicate would pass is_sorted but shrink the set below 75.
TEST_F(BuiltinManifest, SeventyFiveModsInAscendingIdOrder) {
  ASSERT_EQ(manifest.mods.size(), 75U);
  std::vector<std::string> ids;
  for (const ModEntry& m : manifest.mods) ids.push_back(m.id);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 75U);

  // The published mods in their order; the two others are the server's own.
  std::vector<std::string> published;
  // Pointers into manifest.mods stay valid because the vector is not changed in this test.
  std::vector<const ModEntry*> own;
  for (const ModEntry& m : manifest.mods) {
    if (std::find(kPublishedIds.begin(), kPublishedIds.end(), m.id) != kPublishedIds.end()) {
      published.push_back(m.id);
    } else {
      own.push_back(&m);
    }
  }
  EXPECT_EQ(published, kPublishedIds);
  ASSERT_EQ(own.size(), 2U);
  // The two own mods are told apart by their dependencies: the one with a non-empty list is taken
  // as menu and the other as auth. If both lists were empty, own[1] would become menu, and the
  // check below would fail because its list is not {auth id}.
  const ModEntry* menu = own[0]->dependencies.empty() ? own[1] : own[0];
  const ModEntry* auth = menu == own[0] ? own[1] : own[0];
  EXPECT_EQ(menu->dependencies, std::vector<std::string>{auth->id});
  EXPECT_TRUE(auth->dependencies.empty());
  // Both own mods must run on both sides, stay always on, and offer no switch.
  for (const ModEntry* m : own) {
    EXPECT_EQ(m->side, ModSide::both) << m->id;
    EXPECT_FALSE(m->toggleable) << m->id;
    EXPECT_TRUE(m->enabled) << m->id;
  }
}

// Every entry is checked with SCOPED_TRACE naming its id, so a failure points at the mod.
TEST_F(BuiltinManifest, SidesSwitchesAndFlags) {
  for (const ModEntry& m : manifest.mods) {
    SCOPED_TRACE(m.id);
    // toggleable must hold exactly for the kToggleable ids, in both directions.
    EXPECT_EQ(m.toggleable, kToggleable.contains(m.id));
    const bool client = kToggleable.contains(m.id) || kClientNotToggleable.contains(m.id);
    EXPECT_EQ(m.side, client ? ModSide::client : ModSide::both);
    EXPECT_TRUE(m.required);
    EXPECT_EQ(m.source, "KYV TALMA owner-provided modpack");
    // holdmyitemsnf is the only entry that is off, both now and by default.
    const bool off = m.id == "holdmyitemsnf";
    EXPECT_EQ(m.enabled, !off);
    EXPECT_EQ(m.default_enabled, !off);
    // Only betterclouds excludes a platform, and it excludes exactly one; every other entry must
    // have an empty list.
    EXPECT_EQ(m.exclude_platforms,
              m.id == "betterclouds" ? std::vector<std::string>{"macos-aarch64"} : std::vector<std::string>{});
    // Installed, compatible and conflict must stay unset in the shipped manifest.
    EXPECT_FALSE(m.installed);
    EXPECT_EQ(m.compatible, std::nullopt);
    EXPECT_EQ(m.conflict, std::nullopt);
  }
}

TEST_F(BuiltinManifest, DownloadsComeFromTheServerWebHost) {
  for (const ModEntry& m : manifest.mods) {
    SCOPED_TRACE(m.id);
    // Only '+' is percent-encoded. After each replacement the search resumes at the same index,
    // which now holds '%', so the loop moves past it and never re-encodes. For example,
    // "a+b+c.jar" becomes "a%2Bb%2Bc.jar".
    std::string escaped = m.file_name;
    for (std::size_t at = escaped.find('+'); at != std::string::npos; at = escaped.find('+', at)) {
      escaped.replace(at, 1, "%2B");
    }
    EXPECT_EQ(m.download_url, fmt::format("https://{}/launcher/files/mods/{}", deployment::server_web_host, escaped));
    // sha256 is optional and is dereferenced below, so its absence must stop this entry's checks.
    ASSERT_TRUE(m.sha256);
    EXPECT_EQ(m.sha256->size(), 64U);
    // A hash must be 64 lowercase hex digits; uppercase letters would fail here.
    EXPECT_EQ(m.sha256->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_GT(m.file_size, 0U);
  }
  // A fixed example that checks the escaping loop against a literal URL.
  EXPECT_EQ(
      mod("sodium").download_url,
      fmt::format("https://{}/launcher/files/mods/sodium-neoforge-0.8.12%2Bmc1.21.1.jar", deployment::server_web_host));
}

// The published values expected for one entry, compared field by field in the next test.
struct Telling {
  std::string id;
  std::string display_name;
  std::string version;
  std::string file_name;
  std::vector<std::string> dependencies;
  std::string license;
};

// The rows cover an empty dependency list, one dependency and two dependencies, versions and file
// names that contain '+', and licenses given as an identifier or as free text.
TEST_F(BuiltinManifest, TellingEntriesCarryTheirPublishedValues) {
  const std::vector<Telling> entries = {
      {"holdmyitemsnf", "HoldMyItems", "2.0", "holdmyitemsnf-1.21.1v2.1.jar", {}, "MIT"},
      {"betterclouds",
       "Better Clouds",
       "1.7.20-alpha+1.21.1-neoforge.rev.4c611d9",
       "better-clouds-1.7.20-alpha+1.21.1-neoforge.rev.4c611d9.jar",
       {"yet_another_config_lib_v3"},
       "MPL-2.0"},
      {"cullleaves", "CullLeaves", "4.1.1", "cullleaves-neoforge-4.1.1-1.21.1.jar", {"midnightlib"}, "MIT License"},
      {"sodium", "Sodium", "0.8.12+mc1.21.1", "sodium-neoforge-0.8.12+mc1.21.1.jar", {}, "Polyform-Shield-1.0.0"},
      {"create", "Create", "6.0.10", "create-1.21.1-6.0.10.jar", {"flywheel", "ponder"}, "Read attached LICENSE.md"},
      {"plasmovoice", "Plasmo Voice", "2.1.13", "plasmovoice-neoforge-1.21.1-2.1.13.jar", {}, "LGPL-3.0"},
  };
  for (const Telling& t : entries) {
    SCOPED_TRACE(t.id);
    // mod() throws if the id is absent, which fails the test under this trace.
    const ModEntry& m = mod(t.id);
    EXPECT_EQ(m.display_name, t.display_name);
    EXPECT_EQ(m.version, t.version);
    EXPECT_EQ(m.file_name, t.file_name);
    EXPECT_EQ(m.dependencies, t.dependencies);
    EXPECT_EQ(m.license, t.license);
  }
}

// The text gives only the keys an entry needs, laid out like the installed record.
TEST(BuiltinManifestText, EntriesGiveOnlyTheKeysTheyNeed) {
  // Reads the raw text rather than the parsed manifest, because key presence is lost once defaults
  // are filled in.
  const std::string_view text = builtin_manifest_text();
  // The text must end with a newline after the closing brace.
  ASSERT_TRUE(text.ends_with("}\n"));
  EXPECT_TRUE(text.starts_with("{\n  \"schemaVersion\": 1,\n"));
  auto tree = json::parse_value(text);
  ASSERT_TRUE(tree) << tree.error().text();
  // The thirteen keys every entry has. Optional keys appear only where their value differs from
  // what the reader assumes when they are absent: toggleable false, defaultEnabled true,
  // excludePlatforms empty. Installed, compatible and conflict never appear.
  const std::set<std::string> always = {"id",           "displayName", "version",  "fileName", "downloadUrl",
                                        "sha256",       "fileSize",    "required", "enabled",  "side",
                                        "dependencies", "source",      "license"};
  for (const auto& entry : (*tree)["mods"]) {
    const std::string id = entry["id"].get<std::string>();
    SCOPED_TRACE(id);
    std::set<std::string> expected = always;
    if (kToggleable.contains(id)) expected.insert("toggleable");
    if (id == "holdmyitemsnf") expected.insert("defaultEnabled");
    if (id == "betterclouds") expected.insert("excludePlatforms");
    std::set<std::string> keys;
    for (const auto& [key, value] : entry.items()) keys.insert(key);
    EXPECT_EQ(keys, expected);
    // Where the key is present it must be literally true, so the text never spells out the default
    // false.
    if (entry.contains("toggleable")) {
      EXPECT_EQ(entry["toggleable"], true);
    }
  }
}

// The test requires two successive loads to compare equal field by field.
TEST(BuiltinManifestText, EachCallReadsAnEqualManifest) {
  auto first = local_manifest();
  auto second = local_manifest();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
}

}  // namespace
}  // namespace kyv::manifests
