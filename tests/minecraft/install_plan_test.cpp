// Which files an installation fetches and unpacks, decided before anything is downloaded.
#include <gtest/gtest.h>

#include <ostream>
#include <set>

#include "fixtures.hpp"
#include "minecraft/asset_install.hpp"
#include "minecraft/library_install.hpp"
#include "minecraft/native_install.hpp"
#include "platform/os.hpp"

namespace kyv::minecraft {

// Failures show the job, not its bytes.
void PrintTo(const DownloadJob& job, std::ostream* out) {
  *out << job.url << ' ' << job.sha1 << ' ' << (job.size ? std::to_string(*job.size) : "-") << ' ' << job.destination;
}

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The OS name that rules and natives maps are matched against on this machine. Entries keyed by it
// are selected wherever the test runs, and "windows" serves as the foreign name.
constexpr std::string_view kOs = platform::kRulesOsName;
// Destinations are compared as paths joined onto this root. These tests never create the folder.
const fs::path kLibraries = "/game/libraries";

// Wraps a libraries array in a minimal version record. A parse failure is reported through EXPECT,
// and a default-constructed version is returned so that the caller's own assertions fail rather
// than the test crashing. Because parsing is checked here, errors seen by callers come from
// planning.
MinecraftVersion version_with_libraries(const json& libraries) {
  json version = {{"id", "1.21.1"},
                  {"mainClass", "M"},
                  {"assets", "17"},
                  {"assetIndex", {{"url", "u"}, {"sha1", "s"}, {"size", 1}}},
                  {"downloads", json::object()},
                  {"libraries", libraries}};
  auto parsed = parse_minecraft_version(version.dump());
  EXPECT_TRUE(parsed) << parsed.error().text();
  return parsed.value_or(MinecraftVersion{});
}

// The URL is the library host plus the path, and the sha1 is 40 'a's. An empty path drops the
// "path" key entirely, which is how the tests build artifacts without a path. For example,
// artifact("a/a.jar") gives size 10 and path "a/a.jar".
json artifact(std::string_view path, std::uint64_t size = 10) {
  json a = {
      {"url", "https://libraries.minecraft.net/" + std::string(path)}, {"sha1", std::string(40, 'a')}, {"size", size}};
  if (!path.empty()) a["path"] = path;
  return a;
}

// Plans the publisher's real 1.21.1 metadata for this machine, then checks every job: no other-OS
// destination, the library host, a 40-character digest and a unique destination.
TEST(LibraryPlan, PublishedVersionForThisMachine) {
  const auto version = parse_minecraft_version(test::read_fixture("1.21.1.json"));
  ASSERT_TRUE(version);
  const auto jobs = plan_library_downloads(*version, kLibraries);
  ASSERT_TRUE(jobs) << jobs.error().message;
  // 97 libraries: 17 for macOS and 24 for Windows are left out.
  EXPECT_EQ(jobs->size(), 56u);
  // total_size adds up the size of every job in the plan.
  EXPECT_EQ(total_size(*jobs), 61944833u);
  std::set<fs::path> destinations;
  for (const auto& job : *jobs) {
    SCOPED_TRACE(job.destination.string());
    EXPECT_EQ(job.destination.string().find("macos"), std::string::npos);
    EXPECT_EQ(job.destination.string().find("windows"), std::string::npos);
    EXPECT_EQ(job.destination.string().find("objc"), std::string::npos);
    EXPECT_TRUE(job.url.starts_with("https://libraries.minecraft.net/"));
    EXPECT_EQ(job.sha1.size(), 40u);
    // set::insert returns false for a destination already seen, so any duplicate job fails here.
    EXPECT_TRUE(destinations.insert(job.destination).second);
  }
  // Checked field by field: URL, digest, size, and a destination formed by joining the artifact
  // path onto kLibraries.
  EXPECT_EQ(jobs->front(),
            (DownloadJob{"https://libraries.minecraft.net/com/github/oshi/oshi-core/6.4.10/oshi-core-6.4.10.jar",
                         "b1d8ab82d11d92fd639b56d639f8f46f739dd5fa", 979212,
                         kLibraries / "com/github/oshi/oshi-core/6.4.10/oshi-core-6.4.10.jar"}));
  // Only on Linux is the natives-linux jar a selected library, so this check is skipped elsewhere.
  if (kOs == "linux") {
    EXPECT_TRUE(destinations.contains(kLibraries / "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar"));
  }
  // The published 1.21.1 ships its native libraries as plain jars: nothing to unpack.
  EXPECT_TRUE(plan_native_extractions(*version, kLibraries).empty());
}

// Covers five natives cases. The first library gives its artifact (10 bytes) plus the classifier
// its natives entry names after ${arch} substitution; the test expects that to be natives-64 (7
// bytes). A classifier name absent from the map, natives without downloads, and natives only for
// another OS give nothing and raise no error. The rules entry allows only windows, so the last
// library is dropped, artifact included.
TEST(LibraryPlan, ClassifierLookups) {
  const json classifiers = {{"natives-64", artifact("n/natives-64.jar", 7)},
                            {"natives-nopath", artifact("", 3)},
                            {"natives-other", artifact("n/other.jar", 5)}};
  const auto version = version_with_libraries(json::array({
      {{"name", "jar and native"},
       {"downloads", {{"artifact", artifact("a/a.jar")}, {"classifiers", classifiers}}},
       {"natives", {{kOs, "natives-${arch}"}, {"windows", "natives-other"}}},
       {"extract", {{"exclude", {"META-INF/", "docs/"}}}}},
      {{"name", "classifier not listed"},
       {"downloads", {{"classifiers", classifiers}}},
       {"natives", {{kOs, "natives-missing"}}}},
      {{"name", "natives without downloads"}, {"natives", {{kOs, "natives-${arch}"}}}},
      {{"name", "other OS only"},
       {"downloads", {{"classifiers", classifiers}}},
       {"natives", {{"windows", "natives-other"}}}},
      {{"name", "refused by rules"},
       {"downloads", {{"artifact", artifact("r/r.jar")}, {"classifiers", classifiers}}},
       {"rules", {{{"action", "allow"}, {"os", {{"name", "windows"}}}}}},
       {"natives", {{kOs, "natives-${arch}"}}}},
  }));
  const auto jobs = plan_library_downloads(version, kLibraries);
  ASSERT_TRUE(jobs) << jobs.error().message;
  ASSERT_EQ(jobs->size(), 2u);
  EXPECT_EQ((*jobs)[0].destination, kLibraries / "a/a.jar");
  EXPECT_EQ((*jobs)[1].destination, kLibraries / "n/natives-64.jar");
  // 10 bytes from a/a.jar plus 7 from natives-64.jar make 17.
  EXPECT_EQ(total_size(*jobs), 17u);

  // Only the first library yields a jar to unpack: its selected classifier jar, with the
  // extract.exclude list copied in order.
  const auto jars = plan_native_extractions(version, kLibraries);
  ASSERT_EQ(jars.size(), 1u);
  EXPECT_EQ(jars[0].jar, kLibraries / "n/natives-64.jar");
  EXPECT_EQ(jars[0].exclude, (std::vector<std::string>{"META-INF/", "docs/"}));
}

// Each case must fail the whole plan. In the first case a valid library comes before the broken
// one, so a bad entry is not simply skipped. The detail is the library name for a missing path,
// and the raw path text for traversal or absolute paths.
TEST(LibraryPlan, RefusesBeforeAnythingIsFetched) {
  struct Case {
    const char* name;
    json libraries;
    std::string code;
    std::optional<std::string> detail;
  } cases[] = {
      {"artifact without path",
       json::array({{{"name", "ok"}, {"downloads", {{"artifact", artifact("a.jar")}}}},
                    {{"name", "g:broken:1"}, {"downloads", {{"artifact", artifact("")}}}}}),
       "MISSING_LIBRARY_PATH", "g:broken:1"},
      {"native without path",
       json::array({{{"name", "g:native:1"},
                     {"downloads", {{"classifiers", {{"natives-x", artifact("")}}}}},
                     {"natives", {{kOs, "natives-x"}}}}}),
       "MISSING_NATIVE_PATH", "g:native:1"},
      {"path climbing out", json::array({{{"name", "l"}, {"downloads", {{"artifact", artifact("a/../../x.jar")}}}}}),
       "PATH_TRAVERSAL", "a/../../x.jar"},
      {"absolute path", json::array({{{"name", "l"}, {"downloads", {{"artifact", artifact("/etc/x.jar")}}}}}),
       "UNSAFE_PATH", "/etc/x.jar"},
      {"native path climbing out",
       json::array({{{"name", "l"},
                     {"downloads", {{"classifiers", {{"n", artifact("../n.jar")}}}}},
                     {"natives", {{kOs, "n"}}}}}),
       "PATH_TRAVERSAL", "../n.jar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto jobs = plan_library_downloads(version_with_libraries(c.libraries), kLibraries);
    ASSERT_FALSE(jobs);
    EXPECT_EQ(jobs.error().code, c.code);
    EXPECT_EQ(jobs.error().detail, c.detail);
  }
}

// Four libraries collapse to two jobs. "g/a.jar" appears three times, once spelled "g//./a.jar",
// which normalises to the same destination. A jar's native classifier also points at its own
// artifact path. Each file is counted once: 10 + 4 = 14.
TEST(LibraryPlan, OneJobPerDestination) {
  const auto version = version_with_libraries(json::array({
      {{"name", "first"}, {"downloads", {{"artifact", artifact("g/a.jar", 10)}}}},
      {{"name", "same path"}, {"downloads", {{"artifact", artifact("g/a.jar", 10)}}}},
      {{"name", "same file, other spelling"}, {"downloads", {{"artifact", artifact("g//./a.jar", 10)}}}},
      {{"name", "jar used as its own native"},
       {"downloads", {{"artifact", artifact("g/b.jar", 4)}, {"classifiers", {{"n", artifact("g/b.jar", 4)}}}}},
       {"natives", {{kOs, "n"}}}},
  }));
  const auto jobs = plan_library_downloads(version, kLibraries);
  ASSERT_TRUE(jobs) << jobs.error().message;
  ASSERT_EQ(jobs->size(), 2u);
  EXPECT_EQ((*jobs)[0].destination, kLibraries / "g/a.jar");
  EXPECT_EQ((*jobs)[1].destination, kLibraries / "g/b.jar");
  EXPECT_EQ(total_size(*jobs), 14u);
}

// Every "${arch}" occurrence is replaced. Text without the exact placeholder, such as "${arc}h",
// and the empty string come back unchanged.
TEST(NativeArch, SubstitutesEveryPlaceholder) {
  const std::string arch(platform::kNativesArch);
  EXPECT_EQ(substitute_native_arch("natives-osx-${arch}"), "natives-osx-" + arch);
  EXPECT_EQ(substitute_native_arch("${arch}-${arch}"), arch + "-" + arch);
  EXPECT_EQ(substitute_native_arch("natives-linux"), "natives-linux");
  EXPECT_EQ(substitute_native_arch("${arc}h"), "${arc}h");
  EXPECT_EQ(substitute_native_arch(""), "");
}

// The map's range constructor orders names, and a name repeated in the list keeps its first
// object.
AssetIndex index_of(std::initializer_list<std::pair<const std::string, AssetObject>> objects) {
  return AssetIndex{std::map<std::string, AssetObject>(objects)};
}

// Two well-formed lowercase hex digests with different two-character prefixes, so their objects go
// to different folders.
const std::string kHashA = "ab" + std::string(38, '1');
const std::string kHashB = "cd" + std::string(38, '2');
const fs::path kObjects = "/game/assets/objects";
constexpr std::string_view kResources = "https://resources.download.minecraft.net";

// Turns every planned file into a job against the given base URL and kObjects, so plans can be
// compared as plain vectors.
std::vector<DownloadJob> jobs_of(const AssetFiles& files, std::string_view base = kResources) {
  std::vector<DownloadJob> jobs;
  for (std::size_t i = 0; i < files.size(); ++i) jobs.push_back(files.job(i, base, kObjects));
  return jobs;
}

// Three names share two hashes. The base URL is tried with no trailing slash, one, and three; each
// must give exactly one slash before the two-character folder.
TEST(AssetPlan, AddressesAndStoredFilesByHash) {
  const auto index = index_of({{"a.png", {kHashA, 5}}, {"b.ogg", {kHashB, 7}}, {"copy-of-a.png", {kHashA, 5}}});
  for (const std::string_view base :
       {"https://resources.download.minecraft.net", "https://resources.download.minecraft.net/",
        "https://resources.download.minecraft.net///"}) {
    SCOPED_TRACE(base);
    const auto files = plan_asset_downloads(index);
    ASSERT_TRUE(files) << files.error().message;
    const auto jobs = jobs_of(*files, base);
    // Two names share one hash: one download, counted once.
    ASSERT_EQ(jobs.size(), 2u);
    // 5 + 7 = 12; copy-of-a.png adds nothing because it shares a.png's hash.
    EXPECT_EQ(files->total_size(), 12u);
    EXPECT_EQ(jobs[0], (DownloadJob{"https://resources.download.minecraft.net/ab/" + kHashA, kHashA, 5,
                                    "/game/assets/objects/ab/" + kHashA}));
    EXPECT_EQ(jobs[1].url, "https://resources.download.minecraft.net/cd/" + kHashB);
  }
}

// Each hash is refused: a path, 39 and 41 characters, 40 characters containing a slash, empty, and
// 40 characters ending in the non-hex 'g'. The valid entry next to it shows that one bad hash
// fails the whole plan. The detail carries the bad hash verbatim.
TEST(AssetPlan, RefusesHashesThatAreNoDigest) {
  for (const std::string& hash : {std::string("../../../../etc/passwd"), std::string(39, 'a'), std::string(41, 'a'),
                                  std::string(38, 'a') + "/x", std::string(), std::string(38, 'a') + "g0"}) {
    SCOPED_TRACE(hash);
    const auto files = plan_asset_downloads(index_of({{"ok.png", {kHashA, 1}}, {"bad", {hash, 1}}}));
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error().code, "INVALID_ASSET_HASH");
    EXPECT_EQ(files.error().detail, hash);
  }
}

// The index's text as the publisher writes it (names in order, compact), with each name's object.
std::string index_text(const std::vector<std::pair<std::string, json>>& objects) {
  // Built by hand because a json object sorts its keys and cannot hold a repeated name. Hand-built
  // text keeps both order and repeats.
  std::string text = R"({"objects":{)";
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (i != 0) text += ',';
    // json(name).dump() quotes and escapes the name as JSON text.
    text += json(objects[i].first).dump() + ':' + objects[i].second.dump();
  }
  return text + "}}";
}

