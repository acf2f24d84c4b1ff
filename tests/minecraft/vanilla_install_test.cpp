/*
 * Runs whole installations of a game version through FakePublisher, which answers version lists,
 * metadata, libraries and asset objects and records each request, then inspects the temporary game
 * folder. Reports is the operation context: it records each sub-stage with its announced byte
 * total and sums the bytes credited through progress. Its hooks let a test react to a stage or to
 * progress, which is how a cancel is raised mid-download. published_shape rebuilds the real 1.21.1
 * metadata over small content. RecordedInstall leaves a folder and the digest record an earlier
 * launcher would save, so later tests can see which files a fresh launcher fetches again.
 */
#include "minecraft/vanilla_install.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "arrival_gate.hpp"
#include "downloads/digest_cache.hpp"
#include "downloads/verified_record.hpp"
#include "fixtures.hpp"
#include "minecraft/installed_files.hpp"
#include "minecraft/version_manifest_fetch.hpp"
#include "platform/file_identity.hpp"
#include "platform/os.hpp"
#include "publisher_fake.hpp"
#include "temp_dir.hpp"
#include "zip_writer.hpp"

namespace kyv::minecraft {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::content_for;
using test::FakePublisher;
using test::sha1_hex;
using namespace std::chrono_literals;

// One reported sub-stage: its label and the byte total announced for it. Defaulted equality lets a
// whole expected sequence be compared at once.
struct Stage {
  std::string label;
  std::uint64_t total;
  friend bool operator==(const Stage&, const Stage&) = default;
};

// What one installation reported: its sub-stages and the bytes credited.
struct Reports final : models::OperationContext {
  // Guards stages and stage_thread; set_sub_stage and labels both take it.
  std::mutex mutex;
  std::vector<Stage> stages;
  // Atomic so progress credited by several downloads at once sums without the mutex.
  std::atomic<std::uint64_t> bytes{0};
  // Thread of the latest sub-stage report; the first test expects the caller's own thread.
  std::thread::id stage_thread;
  // Called too, when set: a test reacting to a sub-stage or to progress.
  std::function<void(std::string_view label, std::uint64_t total)> stage_hook;
  models::ProgressCallback progress_hook;

  // Target for a game folder; parallel sets how many downloads may run at once and is eight unless
  // a test says otherwise.
  static InstallTarget options(const fs::path& game, std::uint32_t parallel = 8) { return {game, parallel}; }

  void set_stage(std::string_view, std::uint64_t, bool) override {}
  // The hook runs before the lock is taken, so a hook may call labels(), which locks the same
  // mutex, without deadlocking.
  void set_sub_stage(std::string_view label, std::uint64_t total) override {
    if (stage_hook) stage_hook(label, total);
    const std::lock_guard lock(mutex);
    stages.push_back({std::string(label), total});
    stage_thread = std::this_thread::get_id();
  }
  void set_total_bytes(std::uint64_t) override {}
  // Each call hands out a callback that adds the delta to bytes, then forwards it to
  // progress_hook. The callback holds this, so the Reports must outlive the operation.
  models::ProgressCallback progress() override {
    return [this](std::uint64_t delta, std::string_view label) {
      bytes += delta;
      if (progress_hook) progress_hook(delta, label);
    };
  }
  // The player's cancel, as the operation answers it.
  models::CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  bool cancelled() const override { return cancel->load(); }
  void log_info(std::string_view) override {}
  void log_warn(std::string_view) override {}
  void log_error(std::string_view) override {}
  // Copies the labels under the lock, so they can be read while an operation is still running.
  std::vector<std::string> labels() {
    const std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& s : stages) out.push_back(s.label);
    return out;
  }
};

std::uint64_t size_of(const json& artifact) { return artifact.at("size").get<std::uint64_t>(); }

// Each test gets a fresh publisher, a temporary directory with game beneath it, and its own
// Reports.
class VanillaInstall : public ::testing::Test {
 protected:
  FakePublisher publisher;
  kyv::test::TempDir dir;
  fs::path game = dir / "game";
  Reports reports;
};

