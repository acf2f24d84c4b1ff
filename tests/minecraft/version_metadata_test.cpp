/*
 * Checks that parse_minecraft_version, parse_asset_index and parse_version_manifest read published
 * game metadata into typed records, and that they refuse malformed text with an exact description.
 * Fixture files from read_fixture cover the real documents. Small inline JSON texts, many built by
 * version_with, pin down each acceptance and refusal rule. Each parse returns a result that is
 * tested for success; its error carries a description, a line and a text() used in failure output.
 * Arguments stay raw JSON values, while libraries, rules, downloads and logging become structs
 * compared field by field.
 */
#include "minecraft/version_metadata.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <set>

#include "fixtures.hpp"

namespace kyv::minecraft {
namespace {

using test::read_fixture;

TEST(VersionMetadata, ReadsThePublishedVersionFile) {
  const auto version = parse_minecraft_version(read_fixture("1.21.1.json"));
  // The error's text() is streamed only when the assertion fails, so a refused fixture shows why
  // it was refused.
  ASSERT_TRUE(version) << version.error().text();
  EXPECT_EQ(version->id, "1.21.1");
  EXPECT_EQ(version->main_class, "net.minecraft.client.main.Main");
  EXPECT_EQ(version->assets, "17");
  EXPECT_EQ(version->asset_index.id, "17");
  EXPECT_EQ(version->asset_index.sha1, "2100b2fb8cc1174fa166994104c3be6a75213553");
  EXPECT_EQ(version->asset_index.size, 448470u);
  EXPECT_EQ(version->libraries.size(), 97u);
  ASSERT_TRUE(version->java_version);
  EXPECT_EQ(version->java_version->major_version, 21u);
  ASSERT_TRUE(version->logging);
  EXPECT_EQ(version->logging->client.argument, "-Dlog4j.configurationFile=${path}");
  EXPECT_EQ(version->logging->client.file.id, "client-1.12.xml");
  // The file carries an arguments object, and minecraftArguments, a separate optional field, reads
  // as absent.
  EXPECT_FALSE(version->minecraft_arguments);

  // The pointer must be non-null before its size and sha1 are read.
  const auto* client = client_download_artifact(*version);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->size, 26836906u);
  EXPECT_EQ(client->sha1, "30c73b1c5da787909b2f73340419fdf13b9def88");
  EXPECT_EQ(version->downloads.size(), 4u);  // client, client_mappings, server, server_mappings

  // Arguments are kept as parsed: plain texts and rule objects alike.
  ASSERT_TRUE(version->arguments);
  const auto& jvm = version->arguments->jvm;
  ASSERT_FALSE(jvm.empty());
  // The first jvm entry is a rule object kept as JSON, whose value member is an array of one
  // string.
  EXPECT_EQ(jvm.front()["value"], nlohmann::json::array({"-XstartOnFirstThread"}));
  // The last jvm entry is a plain JSON string, so entries of both shapes share one list.
  EXPECT_EQ(jvm.back(), "${classpath}");
  EXPECT_TRUE(version->arguments->game.front().is_string());

