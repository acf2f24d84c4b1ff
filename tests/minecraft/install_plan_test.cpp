// Which files an installation fetches and unpacks, decided before anything is downloaded.
#include <gtest/gtest.h>

#include <set>

#include "fixtures.hpp"
#include "minecraft/asset_install.hpp"
#include "minecraft/library_install.hpp"
#include "minecraft/native_install.hpp"
#include "platform/os.hpp"

namespace kyv::minecraft {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kOs = platform::kRulesOsName;
const fs::path kLibraries = "/game/libraries";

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

json artifact(std::string_view path, std::uint64_t size = 10) {
  json a = {
      {"url", "https://libraries.minecraft.net/" + std::string(path)}, {"sha1", std::string(40, 'a')}, {"size", size}};
  if (!path.empty()) a["path"] = path;
  return a;
}

TEST(LibraryPlan, PublishedVersionForThisMachine) {
  const auto version = parse_minecraft_version(test::read_fixture("1.21.1.json"));
  ASSERT_TRUE(version);
  const auto jobs = plan_library_downloads(*version, kLibraries);
  ASSERT_TRUE(jobs) << jobs.error().message;
  // 97 libraries: 17 for macOS and 24 for Windows are left out.
  EXPECT_EQ(jobs->size(), 56u);
  EXPECT_EQ(total_size(*jobs), 61944833u);
  std::set<fs::path> destinations;
  for (const auto& job : *jobs) {
    SCOPED_TRACE(job.destination.string());
    EXPECT_EQ(job.destination.string().find("macos"), std::string::npos);
    EXPECT_EQ(job.destination.string().find("windows"), std::string::npos);
    EXPECT_EQ(job.destination.string().find("objc"), std::string::npos);
    EXPECT_TRUE(job.url.starts_with("https://libraries.minecraft.net/"));
    EXPECT_EQ(job.sha1.size(), 40u);
    EXPECT_TRUE(destinations.insert(job.destination).second);
  }
  EXPECT_EQ(jobs->front(),
            (DownloadJob{"https://libraries.minecraft.net/com/github/oshi/oshi-core/6.4.10/oshi-core-6.4.10.jar",
                         "b1d8ab82d11d92fd639b56d639f8f46f739dd5fa", 979212,
                         kLibraries / "com/github/oshi/oshi-core/6.4.10/oshi-core-6.4.10.jar"}));
  if (kOs == "linux") {
    EXPECT_TRUE(destinations.contains(kLibraries / "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar"));
  }
  // The published 1.21.1 ships its native libraries as plain jars: nothing to unpack.
  EXPECT_TRUE(plan_native_extractions(*version, kLibraries).empty());
}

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
  EXPECT_EQ(total_size(*jobs), 17u);

  const auto jars = plan_native_extractions(version, kLibraries);
  ASSERT_EQ(jars.size(), 1u);
  EXPECT_EQ(jars[0].jar, kLibraries / "n/natives-64.jar");
  EXPECT_EQ(jars[0].exclude, (std::vector<std::string>{"META-INF/", "docs/"}));
}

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

TEST(NativeArch, SubstitutesEveryPlaceholder) {
  const std::string arch(platform::kNativesArch);
  EXPECT_EQ(substitute_native_arch("natives-osx-${arch}"), "natives-osx-" + arch);
  EXPECT_EQ(substitute_native_arch("${arch}-${arch}"), arch + "-" + arch);
  EXPECT_EQ(substitute_native_arch("natives-linux"), "natives-linux");
  EXPECT_EQ(substitute_native_arch("${arc}h"), "${arc}h");
  EXPECT_EQ(substitute_native_arch(""), "");
}

AssetIndex index_of(std::initializer_list<std::pair<const std::string, AssetObject>> objects) {
  return AssetIndex{std::map<std::string, AssetObject>(objects)};
}

const std::string kHashA = "ab" + std::string(38, '1');
const std::string kHashB = "cd" + std::string(38, '2');

TEST(AssetPlan, AddressesAndStoredFilesByHash) {
  const auto index = index_of({{"a.png", {kHashA, 5}}, {"b.ogg", {kHashB, 7}}, {"copy-of-a.png", {kHashA, 5}}});
  for (const std::string_view base :
       {"https://resources.download.minecraft.net", "https://resources.download.minecraft.net/",
        "https://resources.download.minecraft.net///"}) {
    SCOPED_TRACE(base);
    const auto jobs = plan_asset_downloads(index, base, "/game/assets/objects");
    ASSERT_TRUE(jobs) << jobs.error().message;
    // Two names share one hash: one download, counted once.
    ASSERT_EQ(jobs->size(), 2u);
    EXPECT_EQ(total_size(*jobs), 12u);
    EXPECT_EQ((*jobs)[0], (DownloadJob{"https://resources.download.minecraft.net/ab/" + kHashA, kHashA, 5,
                                       "/game/assets/objects/ab/" + kHashA}));
    EXPECT_EQ((*jobs)[1].url, "https://resources.download.minecraft.net/cd/" + kHashB);
  }
}

TEST(AssetPlan, RefusesHashesThatAreNoDigest) {
  for (const std::string& hash : {std::string("../../../../etc/passwd"), std::string(39, 'a'), std::string(41, 'a'),
                                  std::string(38, 'a') + "/x", std::string(), std::string(38, 'a') + "g0"}) {
    SCOPED_TRACE(hash);
    const auto jobs = plan_asset_downloads(index_of({{"ok.png", {kHashA, 1}}, {"bad", {hash, 1}}}),
                                           "https://resources.download.minecraft.net", "/game/assets/objects");
    ASSERT_FALSE(jobs);
    EXPECT_EQ(jobs.error().code, "INVALID_ASSET_HASH");
    EXPECT_EQ(jobs.error().detail, hash);
  }
}

}  // namespace
}  // namespace kyv::minecraft