// The published 1.21.1 metadata with every file it names replaced by small content of our own.
json published_shape(FakePublisher& publisher, std::uint64_t& library_total) {
  json version = json::parse(test::read_fixture("1.21.1.json"));
  library_total = 0;
  for (auto& library : version["libraries"]) {
    auto& artifact = library["downloads"]["artifact"];
    const std::string bytes = content_for(library["name"].get<std::string>(), 32 + artifact["path"].size());
    // A library belongs to this machine when it has no rules, or when the os name of its first
    // rule is this OS; later rules are not looked at.
    const bool chosen =
        !library.contains("rules") || library["rules"][0]["os"]["name"] == std::string(platform::kRulesOsName);
    // Only the libraries for this machine are served: asking for another one fails the test.
    if (chosen) {
      // publisher.file serves the bytes at the published URL, and its answer overwrites the
      // artifact's digest fields to match them.
      artifact.update(publisher.file(artifact["url"], bytes));
      library_total += bytes.size();
    } else {
      // Libraries for other systems get a digest and size that fit their content, but they are
      // never served, so any request for one fails.
      artifact["sha1"] = sha1_hex(bytes);
      artifact["size"] = bytes.size();
    }
  }
  auto& client = version["downloads"]["client"];
  client.update(publisher.file(client["url"], content_for("client", 4096)));
  auto& log = version["logging"]["client"]["file"];
  log.update(publisher.file(log["url"], "<Configuration status=\"WARN\"/>"));

  // The first 40 objects of the real index, with content of their own.
  const json real_index = json::parse(test::read_fixture("asset-index-17.json"));
  // Up to 40 names in the index's iteration order, each given content 50 bytes long plus its
  // position, so the sizes run from 50 to 89.
  std::map<std::string, std::string> objects;
  for (const auto& [name, object] : real_index["objects"].items()) {
    if (objects.size() == 40) break;
    objects[name] = content_for(name, 50 + objects.size());
  }
  // The copy shares a hash with an existing object, so it adds neither a download, a file nor
  // bytes to the totals below.
  objects["copy/of/first"] = objects.begin()->second;  // two names, one hash
  version["assetIndex"] = publisher.asset_index(objects);
  return version;
}

TEST_F(VanillaInstall, PublishedShapeInstallsForThisMachineAndASecondRunFetchesNothing) {
  std::uint64_t library_total = 0;
  const json version = published_shape(publisher, library_total);
  publisher.publish_version(version);
  const std::uint64_t client_size = size_of(version["downloads"]["client"]);
  std::uint64_t asset_total = 0;
  // One size per distinct object: 40 × 50 + (0 + 1 + … + 39) = 2,000 + 780 = 2,780.
  for (std::size_t i = 0; i < 40; ++i) asset_total += 50 + i;

  const auto installed = publisher.install(reports.options(game), reports);
  ASSERT_TRUE(installed) << installed.error().code << " " << installed.error().detail.value_or("");
  EXPECT_EQ(installed->id, "1.21.1");
  EXPECT_EQ(installed->libraries.size(), 97u);

  // Sub-stages come in a fixed order. Each download stage announces exactly what it will credit:
  // the client, the chosen libraries only, and the distinct objects only.
  EXPECT_EQ(reports.stages, (std::vector<Stage>{{"подготовка каталогов", 0},
                                                {"получение списка версий", 0},
                                                {"загрузка метаданных", 0},
                                                {"загрузка клиента", client_size},
                                                {"загрузка библиотек", library_total},
                                                {"загрузка игровых ресурсов", asset_total},
                                                {"распаковка системных библиотек", 0}}));
  // Sub-stages are reported on the caller's thread even though downloads run in parallel.
  EXPECT_EQ(reports.stage_thread, std::this_thread::get_id());
  // Each byte is credited once, so the sum equals the three announced totals.
  EXPECT_EQ(reports.bytes, client_size + library_total + asset_total);

  for (const auto folder : kGameFolders) EXPECT_TRUE(fs::is_directory(game / folder)) << folder;
  EXPECT_TRUE(fs::exists(game / "versions/1.21.1/1.21.1.json"));
  EXPECT_EQ(fs::file_size(game / "versions/1.21.1/1.21.1.jar"), client_size);
  EXPECT_TRUE(fs::exists(game / "assets/log_configs/client-1.12.xml"));
  EXPECT_TRUE(fs::exists(game / "assets/indexes/17.json"));
  std::size_t jars = 0;
  for (const auto& entry : fs::recursive_directory_iterator(game / "libraries")) {
    if (!entry.is_regular_file()) continue;
    ++jars;
    const auto name = entry.path().filename().string();
    EXPECT_EQ(name.find("macos"), std::string::npos) << name;
    EXPECT_EQ(name.find("windows"), std::string::npos) << name;
  }
  EXPECT_EQ(jars, 56u);
  std::size_t objects = 0;
  for (const auto& entry : fs::recursive_directory_iterator(game / "assets/objects"))
    objects += entry.is_regular_file();
  // Forty files: the copy with the shared hash adds none.
  EXPECT_EQ(objects, 40u);

  // Again, over the complete tree: only the manifest is asked for; natives are laid out afresh.
  kyv::test::write_file(game / "natives/stale.so", "old");
  publisher.fake.clear_requests();
  Reports again;
  const auto second = publisher.install(again.options(game), again);
  ASSERT_TRUE(second) << second.error().code;
  EXPECT_EQ(*second, *installed);
  EXPECT_EQ(publisher.requested_paths(), std::vector<std::string>{std::string(FakePublisher::kManifestPath)});
  EXPECT_FALSE(fs::exists(game / "natives/stale.so"));
  EXPECT_TRUE(fs::is_directory(game / "natives"));
  // All seven sub-stages are reported even when nothing is downloaded.
  EXPECT_EQ(again.stages.size(), 7u);
}