  // Library order follows the file; the first library is limited by a single allow rule naming one
  // os.
  const auto& bridge = version->libraries.front();
  EXPECT_EQ(bridge.name, "ca.weblite:java-objc-bridge:1.1");
  ASSERT_EQ(bridge.rules.size(), 1u);
  EXPECT_EQ(bridge.rules[0].action, "allow");
  ASSERT_TRUE(bridge.rules[0].os);
  EXPECT_EQ(bridge.rules[0].os->name, "osx");
  // The os rule names only an os, and its arch stays empty rather than taking a default.
  EXPECT_FALSE(bridge.rules[0].os->arch);
  ASSERT_TRUE(bridge.downloads && bridge.downloads->artifact);
  EXPECT_EQ(bridge.downloads->artifact->path, "ca/weblite/java-objc-bridge/1.1/java-objc-bridge-1.1.jar");
}

// A second published fixture must parse as it stands; the id and the asset index digest confirm
// which file was read.
TEST(VersionMetadata, ReadsThePublishersOwnBytes) {
  const auto version = parse_minecraft_version(read_fixture("1.21.json"));
  ASSERT_TRUE(version) << version.error().text();
  EXPECT_EQ(version->id, "1.21");
  EXPECT_EQ(version->asset_index.sha1, "483db51cbd4335190b40f225213b7b03a1075a80");
}

TEST(AssetIndexRecord, ReadsThePublishedIndex) {
  const auto index = parse_asset_index(read_fixture("asset-index-17.json"));
  ASSERT_TRUE(index) << index.error().text();
  // objects is keyed by asset name, so several names may share one content hash.
  EXPECT_EQ(index->objects.size(), 3898u);
  std::set<std::string> hashes;
  std::uint64_t distinct_bytes = 0;
  for (const auto& [name, object] : index->objects) {
    // insert().second is true only the first time a hash appears, so each distinct content adds
    // its size once; 3898 names reduce to 3875 hashes.
    if (hashes.insert(object.hash).second) distinct_bytes += object.size;
  }
  EXPECT_EQ(hashes.size(), 3875u);
  EXPECT_GT(distinct_bytes, 0u);
}

TEST(VersionManifestRecord, EveryEntryMustBeComplete) {
  // The v1 manifest lists no digests: one incomplete entry refuses the whole manifest.
  const auto v1 = parse_version_manifest(read_fixture("version_manifest.json"));
  ASSERT_FALSE(v1);
  // The description holds only the message; the position is reported separately in line, which
  // must be past zero.
  EXPECT_EQ(v1.error().description, "missing field `sha1`");
  EXPECT_GT(v1.error().line, 0u);

  // Entries with only id, url and sha1 are enough: the second entry has no type and is still
  // accepted.
  const auto v2 = parse_version_manifest(
      R"({"latest":{},"versions":[{"id":"1.21.1","type":"release","url":"https://piston-meta.mojang.com/a.json","sha1":"ab"},)"
      R"({"id":"1.21","url":"u","sha1":"cd"}]})");
  ASSERT_TRUE(v2) << v2.error().text();
  ASSERT_EQ(v2->versions.size(), 2u);
  // VersionReference is compared on its three values: id, url and sha1.
  EXPECT_EQ(v2->versions[0], (VersionReference{"1.21.1", "https://piston-meta.mojang.com/a.json", "ab"}));
}

// The smallest artifact object the reader accepts: url, sha1 and size.
constexpr std::string_view kArtifact = R"({"url":"u","sha1":"s","size":1})";

// Builds the smallest accepted version document, with kArtifact as assetIndex and an empty
// downloads object, then splices extra after downloads, so extra must be empty or start with a
// comma; doubled braces are literal braces in fmt's format string.
std::string version_with(std::string_view extra) {
  return fmt::format(R"({{"id":"1","mainClass":"M","assets":"17","assetIndex":{},"downloads":{{}}{}}})", kArtifact,
                     extra);
}

TEST(VersionMetadata, RefusesWithTheReadersMessage) {
  // Each case must fail with exactly this description; name labels the case through SCOPED_TRACE.
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  } cases[] = {
      {"null libraries", version_with(R"(,"libraries":null)"), "invalid type: null, expected a sequence"},
      {"repeated id", R"({"id":"1","id":"2"})", "duplicate field `id`"},
      {"no mainClass nor downloads", R"({"id":"1","assets":"a","assetIndex":{"url":"u","sha1":"s","size":1}})",
       "missing field `mainClass`"},
      {"capital M is another key",
       R"({"id":"1","MainClass":"M","assets":"a","assetIndex":{"url":"u","sha1":"s","size":1},"downloads":{}})",
       "missing field `mainClass`"},
      {"size as digits",
       version_with(R"(,"libraries":[{"name":"l","downloads":{"artifact":{"url":"u","sha1":"s","size":"1024"}}}])"),
       "invalid type: string \"1024\", expected u64"},
      {"negative size",
       version_with(R"(,"logging":{"client":{"argument":"a","file":{"url":"u","sha1":"s","size":-1}}})"),
       "invalid value: integer `-1`, expected u64"},
      {"fractional size",
       version_with(R"(,"logging":{"client":{"argument":"a","file":{"url":"u","sha1":"s","size":1024.0}}})"),
       "invalid type: floating point `1024.0`, expected u64"},
      {"java major too large", version_with(R"(,"javaVersion":{"majorVersion":4294967296})"),
       "invalid value: integer `4294967296`, expected u32"},
      {"feature as text",
       version_with(R"(,"libraries":[{"name":"l","rules":[{"action":"allow","features":{"x":"true"}}]}])"),
       "invalid type: string \"true\", expected a boolean"},
      {"rule without action", version_with(R"(,"libraries":[{"name":"l","rules":[{"os":{"name":"osx"}}]}])"),
       "missing field `action`"},
      {"null classifiers", version_with(R"(,"libraries":[{"name":"l","downloads":{"classifiers":null}}])"),
       "invalid type: null, expected a map"},
      {"null natives", version_with(R"(,"libraries":[{"name":"l","natives":null}])"),
       "invalid type: null, expected a map"},
      {"incomplete download entry",
       R"({"id":"1","mainClass":"M","assets":"a","assetIndex":{"url":"u","sha1":"s","size":1},"downloads":{"server":{"url":"u"}}})",
       "missing field `sha1`"},
      {"array of four", R"(["1","M","17",{"url":"u","sha1":"s","size":1}])",
       "invalid length 4, expected struct MinecraftVersion with 10 elements"},
      {"artifact array of six",
       version_with(R"(,"logging":{"client":{"argument":"a","file":["u","s",1,null,null,null]}})"),
       "trailing characters"},
      {"os rule array of one", version_with(R"(,"libraries":[{"name":"l","rules":[{"action":"allow","os":["osx"]}]}])"),
       "invalid length 1, expected struct OsRule with 3 elements"},
      {"text after the object", version_with("") + " x", "trailing characters"},
      {"nothing", " \n\t", "EOF while parsing a value"},
      {"a number", "7", "invalid type: integer `7`, expected struct MinecraftVersion"},
  };
  // Duplicate keys are refused here, unlike repeated asset names further on. Keys match with their
  // letter case, so MainClass is skipped as unknown and mainClass is reported missing. Sizes must
  // be JSON unsigned integers, and 4294967296, one past the largest 32-bit value, overflows
  // majorVersion. Array forms match by position: four values lack the required downloads, and a
  // sixth artifact value is one too many.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = parse_minecraft_version(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().description, c.message);
  }
}