json object(std::string_view hash, std::uint64_t size) { return {{"hash", hash}, {"size", size}}; }

// The objects read straight from the text are the ones the whole index gives, with the same
// errors: names in order are listed as they come, anything else goes through the index.
TEST(AssetPlan, ReadFromTheTextAsFromTheIndex) {
  // Upper- and mixed-case spellings of kHashA's digits, which the cases expect to be treated as
  // separate files.
  const std::string hash_c = "0f" + std::string(38, '3');
  const std::string upper_a = "AB" + std::string(38, '1');
  const std::string mixed_a = "aB" + std::string(38, '1');
  // The publisher's index, and the same objects with the names reversed and a name given twice
  // (its first entry replaced by its last).
  const std::string published = test::read_fixture("asset-index-17.json");
  const auto real = parse_asset_index(published);
  ASSERT_TRUE(real) << real.error().text();
  std::vector<std::pair<std::string, json>> reversed;
  // The index's first name goes first with a placeholder object and appears again at the end of
  // the reversed loop with its real object. Only last-wins handling reproduces the published plan.
  reversed.emplace_back(real->objects.begin()->first, object(kHashA, 1));
  // Walking the parsed map backwards gives descending names, unlike the publisher's order.
  for (auto it = real->objects.rbegin(); it != real->objects.rend(); ++it) {
    reversed.emplace_back(it->first, object(it->second.hash, it->second.size));
  }
  const std::string published_reversed = index_text(reversed);

  const struct {
    std::string_view what;
    std::string text;
  } cases[] = {
      {"the publisher's index", published},
      {"its names reversed, the first given twice", published_reversed},
      {"shared hashes of different sizes, in order",
       index_text({{"a", object(kHashA, 5)}, {"b", object(kHashB, 7)}, {"c", object(kHashA, 9)}})},
      {"shared hashes of different sizes, out of order",
       index_text({{"c", object(kHashA, 9)}, {"b", object(kHashB, 7)}, {"a", object(kHashA, 5)}})},
      {"a name given twice keeps its last object",
       index_text({{"a", object(kHashA, 5)}, {"b", object(kHashB, 7)}, {"a", object(hash_c, 3)}})},
      {"a later bad hash replaced by a good one",
       index_text({{"a", object(kHashA, 5)}, {"b", object("../x", 7)}, {"b", object(kHashB, 7)}})},
      {"hashes in other letter cases are files of their own", index_text({{"a", object(kHashA, 5)},
                                                                          {"b", object(upper_a, 5)},
                                                                          {"c", object(mixed_a, 5)},
                                                                          {"d", object(upper_a, 5)}})},
      {"two bad hashes, in order", index_text({{"a", object("x", 1)}, {"b", object("y", 1)}})},
      {"two bad hashes, out of order", index_text({{"b", object("y", 1)}, {"a", object("x", 1)}})},
      {"a bad hash before an object the reader refuses",
       R"({"objects":{"a":{"hash":"x","size":1},"b":{"hash":")" + kHashB + R"("}}})"},
      {"no objects", R"({"objects":{}})"},
      {"the record as an array", R"([{"a":{"hash":")" + kHashA + R"(","size":1}}])"},
      {"objects not a map", R"({"objects":[]})"},
      {"objects given twice", R"({"objects":{},"objects":{}})"},
      {"an object without its size", R"({"objects":{"a":{"hash":")" + kHashA + R"("}}})"},
      {"a size that is no number", R"({"objects":{"a":{"hash":")" + kHashA + R"(","size":"1"}}})"},
      {"a hash that is no text", R"({"objects":{"a":{"hash":1,"size":1}}})"},
      {"no objects field", R"({"other":{}})"},
      {"trailing characters", R"({"objects":{}} x)"},
      {"cut short", R"({"objects":{"a":{"hash":")"},
      {"empty", ""},
  };
  // For every text, read_asset_files must agree with parse_asset_index followed by
  // plan_asset_downloads. Both must succeed or fail together; failures must match in code, message
  // and detail, and successes in jobs, order and total.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = read_asset_files(c.text);
    auto index = parse_asset_index(c.text);
    const auto planned =
        index ? plan_asset_downloads(*index) : Result<AssetFiles>(fail(LauncherError::from(index.error())));
    // If read succeeded here, planned must have failed, so the message prints whichever side has
    // the error.
    ASSERT_EQ(read.has_value(), planned.has_value()) << (read ? planned.error().text() : read.error().text());
    if (!read) {
      EXPECT_EQ(read.error().code, planned.error().code);
      EXPECT_EQ(read.error().message, planned.error().message);
      EXPECT_EQ(read.error().detail, planned.error().detail);
      continue;
    }
    EXPECT_EQ(jobs_of(*read), jobs_of(*planned));
    EXPECT_EQ(read->total_size(), planned->total_size());
  }
}

// Each URL and destination is built from the digest's first two characters. A hashes set as large
// as the file count shows that no digest repeats.
TEST(AssetPlan, PublishedIndexGivesOneFilePerHash) {
  const auto files = read_asset_files(test::read_fixture("asset-index-17.json"));
  ASSERT_TRUE(files) << files.error().text();
  ASSERT_EQ(files->size(), 3875u);
  std::set<std::string> hashes;
  for (std::size_t i = 0; i < files->size(); ++i) {
    const auto job = files->job(i, kResources, kObjects);
    EXPECT_EQ(job.url, std::string(kResources) + "/" + job.sha1.substr(0, 2) + "/" + job.sha1);
    EXPECT_EQ(job.destination, kObjects / job.sha1.substr(0, 2) / job.sha1);
    hashes.insert(job.sha1);
  }
  EXPECT_EQ(hashes.size(), files->size());
}

}  // namespace
}  // namespace kyv::minecraft