// The files an installation put down, checked against its stored metadata without the network:
// a check of files on request must see what the installation would put back.
TEST_F(VanillaInstall, TheInstalledFilesAreCheckedAgainstTheStoredMetadata) {
  // An empty folder is not reported as installed.
  EXPECT_FALSE(check_installed_game(game, publisher.config, nullptr, 4).installed);
  std::uint64_t library_total = 0;
  const json version = published_shape(publisher, library_total);
  publisher.publish_version(version);
  ASSERT_TRUE(publisher.install(reports.options(game), reports));
  auto checked = check_installed_game(game, publisher.config, nullptr, 4);
  EXPECT_TRUE(checked.installed);
  EXPECT_EQ(checked.bad, std::vector<std::string>{});

  // Four kinds of damage follow: a missing jar, a cut native jar, an object with its first byte
  // changed, and an emptied client. The expected list puts the client first, the libraries next
  // and the object last.
  const std::string lwjgl = "libraries/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar";
  const std::string natives = "libraries/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar";
  fs::path object;
  // Keeps the last regular file the walk meets, whichever it is, as a path relative to game, the
  // form the check reports.
  for (const auto& entry : fs::recursive_directory_iterator(game / "assets/objects")) {
    if (entry.is_regular_file()) object = entry.path().lexically_relative(game);
  }
  fs::remove(game / lwjgl);
  kyv::test::write_file(game / natives, "cut");
  // Same length with only the first byte changed, so only a digest comparison can notice it.
  kyv::test::write_file(game / object, "x" + kyv::test::read_file(game / object).substr(1));
  kyv::test::write_file(game / "versions/1.21.1/1.21.1.jar", "");
  checked = check_installed_game(game, publisher.config, nullptr, 4);
  EXPECT_EQ(checked.bad, (std::vector<std::string>{"versions/1.21.1/1.21.1.jar", lwjgl, natives, object.string()}));

  // The installation puts back exactly these.
  publisher.fake.clear_requests();
  ASSERT_TRUE(publisher.install(reports.options(game), reports));
  // Five requests: the version list and the four damaged files; nothing intact is fetched again.
  EXPECT_EQ(publisher.requested_paths().size(), 5u) << "the version list and the four files";
  EXPECT_EQ(check_installed_game(game, publisher.config, nullptr, 4).bad, std::vector<std::string>{});

  // An index that cannot be read lists no object: it is itself what is damaged.
  kyv::test::write_file(game / "assets/indexes/17.json", "{");
  EXPECT_EQ(check_installed_game(game, publisher.config, nullptr, 4).bad,
            std::vector<std::string>{"assets/indexes/17.json"});
  // Unreadable version metadata is likewise reported alone, since none of the files it names can
  // be checked without it.
  kyv::test::write_file(game / "versions/1.21.1/1.21.1.json", "not json");
  EXPECT_EQ(check_installed_game(game, publisher.config, nullptr, 4).bad,
            std::vector<std::string>{"versions/1.21.1/1.21.1.json"});
}

TEST_F(VanillaInstall, ObjectsBaseWithTrailingSlashesGivesTheSameAddresses) {
  publisher.config.endpoints.mojang_resources_base = std::string(FakePublisher::kResources) + "///";
  const json version = publisher.basic_version();
  publisher.publish_version(version);
  ASSERT_TRUE(publisher.install(reports.options(game), reports));
  std::size_t asset_requests = 0;
  for (const auto& r : publisher.fake.requests()) {
    // Only requests to the objects host are counted.
    if (r.host != "resources.download.minecraft.net") continue;
    ++asset_requests;
    EXPECT_EQ(r.path.find("//"), std::string::npos) << r.path;
    // A slash, two hash characters, a slash and the 40-character hash: 1 + 2 + 1 + 40 = 44. The
    // trailing slashes of the base leave no doubled slash behind.
    EXPECT_EQ(r.path.size(), 1 + 2 + 1 + 40u) << r.path;
  }
  EXPECT_EQ(asset_requests, 3u);
}

TEST_F(VanillaInstall, SharedHashIsFetchedOnceAndCountedOnce) {
  json version = publisher.basic_version();
  const std::string shared = content_for("shared", 500);
  version["assetIndex"] = publisher.asset_index({{"one.png", shared}, {"two.png", shared}, {"three.png", "x"}});
  publisher.publish_version(version);
  ASSERT_TRUE(publisher.install(reports.options(game), reports));
  const auto hash = sha1_hex(shared);
  // Objects are addressed /<first two hash characters>/<hash>; two names share this one, and it is
  // requested once.
  EXPECT_EQ(publisher.fake.count("/" + hash.substr(0, 2) + "/" + hash), 1u);
  // Sub-stage 5 is the assets one. Its total is 500 + 1 = 501: the shared content counted once
  // plus the one-byte "x".
  EXPECT_EQ(reports.stages.at(5), (Stage{"загрузка игровых ресурсов", 501}));
}