TEST(VersionMetadata, AcceptsAbsentNullAndShortForms) {
  // Null optional fields read as absent ones; unknown keys are skipped whatever they hold.
  const auto nulls = parse_minecraft_version(version_with(
      R"(,"arguments":null,"minecraftArguments":null,"javaVersion":null,"logging":null,"x":{"y":[1,{"z":null}]})"));
  // A null in each optional field is taken like an absent key, and the unknown key x is skipped
  // with all its nested content.
  ASSERT_TRUE(nulls) << nulls.error().text();
  EXPECT_TRUE(nulls->libraries.empty());
  EXPECT_FALSE(nulls->arguments || nulls->minecraft_arguments || nulls->java_version || nulls->logging);

  // The first five values as an array are enough.
  const auto short_form = parse_minecraft_version(R"(["1","M","17",["u","s",1],{"client":["u","s",2]}])");
  ASSERT_TRUE(short_form) << short_form.error().text();
  // In array form, assetIndex ["u","s",1] fills url, sha1 and size, and leaves the artifact's two
  // optional members empty.
  EXPECT_EQ(short_form->asset_index, (DownloadArtifact{"u", "s", 1, std::nullopt, std::nullopt}));
  // downloads in short form maps client to an artifact array; at() would throw if the key were
  // missing.
  EXPECT_EQ(short_form->downloads.at("client").size, 2u);
  EXPECT_TRUE(short_form->libraries.empty());
  EXPECT_FALSE(short_form->logging);

  // Three libraries: one with no downloads, one with null downloads, and one whose rules give os
  // as null, as an object with a name only, and as a three-value array with two nulls.
  const auto libraries = parse_minecraft_version(
      version_with(R"(,"libraries":[{"name":"a"},{"name":"b","downloads":null},)"
                   R"({"name":"c","rules":[{"action":"allow","os":null},{"action":"disallow","os":{"name":"osx"}},)"
                   R"({"action":"allow","os":["osx",null,null]}]}])"));
  ASSERT_TRUE(libraries) << libraries.error().text();
  ASSERT_EQ(libraries->libraries.size(), 3u);
  EXPECT_FALSE(libraries->libraries[0].downloads);
  EXPECT_FALSE(libraries->libraries[1].downloads);
  const auto& rules = libraries->libraries[2].rules;
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_FALSE(rules[0].os);
  EXPECT_TRUE(rules[0].features.empty());
  // An os object holding only name leaves its other two members empty.
  EXPECT_EQ(rules[1].os, (OsRule{"osx", std::nullopt, std::nullopt}));
  // The array form ["osx",null,null] reads to the same OsRule as the object form.
  EXPECT_EQ(rules[2].os, rules[1].os);
}

// Unlike the keys of a version object, a repeated asset name is not refused: the later entry
// replaces the earlier one, leaving two names, with a.png holding hash 33 and size 3.
TEST(AssetIndexRecord, RepeatedNameKeepsTheLastEntry) {
  const auto index = parse_asset_index(
      R"({"objects":{"a.png":{"hash":"11","size":1},"b.png":{"hash":"22","size":2},"a.png":{"hash":"33","size":3}}})");
  ASSERT_TRUE(index) << index.error().text();
  ASSERT_EQ(index->objects.size(), 2u);
  EXPECT_EQ(index->objects.at("a.png"), (AssetObject{"33", 3}));
}

TEST(VersionMetadata, DeepArgumentsAreCapped) {
  // Two hundred opening and two hundred closing brackets inside the game array nest past the
  // reader's depth cap, and the whole document is refused.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  const auto read = parse_minecraft_version(version_with(R"(,"arguments":{"game":[)" + deep + "]}"));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().description, "recursion limit exceeded");
}

}  // namespace
}  // namespace kyv::minecraft
