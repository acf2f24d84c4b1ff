/*
 * Tests reading and writing the modpack manifest JSON. It covers parse_modpack_manifest on
 * hand-built texts, the exact messages it gives for malformed input, and round trips through
 * serialize_manifest_pretty, serialize_mod_list_pretty and serialize_mod_entry. Texts start from a
 * fixed header built by manifest_text. entry_with edits one member of a minimal entry,
 * manifest_with_entry wraps an entry in a mods array, and read_error reduces a parse to "(read)"
 * or its error description. full_entry sets every field to an unusual non-default value, and
 * sample_manifest pairs it with a bare entry, so the round trips see both extremes.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "json/json.hpp"
#include "manifest_header.hpp"
#include "manifests/manifest.hpp"

namespace kyv::manifests {
namespace {

// Has none of the optional keys, so the first test can see every default the reader fills in.
constexpr std::string_view kMinimalEntry =
    R"({"id":"jei","displayName":"JEI","version":"19.1","fileName":"jei.jar","fileSize":10,)"
    R"("required":true,"enabled":true,"side":"client","source":"pack","license":"MIT"})";

// Kept as its own constant so tests can replace the whole server object by text.
constexpr std::string_view kServer = R"({"name":"KYV TALMA","address":"play.example:25555"})";

// A manifest text with the header keys and `mods_and_more` after them (",..." or "").
std::string manifest_text(std::string_view mods_and_more) {
  // Doubled braces are literal braces for fmt. The two {} take kServer and the caller's tail, so
  // an empty tail closes the object right after server.
  return fmt::format(
      R"({{"schemaVersion":1,"packId":"kyvtalma","packName":"KYV TALMA","packVersion":"1.7.1",)"
      R"("minecraftVersion":"1.21.1","loader":"neoforge","loaderVersion":"21.1.238","javaMajorVersion":21,)"
      R"("server":{}{}}})",
      kServer, mods_and_more);
}

// The text with its first `from` replaced by `to`.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  // The substring must occur. Otherwise find returns npos and replace throws std::out_of_range.
  return text.replace(text.find(from), from.size(), to);
}

// The minimal entry with one member replaced, added (when `key` is absent) or removed (empty value).
std::string entry_with(std::string_view key, std::string_view value) {
  // ordered_json keeps the members in text order, so dump reproduces the minimal entry's layout.
  auto tree = nlohmann::ordered_json::parse(kMinimalEntry);
  // An empty value means removal; erasing an absent key leaves the entry unchanged.
  if (value.empty()) {
    tree.erase(std::string(key));
    return tree.dump();
  }
  std::string text = tree.dump();
  const std::string member = fmt::format("\"{}\":{}", key, value);
  // The replacement is done on the text, not the tree, so the new value stays exactly as given
  // even when its type is wrong. For example, ("fileSize", "1.5") turns "fileSize":10 into
  // "fileSize":1.5.
  if (tree.contains(std::string(key))) {
    return replaced(text, fmt::format("\"{}\":{}", key, tree[std::string(key)].dump()), member);
  }
  // size() - 1 is the index of the closing brace, so the new member lands last in the entry.
  return text.insert(text.size() - 1, "," + member);
}

std::string manifest_with_entry(std::string_view entry) { return manifest_text(fmt::format(R"(,"mods":[{}])", entry)); }

std::string read_error(std::string_view text) {
  auto manifest = parse_modpack_manifest(text);
  // Success becomes "(read)", so an expected error compared against an accepted text fails with a
  // readable value.
  if (manifest) return "(read)";
  return manifest.error().description;
}

// Every field is non-default: display text with a quote, a tab and non-ASCII letters, the largest
// u64 size, a 0x1f control character in conflict, and every optional set. Serialization must
// escape and keep each one.
ModEntry full_entry() {
  ModEntry e;
  e.id = "sodium";
  e.display_name = "Sodium \"fast\"\tрендер";
  e.version = "0.8.12+mc1.21.1";
  e.file_name = "sodium-neoforge-0.8.12+mc1.21.1.jar";
  e.download_url = "https://kyv-talma.example/launcher/files/mods/sodium-neoforge-0.8.12%2Bmc1.21.1.jar";
  e.sha256 = std::string(64, 'a');
  e.file_size = 18446744073709551615ULL;
  e.required = true;
  e.toggleable = true;
  e.enabled = false;
  e.default_enabled = false;
  e.exclude_platforms = {"macos-aarch64", "macos"};
  e.side = ModSide::client;
  e.dependencies = {"iris"};
  e.source = "KYV TALMA owner-provided modpack";
  e.license = "Polyform-Shield-1.0.0";
  e.installed = true;
  e.compatible = false;
  e.conflict = "duplicate id \x1f";
  return e;
}

ModpackManifest sample_manifest() {
  ModpackManifest m = manifest_header();
  // The largest u32, to check that the top of the range survives a round trip.
  m.java_major_version = 4294967295U;
  m.change_log = {"Адрес сервера сменился — порт 25565", "line\nbreak \\ slash /"};
  ModEntry bare;  // every optional none, every list empty
  bare.id = "create";
  bare.display_name = "Create";
  bare.version = "6.0.10";
  bare.file_name = "create.jar";
  bare.side = ModSide::server;
  bare.source = "s";
  bare.license = "l";
  m.mods = {full_entry(), bare};
  return m;
}

TEST(ManifestRead, AbsentListsAndDefaultedFieldsTakeTheirDefaults) {
  auto manifest = parse_modpack_manifest(manifest_text(""));
  ASSERT_TRUE(manifest) << manifest.error().text();
  EXPECT_TRUE(manifest->change_log.empty());
  EXPECT_TRUE(manifest->mods.empty());
  EXPECT_EQ(manifest->server, (ServerDefinition{"KYV TALMA", "play.example:25555"}));
  EXPECT_EQ(manifest->java_major_version, 21U);

  auto with_entry = parse_modpack_manifest(manifest_with_entry(kMinimalEntry));
  ASSERT_TRUE(with_entry) << with_entry.error().text();
  ASSERT_EQ(with_entry->mods.size(), 1U);
  const ModEntry& e = with_entry->mods[0];
  EXPECT_EQ(e.id, "jei");
  EXPECT_EQ(e.file_size, 10U);
  EXPECT_EQ(e.side, ModSide::client);
  EXPECT_EQ(e.download_url, std::nullopt);
  EXPECT_EQ(e.sha256, std::nullopt);
  EXPECT_EQ(e.compatible, std::nullopt);
  EXPECT_EQ(e.conflict, std::nullopt);
  EXPECT_FALSE(e.toggleable);
  EXPECT_TRUE(e.default_enabled);
  EXPECT_FALSE(e.installed);
  EXPECT_TRUE(e.exclude_platforms.empty());
  EXPECT_TRUE(e.dependencies.empty());
}

TEST(ManifestRead, OptionalsAcceptNullAndValues) {
  // insert(1, ...) places the three members right after the opening brace. downloadUrl is absent
  // from the minimal entry, so entry_with appends it as null.
  auto manifest = parse_modpack_manifest(manifest_with_entry(
      entry_with("downloadUrl", "null").insert(1, R"("compatible":true,"conflict":null,"sha256":null,)")));
  ASSERT_TRUE(manifest) << manifest.error().text();
  EXPECT_EQ(manifest->mods[0].download_url, std::nullopt);
  EXPECT_EQ(manifest->mods[0].sha256, std::nullopt);
  EXPECT_EQ(manifest->mods[0].compatible, true);
  EXPECT_EQ(manifest->mods[0].conflict, std::nullopt);
}

TEST(ManifestRead, UnknownKeysAreSkippedWhateverTheyHold) {
  // Unknown members may hold any nesting of arrays, objects and null.
  const std::string entry = entry_with("extra", R"({"deep":[1,{"x":null}],"more":[[]]})");
  auto manifest =
      parse_modpack_manifest(manifest_text(fmt::format(R"(,"notes":[{{"a":[1,2]}}],"mods":[{}],"Mods":5)", entry)));
  ASSERT_TRUE(manifest) << manifest.error().text();
  EXPECT_EQ(manifest->mods.size(), 1U);
}

struct ReadErrorCase {
  const char* name;
  std::string text;
  std::string error;
};

class ManifestReadErrors : public testing::TestWithParam<ReadErrorCase> {};

// Compares the whole description, so any change of wording fails the case.
TEST_P(ManifestReadErrors, NameTheFault) { EXPECT_EQ(read_error(GetParam().text), GetParam().error); }

// Explicit null is refused for toggleable and excludePlatforms, although absence gives their
// defaults. A duplicate key is reported before missing fields. Key and variant case matter. Arrays
// are also read positionally, with 11 elements for a manifest, 2 for a server and 19 for an entry,
// and anything shorter is refused with its length. Text after the value is refused.
INSTANTIATE_TEST_SUITE_P(
    Records, ManifestReadErrors,
    testing::Values(
        ReadErrorCase{"toggleable_null", manifest_with_entry(entry_with("toggleable", "null")),
                      "invalid type: null, expected a boolean"},
        ReadErrorCase{"exclude_platforms_null", manifest_with_entry(entry_with("excludePlatforms", "null")),
                      "invalid type: null, expected a sequence"},
        ReadErrorCase{"side_in_other_case", manifest_with_entry(entry_with("side", R"("Client")")),
                      "unknown variant `Client`, expected one of `client`, `server`, `both`"},
        ReadErrorCase{"side_not_text", manifest_with_entry(entry_with("side", "1")),
                      "invalid type: integer `1`, expected variant identifier"},
        ReadErrorCase{"side_absent", manifest_with_entry(entry_with("side", "")), "missing field `side`"},
        ReadErrorCase{"entry_without_id_and_license",
                      manifest_with_entry(R"({"displayName":"JEI","version":"1","fileName":"jei.jar","fileSize":1,)"
                                          R"("required":true,"enabled":true,"side":"client","source":"s"})"),
                      "missing field `id`"},
        ReadErrorCase{"file_size_fraction", manifest_with_entry(entry_with("fileSize", "1.5")),
                      "invalid type: floating point `1.5`, expected u64"},
        ReadErrorCase{"file_size_negative", manifest_with_entry(entry_with("fileSize", "-1")),
                      "invalid value: integer `-1`, expected u64"},
        ReadErrorCase{"schema_version_too_large",
                      replaced(manifest_text(""), "\"schemaVersion\":1", "\"schemaVersion\":4294967296"),
                      "invalid value: integer `4294967296`, expected u32"},
        ReadErrorCase{"compatible_as_text", manifest_with_entry(entry_with("compatible", R"("yes")")),
                      "invalid type: string \"yes\", expected a boolean"},
        ReadErrorCase{"duplicate_before_missing", manifest_with_entry(R"({"id":"a","id":"b"})"),
                      "duplicate field `id`"},
        ReadErrorCase{"key_case_matters", replaced(manifest_text(""), "\"schemaVersion\"", "\"SchemaVersion\""),
                      "missing field `schemaVersion`"},
        ReadErrorCase{"manifest_not_object", "5", "invalid type: integer `5`, expected struct ModpackManifest"},
        ReadErrorCase{"manifest_array_too_short", R"([1,"kyvtalma"])",
                      "invalid length 2, expected struct ModpackManifest with 11 elements"},
        ReadErrorCase{"server_not_object", replaced(manifest_text(""), kServer, "\"x\""),
                      "invalid type: string \"x\", expected struct ServerDefinition"},
        ReadErrorCase{"server_array_too_short", replaced(manifest_text(""), kServer, "[\"KYV\"]"),
                      "invalid length 1, expected struct ServerDefinition with 2 elements"},
        ReadErrorCase{"entry_not_object", manifest_text(R"(,"mods":[true])"),
                      "invalid type: boolean `true`, expected struct ModEntry"},
        ReadErrorCase{"entry_array_too_short", manifest_text(R"(,"mods":[["jei","JEI"]])"),
                      "invalid length 2, expected struct ModEntry with 19 elements"},
        ReadErrorCase{"trailing_text", manifest_text("") + " x", "trailing characters"}),
    [](const testing::TestParamInfo<ReadErrorCase>& info) { return std::string(info.param.name); });

TEST(ManifestRead, WhiteSpaceMayFollowAndErrorsBecomeInvalidJsonWithPosition) {
  EXPECT_TRUE(parse_modpack_manifest(manifest_text("") + " \t\r\n"));
  auto broken = parse_modpack_manifest("{\n  \"schemaVersion\": 1,\n  \"schemaVersion\": 1\n}");
  ASSERT_FALSE(broken);
  // The conversion gives code INVALID_JSON, with the description followed by the line and column
  // as detail.
  const LauncherError error = LauncherError::from(broken.error());
  EXPECT_EQ(error.code, "INVALID_JSON");
  EXPECT_EQ(error.detail, "duplicate field `schemaVersion` at line 3 column 17");
}

TEST(ManifestWrite, IndentedFormReadsBackEqual) {
  const ModpackManifest original = sample_manifest();
  const std::string text = serialize_manifest_pretty(original);
  auto back = parse_modpack_manifest(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, original);

  const std::string list = serialize_mod_list_pretty(original.mods);
  // The list form must read back as a plain array of entries.
  auto mods = json::read<std::vector<ModEntry>>(list);
  ASSERT_TRUE(mods) << mods.error().text();
  EXPECT_EQ(*mods, original.mods);
}

TEST(ManifestWrite, IndentedFormIsExact) {
  ModpackManifest m = sample_manifest();
  m.change_log = {"Ёж \"q\" \\ \b\f\n\r\t\x01 /"};
  // Dropping the full entry leaves only the bare one, which shows every optional as null, every
  // list as [], and all 19 keys in their order.
  m.mods.erase(m.mods.begin());
  EXPECT_EQ(serialize_manifest_pretty(m),
            "{\n"
            "  \"schemaVersion\": 1,\n"
            "  \"packId\": \"kyvtalma\",\n"
            "  \"packName\": \"KYV TALMA\",\n"
            "  \"packVersion\": \"1.7.1\",\n"
            "  \"minecraftVersion\": \"1.21.1\",\n"
            "  \"loader\": \"neoforge\",\n"
            "  \"loaderVersion\": \"21.1.238\",\n"
            "  \"javaMajorVersion\": 4294967295,\n"
            "  \"server\": {\n"
            "    \"name\": \"KYV TALMA\",\n"
            "    \"address\": \"play.example:25555\"\n"
            "  },\n"
            "  \"changeLog\": [\n"
            "    \"Ёж \\\"q\\\" \\\\ \\b\\f\\n\\r\\t\\u0001 /\"\n"
            "  ],\n"
            "  \"mods\": [\n"
            "    {\n"
            "      \"id\": \"create\",\n"
            "      \"displayName\": \"Create\",\n"
            "      \"version\": \"6.0.10\",\n"
            "      \"fileName\": \"create.jar\",\n"
            "      \"downloadUrl\": null,\n"
            "      \"sha256\": null,\n"
            "      \"fileSize\": 0,\n"
            "      \"required\": false,\n"
            "      \"toggleable\": false,\n"
            "      \"enabled\": false,\n"
            "      \"defaultEnabled\": true,\n"
            "      \"excludePlatforms\": [],\n"
            "      \"side\": \"server\",\n"
            "      \"dependencies\": [],\n"
            "      \"source\": \"s\",\n"
            "      \"license\": \"l\",\n"
            "      \"installed\": false,\n"
            "      \"compatible\": null,\n"
            "      \"conflict\": null\n"
            "    }\n"
            "  ]\n"
            "}");

  m.mods.clear();
  m.change_log.clear();
  const std::string empty = serialize_manifest_pretty(m);
  // Empty arrays are written as [] on one line rather than split across lines.
  EXPECT_NE(empty.find("\"changeLog\": [],\n  \"mods\": []\n}"), std::string::npos) << empty;
  EXPECT_EQ(serialize_mod_list_pretty({}), "[]");
}

// The page tells the player's own jars by the origin the compact form adds after the 19 keys.
TEST(ManifestWrite, CompactEntryHasAllNineteenKeysInOrderThenItsOrigin) {
  EXPECT_EQ(json::dump_compact(serialize_mod_entry(full_entry())),
            R"({"id":"sodium","displayName":"Sodium \"fast\"\tрендер","version":"0.8.12+mc1.21.1",)"
            R"("fileName":"sodium-neoforge-0.8.12+mc1.21.1.jar",)"
            R"("downloadUrl":"https://kyv-talma.example/launcher/files/mods/sodium-neoforge-0.8.12%2Bmc1.21.1.jar",)"
            R"("sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
            R"("fileSize":18446744073709551615,"required":true,"toggleable":true,"enabled":false,)"
            R"("defaultEnabled":false,"excludePlatforms":["macos-aarch64","macos"],"side":"client",)"
            R"("dependencies":["iris"],"source":"KYV TALMA owner-provided modpack",)"
            R"("license":"Polyform-Shield-1.0.0","installed":true,"compatible":false,"conflict":"duplicate id \u001f",)"
            R"("origin":"pack"})");

  // The bare entry still gets every key, with null for its unset optionals.
  ModEntry bare = sample_manifest().mods[1];
  ModEntry own = full_entry();
  own.origin = ModOrigin::player;
  const auto list = serialize_mod_list({bare, full_entry(), own});
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), 3U);
  std::vector<std::string> keys;
  for (const auto& [key, value] : list[0].items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{
                "id",       "displayName", "version",   "fileName",       "downloadUrl",      "sha256", "fileSize",
                "required", "toggleable",  "enabled",   "defaultEnabled", "excludePlatforms", "side",   "dependencies",
                "source",   "license",     "installed", "compatible",     "conflict",         "origin"}));
  EXPECT_TRUE(list[0]["downloadUrl"].is_null());
  EXPECT_TRUE(list[0]["compatible"].is_null());
  EXPECT_TRUE(list[0]["conflict"].is_null());
  EXPECT_EQ(list[0]["origin"], "pack");
  // Without a player origin, list elements equal the single-entry form.
  EXPECT_EQ(list[1], serialize_mod_entry(full_entry()));
  EXPECT_EQ(list[2]["origin"], "player");
  EXPECT_EQ(list[2], serialize_mod_entry(own));
}

// A row's origin is the mod list's to set: a manifest (the server's, or the installed record read
// back) that gives an entry an "origin" of any kind reads as it would without it, so no pack mod
// passes for the player's own whatever its text says; and the file forms never write one.
TEST(ManifestRead, NoTextGivesAnEntryItsOrigin) {
  // Strings, a number, null and an object all count as origin texts, and each one is ignored.
  for (const std::string origin : {R"("player")", R"("pack")", "1", "null", R"({"origin":"player"})"}) {
    SCOPED_TRACE(origin);
    const std::string entry = entry_with("origin", origin);
    auto manifest = parse_modpack_manifest(
        manifest_with_entry(replaced(entry, R"("source":"pack")", R"("source":"Пользовательский файл")")));
    ASSERT_TRUE(manifest) << manifest.error().text();
    ASSERT_EQ(manifest->mods.size(), 1U);
    EXPECT_EQ(manifest->mods[0].origin, ModOrigin::pack);
    EXPECT_EQ(serialize_mod_entry(manifest->mods[0])["origin"], "pack");
  }

  ModpackManifest m = sample_manifest();
  const std::string record = serialize_manifest_pretty(m);
  const std::string backup = serialize_mod_list_pretty(m.mods);
  // Marking every entry as the player's changes neither file form, since neither writes an origin.
  for (auto& e : m.mods) e.origin = ModOrigin::player;
  EXPECT_EQ(serialize_manifest_pretty(m), record);
  EXPECT_EQ(serialize_mod_list_pretty(m.mods), backup);
  EXPECT_EQ(record.find("origin"), std::string::npos);
}

}  // namespace
}  // namespace kyv::manifests