TEST_F(VanillaInstall, VersionListedTwiceUsesTheFirstEntry) {
  const json version = publisher.basic_version();
  const std::string good = publisher.publish_version(version);
  // The listed digest must match the served metadata for the install to pass, so only the first
  // 1.21.1 entry has a usable one.
  const std::string sha1 = sha1_hex(version.dump(2));
  publisher.publish_manifest(
      {{"versions",
        json::array({{{"id", "1.21"}, {"url", "https://piston-meta.mojang.com/other.json"}, {"sha1", "00"}},
                     {{"id", "1.21.1"}, {"url", "https://piston-meta.mojang.com" + good}, {"sha1", sha1}},
                     {{"id", "1.21.1"}, {"url", "https://piston-meta.mojang.com/second.json"}, {"sha1", "00"}}})}});
  ASSERT_TRUE(publisher.install(reports.options(game), reports));
  // The first matching entry wins, and the second entry's URL is never requested.
  EXPECT_EQ(publisher.fake.count("/second.json"), 0u);
}

TEST_F(VanillaInstall, ManifestAndMetadataRefusals) {
  // metadata_stored tells whether the metadata file is written before the refusal. A version
  // missing from the list stops before anything is stored, while the others are refused after
  // storing it. No case ever writes the client jar. Another Java major version is refused with the
  // number as the detail.
  struct Case {
    const char* name;
    std::function<void(json&)> change;  // applied to the basic version before publishing
    std::string listed_id;
    std::string code;
    std::optional<std::string> detail;
    bool metadata_stored;
  } cases[] = {
      {"version not listed", [](json&) {}, "1.21", "MINECRAFT_VERSION_NOT_FOUND", std::nullopt, false},
      {"metadata of another version", [](json& v) { v["id"] = "1.21"; }, "1.21.1", "MINECRAFT_METADATA_MISMATCH",
       std::nullopt, true},
      {"blank main class", [](json& v) { v["mainClass"] = " \t "; }, "1.21.1", "MINECRAFT_MAIN_CLASS_MISSING",
       std::nullopt, true},
      {"another Java", [](json& v) { v["javaVersion"]["majorVersion"] = 17; }, "1.21.1", "JAVA_METADATA_MISMATCH", "17",
       true},
      {"no client", [](json& v) { v["downloads"].erase("client"); }, "1.21.1", "MISSING_CLIENT_DOWNLOAD", std::nullopt,
       true},
      {"unreadable metadata", [](json& v) { v["libraries"] = "none"; }, "1.21.1", "INVALID_JSON",
       "invalid type: string \"none\", expected a sequence at line 20 column 21", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kyv::test::TempDir folder;
    FakePublisher fresh;
    json version = fresh.basic_version();
    c.change(version);
    // The version list names the metadata under listed_id, so a list lacking 1.21.1 can be staged.
    fresh.publish_version(version, c.listed_id);
    const auto installed = fresh.install(reports.options(folder.path()), reports);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().code, c.code);
    EXPECT_EQ(installed.error().detail, c.detail);
    EXPECT_EQ(fs::exists(folder.path() / "versions/1.21.1/1.21.1.json"), c.metadata_stored);
    EXPECT_FALSE(fs::exists(folder.path() / "versions/1.21.1/1.21.1.jar"));
  }
}

TEST_F(VanillaInstall, WithoutJavaVersionTheMetadataPasses) {
  json version = publisher.basic_version();
  version.erase("javaVersion");
  publisher.publish_version(version);
  EXPECT_TRUE(publisher.install(reports.options(game), reports));
}

TEST_F(VanillaInstall, LoggingConfiguration) {
  // Without an id the file is stored as log4j2.xml.
  json version = publisher.basic_version();
  version["logging"]["client"]["file"].erase("id");
  publisher.publish_version(version);
  ASSERT_TRUE(publisher.install(reports.options(game), reports));
  EXPECT_EQ(kyv::test::read_file(game / "assets/log_configs/log4j2.xml"), "<Configuration/>");

  // Without logging nothing is fetched for it.
  kyv::test::TempDir other;
  FakePublisher quiet;
  json plain = quiet.basic_version();
  plain.erase("logging");
  quiet.publish_version(plain);
  ASSERT_TRUE(quiet.install(reports.options(other.path()), reports));
  EXPECT_FALSE(fs::exists(other.path() / "assets/log_configs"));
  for (const auto& path : quiet.requested_paths()) EXPECT_EQ(path.find("client-1.12.xml"), std::string::npos);

  // An id that would leave its folder is refused before anything is written there.
  kyv::test::TempDir third;
  FakePublisher hostile;
  json climbing = hostile.basic_version();
  // An id climbing out of the log config folder.
  climbing["logging"]["client"]["file"]["id"] = "../../../evil.xml";
  hostile.publish_version(climbing);
  const auto refused = hostile.install(reports.options(third.path() / "game"), reports);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "PATH_TRAVERSAL");
  EXPECT_FALSE(fs::exists(third.path() / "evil.xml"));
  // The config itself is never requested, so the refusal comes before its download.
  EXPECT_EQ(hostile.fake.count("/v1/objects/log/client-1.12.xml"), 0u);
}

TEST_F(VanillaInstall, LibraryPathsAreCheckedBeforeAnyLibraryIsFetched) {
  struct Case {
    const char* name;
    const char* broken;
    std::string code;
    std::string detail;
  } cases[] = {
      {"no path",
       R"({"name":"g:nopath:1","downloads":{"artifact":{"url":"https://libraries.minecraft.net/x.jar","sha1":"aa","size":1}}})",
       "MISSING_LIBRARY_PATH", "g:nopath:1"},
      {"climbing path",
       R"({"name":"g:climb:1","downloads":{"artifact":{"url":"https://libraries.minecraft.net/x.jar","sha1":"aa","size":1,"path":"../../escape.jar"}}})",
       "PATH_TRAVERSAL", "../../escape.jar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kyv::test::TempDir folder;
    FakePublisher fresh;
    json version = fresh.basic_version();
    version["libraries"].push_back(json::parse(c.broken));  // after two good ones
    fresh.publish_version(version);
    const auto installed = fresh.install(reports.options(folder.path() / "game"), reports);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().code, c.code);
    EXPECT_EQ(installed.error().detail, c.detail);
    // The two good libraries come before the broken one, yet no library host is contacted, so
    // every path is checked before any library download starts.
    for (const auto& r : fresh.fake.requests()) EXPECT_NE(r.host, "libraries.minecraft.net") << r.path;
    EXPECT_FALSE(fs::exists(folder.path() / "escape.jar"));
  }
}

TEST_F(VanillaInstall, NativeJarsOfThisOsAreFetchedAndUnpacked) {
  const auto jar = dir / "natives.jar";
  // A stored, uncompressed zip with a manifest entry, one native and a docs folder.
  kyv::test::write_zip(jar, {{"META-INF/MANIFEST.MF", "m"}, {"liblwjgl.so", "elf"}, {"docs/readme.txt", "r"}},
                       kyv::test::Packing::store);
  const std::string key = std::string(platform::kRulesOsName);
  json native = publisher.file("https://libraries.minecraft.net/n/lwjgl-natives.jar", kyv::test::read_file(jar));
  native["path"] = "n/lwjgl-natives.jar";
  json version = publisher.basic_version();
  // Served under the classifier natives-<os>-64. The install fetches this jar, so the ${arch} in
  // the natives entry resolves to 64 on this machine.
  version["libraries"].push_back({{"name", "org.lwjgl:lwjgl:2"},
                                  {"downloads", {{"classifiers", {{"natives-" + key + "-64", native}}}}},
                                  {"natives", {{key, "natives-" + key + "-${arch}"}}},
                                  {"extract", {{"exclude", {"docs/"}}}}});
  // The natives entry names a classifier that downloads lacks; the install still succeeds, so such
  // a library is skipped.
  version["libraries"].push_back({{"name", "listed classifier missing"},
                                  {"downloads", {{"classifiers", json::object()}}},
                                  {"natives", {{key, "natives-nowhere"}}}});
  publisher.publish_version(version);
  ASSERT_TRUE(publisher.install(reports.options(game), reports));
  EXPECT_TRUE(fs::exists(game / "libraries/n/lwjgl-natives.jar"));
  EXPECT_EQ(kyv::test::read_file(game / "natives/liblwjgl.so"), "elf");
  EXPECT_FALSE(fs::exists(game / "natives/META-INF"));
  // META-INF is left out as well as the excluded docs/ folder.
  EXPECT_FALSE(fs::exists(game / "natives/docs"));
}

TEST_F(VanillaInstall, FailingJobLetsTheRunningOnesFinish) {
  json version = publisher.basic_version();
  // Three library jobs, three at a time: the second fails its digest while the third still
  // arrives, slowly.
  const std::string slow = content_for("slow", 64 * 1024);
  // 64 KiB in 4,096-byte pieces 25 ms apart: 16 pieces, so at least 400 ms to arrive.
  publisher.fake.on("GET", "https://libraries.minecraft.net/g/slow.jar", [slow](const kyv::test::FakeRequest&) {
    kyv::test::FakeResponse r;
    r.body = slow;
    r.piece_size = 4096;
    r.piece_delay = 25ms;
    return r;
  });
  auto& second = version["libraries"][1]["downloads"]["artifact"];
  // The second library's listed digest no longer fits the bytes it is served, so its job fails.
  second["sha1"] = sha1_hex("something else");
  version["libraries"][2] = {{"name", "g:slow:1"},
                             {"downloads",
                              {{"artifact",
                                {{"url", "https://libraries.minecraft.net/g/slow.jar"},
                                 {"sha1", sha1_hex(slow)},
                                 {"size", slow.size()},
                                 {"path", "g/slow.jar"}}}}}};
  publisher.publish_version(version);
  // Three at a time, so all three library jobs are running together.
  const auto installed = publisher.install(reports.options(game, 3), reports);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().code, "HASH_MISMATCH");
  // The slow job still completes in full after the second one has failed.
  EXPECT_EQ(kyv::test::read_file(game / "libraries/g/slow.jar"), slow);
  EXPECT_TRUE(fs::exists(game / "libraries/g/first/1/first-1.jar"));
  EXPECT_FALSE(fs::exists(game / "assets/indexes/17.json"));  // the later steps did not run
}

TEST_F(VanillaInstall, CancelDuringAssetsEndsTheInstallation) {
  json version = publisher.basic_version();
  std::map<std::string, std::string> objects;
  // Twelve 32 KiB objects, two at a time, so the assets stage spans many progress reports.
  for (int i = 0; i < 12; ++i) objects[fmt::format("o{}.png", i)] = content_for(fmt::format("o{}", i), 32 * 1024);
  version["assetIndex"] = publisher.asset_index(objects);
  publisher.publish_version(version);
  // The natives step clears this folder, so the marker survives only if that step never runs.
  kyv::test::write_file(game / "natives/marker", "natives step not run");

  auto options = reports.options(game, 2);
  const auto cancel = reports.cancel;
  const auto assets_stage = std::make_shared<std::atomic<bool>>(false);
  // Cancel is raised on the first progress credited after the assets sub-stage begins, so it lands
  // during the asset downloads.
  reports.stage_hook = [assets_stage](std::string_view label, std::uint64_t) {
    if (label == kStageAssets) *assets_stage = true;
  };
  reports.progress_hook = [cancel, assets_stage](std::uint64_t, std::string_view) {
    if (*assets_stage) *cancel = true;
  };
  const auto installed = publisher.install(options, reports);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().code, "DOWNLOAD_CANCELLED");
  // Assets is the last sub-stage reported; no later stage is reached.
  EXPECT_EQ(reports.labels().back(), std::string(kStageAssets));
  EXPECT_TRUE(fs::exists(game / "natives/marker"));
}

TEST_F(VanillaInstall, DownloadsRunAtMostTheAllowedNumberAtOnce) {
  struct Case {
    std::uint32_t setting;
    int expected;
  } cases[] = {{0, 1}, {3, 3}, {12, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    kyv::test::TempDir folder;
    FakePublisher fresh;
    json version = fresh.basic_version();
    kyv::test::ArrivalGate gate(c.expected);
    json index = {{"objects", json::object()}};
    for (int i = 0; i < 16; ++i) {
      const std::string bytes = content_for(fmt::format("p{}", i));
      const auto hash = sha1_hex(bytes);
      index["objects"][fmt::format("p{}", i)] = {{"hash", hash}, {"size", bytes.size()}};
      fresh.fake.on("GET", fmt::format("{}/{}/{}", FakePublisher::kResources, hash.substr(0, 2), hash),
                    [&gate, bytes](const kyv::test::FakeRequest&) {
                      gate.pass();
                      // A little overlap after the gate, so a downloader that ignored its
                      // bound would show more than allowed at once.
                      std::this_thread::sleep_for(20ms);
                      gate.leave();
                      kyv::test::FakeResponse r;
                      r.body = bytes;
                      return r;
                    });
    }
    // The index is served as an artifact whose id is 17.
    auto artifact = fresh.file("https://piston-meta.mojang.com/v1/packages/p/17.json", index.dump());
    artifact["id"] = "17";
    version["assetIndex"] = artifact;
    fresh.publish_version(version);
    ASSERT_TRUE(fresh.install(reports.options(folder.path(), c.setting), reports));
    // most() is the highest count the gate saw at once, and it must equal the bound.
    EXPECT_EQ(gate.most(), c.expected);
  }
}

// Rewrites the file with `bytes`, until its identity shows the write (a write in the same tick as
// the last one may leave the stamps as they were).
void rewrite_in_place(const fs::path& path, const std::string& bytes) {
  // Tries again every 2 ms until the identity differs from the one read before.
  const auto before = platform::file_identity(path);
  do {
    kyv::test::write_file(path, bytes);
    std::this_thread::sleep_for(2ms);
  } while (platform::file_identity(path) == before);
}

// A launcher started afresh over the data folder: its digests come from the record the previous
// one left. Its clock runs an hour ahead, so every file it reads is recorded at once.
std::unique_ptr<downloads::DigestCache> fresh_digests(const fs::path& record) {
  // Each call builds a separate cache over the same record file.
  return std::make_unique<downloads::DigestCache>(
      downloads::DigestCache::RecordOptions{.file = record, .warn = {}},
      [] { return std::chrono::system_clock::now() + std::chrono::hours(1); });
}

// A game folder an earlier launcher installed the basic version into, with the record it left:
// installed twice (files are recorded when read, and fresh downloads are read by the install
// after), then the record saved.
struct RecordedInstall {
  kyv::test::TempDir folder;
  fs::path game = folder / "game";
  fs::path record = folder / "data" / downloads::kVerifiedRecordName;
  FakePublisher publisher;
  json version = publisher.basic_version();

  void install_and_record() {
    publisher.publish_version(version);
    auto digests = fresh_digests(record);
    for (int i = 0; i < 2; ++i) {
      Reports reports;
      ASSERT_TRUE(publisher.install({game, 8, digests.get()}, reports));
    }
    // Saved once, after both runs; later tests load it through fresh_digests.
    digests->save();
  }
};

// What a fresh launcher takes from the earlier installation while the version list is fetched must
// still hold once the list is in: whatever changed since, on the publisher's side or in the folder,
// is fetched again and the rest is not even read.
TEST(EarlierInstall, AFreshLauncherTakesOnlyWhatStillHolds) {
  struct Case {
    const char* name;
    // Changes the publisher or the folder; answers the paths fetched besides the manifest.
    std::function<std::set<std::string>(FakePublisher&, json& version, const fs::path& game)> change;
  } cases[] = {
      {"nothing changed", [](FakePublisher&, json&, const fs::path&) { return std::set<std::string>{}; }},
      {"a library republished with new content",
       [](FakePublisher& p, json& version, const fs::path&) {
         version["libraries"][0] = p.library("g:first:1", "g/first/1/first-1.jar", content_for("first, again"));
         return std::set<std::string>{p.publish_version(version), "/g/first/1/first-1.jar"};
       }},
      {"an asset object replaced in a new index",
       [](FakePublisher& p, json& version, const fs::path&) {
         const std::string replaced = content_for("c, again", 300);
         version["assetIndex"] =
             p.asset_index({{"a.png", content_for("a", 100)}, {"b.ogg", content_for("b", 200)}, {"c.json", replaced}});
         const auto hash = sha1_hex(replaced);
         return std::set<std::string>{p.publish_version(version), "/v1/packages/index/17.json",
                                      "/" + hash.substr(0, 2) + "/" + hash};
       }},
      {"the metadata file edited in the folder",
       [](FakePublisher& p, json& version, const fs::path& game) {
         json edited = version;
         edited["mainClass"] = "edited.Main";
         rewrite_in_place(game / "versions/1.21.1/1.21.1.json", edited.dump(2));
         return std::set<std::string>{p.publish_version(version)};
       }},
      {"a library damaged in the folder",
       [](FakePublisher&, json&, const fs::path& game) {
         rewrite_in_place(game / "libraries/g/first/1/first-1.jar", content_for("firsT"));
         return std::set<std::string>{"/g/first/1/first-1.jar"};
       }},
      {"an asset object damaged in the folder",
       [](FakePublisher&, json&, const fs::path& game) {
         const auto hash = sha1_hex(content_for("b", 200));
         const auto object = hash.substr(0, 2) + "/" + hash;
         rewrite_in_place(game / "assets/objects" / object, content_for("B", 200));
         return std::set<std::string>{"/" + object};
       }},
      {"an asset object removed from the folder",
       [](FakePublisher&, json&, const fs::path& game) {
         const auto hash = sha1_hex(content_for("c", 300));
         const auto object = hash.substr(0, 2) + "/" + hash;
         fs::remove(game / "assets/objects" / object);
         return std::set<std::string>{"/" + object};
       }},
      {"strays in the objects folder",
       [](FakePublisher&, json&, const fs::path& game) {
         const auto objects = game / "assets/objects";
         const auto hash = sha1_hex(content_for("a", 100));
         // None of these strays has the two-letter folder and hash name of an object, so none is
         // taken for one and nothing is fetched.
         kyv::test::write_file(objects / hash, "a file outside its two-letter folder");
         kyv::test::write_file(objects / hash.substr(0, 2) / "notes.txt", "a short name");
         fs::create_directories(objects / "abc" / hash);
         kyv::test::write_file(objects / "zz", "a file where a folder would be");
         return std::set<std::string>{};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedInstall earlier;
    ASSERT_NO_FATAL_FAILURE(earlier.install_and_record());
    auto& [folder, game, record, publisher, version] = earlier;
    // Applies the change and answers the paths expected besides the version list, which is always
    // requested.
    auto expected = c.change(publisher, version, game);
    expected.insert(std::string(FakePublisher::kManifestPath));
    publisher.fake.clear_requests();

    auto digests = fresh_digests(record);
    Reports reports;
    const auto installed = publisher.install({game, 8, digests.get()}, reports);
    ASSERT_TRUE(installed) << installed.error().code;
    const auto paths = publisher.requested_paths();
    // Compared as a set and by count, so a path fetched twice also fails.
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()), expected);
    EXPECT_EQ(paths.size(), expected.size());
    EXPECT_EQ(installed->main_class, "net.minecraft.client.main.Main");
    EXPECT_EQ(installed->libraries.size(), 3u);
    // Every byte credited, whether fetched or found in place.
    std::uint64_t total = size_of(version["downloads"]["client"]);
    for (const auto& library : version["libraries"]) {
      if (!library.contains("rules")) total += size_of(library["downloads"]["artifact"]);
    }
    // The basic index's objects are 100, 200 and 300 bytes long, and they are credited whether
    // fetched or found.
    EXPECT_EQ(reports.bytes, total + 100 + 200 + 300);
    EXPECT_EQ(sha1_hex(kyv::test::read_file(game / "libraries/g/first/1/first-1.jar")),
              version["libraries"][0]["downloads"]["artifact"]["sha1"]);
    // When only the version list was requested, no file may have been read afresh, so every digest
    // came from the record.
    if (expected.size() == 1) {
      EXPECT_EQ(digests->fresh_readings(), 0u);
    }
  }
}

// A file in place, recorded and named by the folder's own metadata, is still only taken under an
// address the launcher fetches from: a library named under a foreign host, and the asset objects
// once the resources base is a foreign host (the look checks their shared host once).
TEST(EarlierInstall, AFileInPlaceUnderARefusedAddressIsRefused) {
  struct Case {
    const char* name;
    std::function<void(FakePublisher&, json&)> move_away;
    std::string refused_path;  // never requested
  };
  const std::string object_path = [] {
    const auto hash = sha1_hex(content_for("a", 100));
    return fmt::format("/{}/{}", hash.substr(0, 2), hash);
  }();
  const std::vector<Case> cases = {
      {"a library",
       [](FakePublisher& publisher, json& version) {
         version["libraries"][0]["downloads"]["artifact"]["url"] = "https://evil.example.org/g/first/1/first-1.jar";
         publisher.publish_version(version);
       },
       "/g/first/1/first-1.jar"},
      {"the asset objects",
       [](FakePublisher& publisher, json&) {
         publisher.config.endpoints.mojang_resources_base = "https://evil.example.org";
       },
       object_path},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedInstall earlier;
    ASSERT_NO_FATAL_FAILURE(earlier.install_and_record());
    auto& [folder, game, record, publisher, version] = earlier;
    c.move_away(publisher, version);
    // The folder's own metadata is rewritten to the moved version, so it names the file in place
    // under the foreign address.
    rewrite_in_place(game / "versions/1.21.1/1.21.1.json", version.dump(2));
    publisher.fake.clear_requests();

    auto digests = fresh_digests(record);
    Reports reports;
    const auto installed = publisher.install({game, 8, digests.get()}, reports);
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().code, "HOST_NOT_ALLOWED");
    EXPECT_EQ(installed.error().detail, "evil.example.org");
    // The file is neither taken from the folder nor requested under its old path.
    for (const auto& path : publisher.requested_paths()) EXPECT_NE(path, c.refused_path);
  }
}

TEST(VersionManifestFetch, SizeLimitAndStatus) {
  FakePublisher publisher;
  const auto& downloader = *publisher.client.downloader;
  const std::string url(FakePublisher::kManifestUrl);
  const std::string path(FakePublisher::kManifestPath);
  // A valid manifest padded to an exact length.
  auto manifest_of_size = [](std::size_t size) {
    std::string text =
        R"({"versions":[{"id":"1.21.1","url":"https://piston-meta.mojang.com/a.json","sha1":"ab"}],"pad":")";
    // Size minus the text so far minus the two closing characters, so the result is exactly size
    // bytes.
    text.append(size - text.size() - 2, 'x');
    text += "\"}";
    return text;
  };
  constexpr std::size_t limit = kMaxVersionManifestBytes;
  // 8 × 1024 × 1024.
  ASSERT_EQ(limit, 8'388'608u);

  publisher.fake.serve(path, manifest_of_size(limit));
  const auto exact = fetch_version_manifest(downloader, url, limit);
  ASSERT_TRUE(exact) << exact.error().code;
  EXPECT_EQ(exact->versions.at(0).id, "1.21.1");

  // Announced one byte too long: refused before the body is read (the body would break off).
  publisher.fake.on("GET", path, [&](const kyv::test::FakeRequest&) {
    kyv::test::FakeResponse r;
    r.body = manifest_of_size(limit + 1);
    // The body breaks off after 16 bytes, so only a refusal based on the announced length yields
    // this code.
    r.cut_after = 16;
    return r;
  });
  auto refused = fetch_version_manifest(downloader, url, limit);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "METADATA_TOO_LARGE");
  // A refusal for size is final, not worth trying again.
  EXPECT_FALSE(refused.error().retryable);

  // No length announced: refused once the body passes the limit.
  publisher.fake.on("GET", path, [&](const kyv::test::FakeRequest&) {
    kyv::test::FakeResponse r;
    r.body = manifest_of_size(limit + 1);
    // Chunked, so no length is announced in advance.
    r.chunked = true;
    return r;
  });
  refused = fetch_version_manifest(downloader, url, limit);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "METADATA_TOO_LARGE");

  publisher.fake.respond("GET", path, 404, "gone");
  refused = fetch_version_manifest(downloader, url, limit);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "MOJANG_HTTP_ERROR");
  EXPECT_EQ(refused.error().message, "Официальный сервер metadata вернул ошибку");
  EXPECT_EQ(refused.error().detail, "404 Not Found");

  // A redirect the client will not follow ends as the redirect's own status.
  publisher.fake.redirect(path, "https://evil.example.org/manifest.json");
  refused = fetch_version_manifest(downloader, url, limit);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "MOJANG_HTTP_ERROR");
  EXPECT_EQ(refused.error().detail, "302 Found");
  // The redirect's target is never requested.
  EXPECT_EQ(publisher.fake.count("/manifest.json"), 0u);

  // An entry without a sha1 is unreadable metadata.
  publisher.fake.respond("GET", path, 200, R"({"versions":[{"id":"1.21.1","url":"u"}]})");
  refused = fetch_version_manifest(downloader, url, limit);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "INVALID_JSON");

  // Only the publisher's hosts.
  refused = fetch_version_manifest(downloader, "https://evil.example.org/version_manifest_v2.json", limit);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "HOST_NOT_ALLOWED");
}

}  // namespace
}  // namespace kyv::minecraft
