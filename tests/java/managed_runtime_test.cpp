/*
 * Tests ensure_java_runtime, which picks a Java runtime for the javaPath setting, from the
 * configured path, the environment or a managed install, and downloads and unpacks a vendor
 * package when none fits. The fixture is itself the OperationContext: it records every stage, log
 * line and progress byte, and it owns a fake HTTPS server, a test downloader, a JavaSearch and a
 * SettingsStore under a temporary folder. Each test arranges fake runtimes, environment variables
 * or a published release reply, calls ensure(), which records the choice as an operation would,
 * and then checks the returned installation, the stored setting, the requests made and what is
 * left in the runtime folder. One test runs in a child on a small drive of its own, and the last
 * one checks the release URL builder.
 */
#include "java/managed_runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "downloads/digest.hpp"
#include "error/error_codes.hpp"
#include "https_fake.hpp"
#include "java_fakes.hpp"
#include "models/operation_context.hpp"
#include "own_disk.hpp"
#include "settings/settings_store.hpp"
#include "tarball.hpp"
#include "temp_dir.hpp"
#include "test_client.hpp"

namespace kyv::java {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::file;
using testing::TarEntry;

// The release service base. The fake answers on kReleasePath, which is the base with the asset
// path added. The query string is checked on its own in the redirect test.
constexpr const char* kApiBase = "https://api.adoptium.net/v3";
constexpr const char* kReleasePath = "https://api.adoptium.net/v3/assets/latest/21/hotspot";
// The package link written into the release reply. The fake redirects it to kAsset, so one
// download costs two requests after the release query.
constexpr const char* kLink =
    "https://github.com/adoptium/temurin21-binaries/releases/download/jdk-21.0.5-11/"
    "OpenJDK21U-jre_x64_linux_hotspot_21.0.5_11.tar.gz";
constexpr const char* kAsset = "https://objects.githubusercontent.com/github-production-release-asset/temurin21.tar.gz";

// A runtime's java that answers the probe with shell built-ins only.
std::string java_script(const std::string& version) {
  // The probe answer goes to stderr as property lines. The managed-runtime check reads
  // java.version and os.arch from them: installed runtimes report "21.0.5"/"amd64", and the detail
  // for a rejected runtime quotes the java.version line.
  return "#!/bin/sh\necho 'Property settings:' >&2\necho '    java.version = " + version +
         "' >&2\necho '    os.arch = amd64' >&2\n";
}

// The digest goes into the release reply as its checksum, so an archive passes verification only
// when the bytes served are the bytes hashed here.
std::string sha256(std::string_view bytes) {
  downloads::HashState state(downloads::HashKind::sha256);
  state.update(bytes);
  return std::move(state).finish();
}

// Builds a one-element release array whose binary.package carries checksum, link and name. The
// size field is added only when `size` is not null, so the default nullptr yields a package with
// no size at all.
nlohmann::json release_reply(const std::string& checksum, nlohmann::json size) {
  nlohmann::json package = {{"checksum", checksum}, {"link", kLink}, {"name", "OpenJDK21U-jre.tar.gz"}};
  if (!size.is_null()) package["size"] = size;
  return nlohmann::json::array(
      {{{"binary", {{"package", package}, {"os", "linux"}}}, {"release_name", "jdk-21.0.5+11"}}});
}

// Holds one set_stage call. The defaulted equality lets a whole recorded sequence be compared with
// kInstalled or kFailed.
struct Stage {
  std::string text;
  std::uint64_t total;
  bool active;
  friend bool operator==(const Stage&, const Stage&) = default;
};

// The fixture is the operation context: it records the stages, log lines and bytes it is shown.
class EnsureJavaRuntime : public ::testing::Test, public models::OperationContext {
 protected:
  // The body runs after the members are built, so `dir` already exists. The store is made last
  // because it is opened on request.data_folder. The request asks for major version 21 from
  // kApiBase.
  EnsureJavaRuntime() {
    search.probe.timeout = 5s;
    request = {dir / "data", 21, kApiBase};
    store = std::make_unique<settings::SettingsStore>(request.data_folder, std::nullopt,
                                                      settings::UserSettings::defaults(dir / "data/instance"));
  }

  // The vendor's service and its two download hosts, serving `archive` as the runtime package.
  void publish(const std::string& archive, nlohmann::json size = nullptr) {
    // Serves a reply whose checksum matches `archive`, then the redirect from the link to the
    // asset host, and finally the archive bytes there.
    publish_reply(200, release_reply(sha256(archive), size).dump());
    fake.redirect(kLink, kAsset);
    fake.serve(kAsset, archive);
  }
  void publish_reply(int status, std::string body) { fake.respond("GET", kReleasePath, status, std::move(body)); }

  void set_stage(std::string_view text, std::uint64_t total, bool active) override {
    stages.push_back({std::string(text), total, active});
  }
  void set_sub_stage(std::string_view, std::uint64_t) override {}
  void set_total_bytes(std::uint64_t) override {}
  // Adds up every progressed byte. A successful install is expected to report exactly the
  // archive's size.
  models::ProgressCallback progress() override {
    return [this](std::uint64_t bytes, std::string_view) { progressed += bytes; };
  }
  // Never cancelled, so every run goes to its end.
  bool cancelled() const override { return false; }
  void log_info(std::string_view line) override { log.emplace_back(line); }
  void log_warn(std::string_view line) override { log.emplace_back(line); }
  void log_error(std::string_view line) override { log.emplace_back(line); }

  // As an operation uses it: the runtime chosen for the javaPath setting, then recorded there
  // unless the choice says the setting stays.
  Result<models::JavaInstallation> ensure() {
    // The current javaPath setting is handed in as the configured runtime. A success returns a
    // choice that says whether the setting should change.
    auto choice = ensure_java_runtime(request, store->current().java_path, *client.downloader, search, *this);
    if (!choice) return fail(std::move(choice.error()));
    // The setting is written only when the choice asks for it. A failed write becomes the result
    // even though the runtime is already installed.
    if (choice->record_as_java_path) {
      if (auto recorded = store->record_java_path(choice->java.path); !recorded) {
        return fail(std::move(recorded.error()));
      }
    }
    return std::move(choice->java);
  }

  // The javaPath setting as "settings.json" holds it (none before the first save).
  std::optional<std::string> recorded() const {
    // Before the first save there is no file, so the result is nullopt rather than a parsed
    // default.
    if (!fs::exists(request.data_folder / "settings.json")) return std::nullopt;
    auto stored = settings::parse_user_settings(test::read_file(request.data_folder / "settings.json"));
    // The file is also checked to read back equal to the store's in-memory settings, so every
    // caller of recorded() checks both.
    EXPECT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, store->current());
    return stored->java_path;
  }
  void set_java_path(std::optional<std::string> path) {
    // The ASSERT inside this void helper ends only the helper, not the calling test.
    ASSERT_TRUE(store->update([&](settings::UserSettings& s) { s.java_path = std::move(path); }));
  }

  fs::path runtime() const { return dir / "data/runtime"; }

  test::TempDir dir;
  test::HttpsFake fake;
  downloads::TestClient client{fake};
  JavaSearch search;
  RuntimeRequest request;
  std::unique_ptr<settings::SettingsStore> store;
  std::vector<Stage> stages;
  std::vector<std::string> log;
  std::atomic<std::uint64_t> progressed{0};
};

// A run that installs reports two stages with zero totals: an active loading stage, then an
// inactive one saying installed or failed.
const std::vector<Stage> kInstalled = {{"Загрузка Java 21", 0, true}, {"Java 21 установлена", 0, false}};
const std::vector<Stage> kFailed = {{"Загрузка Java 21", 0, true}, {"Ошибка установки Java 21", 0, false}};

TEST_F(EnsureJavaRuntime, TakesACompatibleRuntimeFromThePathWithoutDownloading) {
  test::FakeJava java21(dir / "jdk21", testing::runtime("21.0.5", "amd64"));
  const auto tools = testing::script_tools(dir / "tools");
  // The PATH holds the tools folder and then the jdk21 bin folder, so the search finds java21
  // there with no configured path set.
  search.environment = testing::environment({{"PATH", tools.string() + ":" + (dir / "jdk21/bin").string()}});

  auto java = ensure();
  ASSERT_TRUE(java.has_value()) << java.error().message;
  EXPECT_EQ(java->path, java21.executable().string());
  EXPECT_TRUE(java->compatible);
  // A runtime found on the system means no request, no stage and no log line.
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(stages.empty());
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(recorded(), java21.executable().string());

  // Next time it is the first candidate and the setting stays.
  ASSERT_TRUE(ensure().has_value());
  EXPECT_EQ(recorded(), java21.executable().string());
}

TEST_F(EnsureJavaRuntime, ReplacesAConfiguredIncompatibleRuntime) {
  test::FakeJava java17(dir / "jdk17", testing::runtime("17.0.12", "amd64"));
  test::FakeJava java21(dir / "jdk21", testing::runtime("21.0.5", "amd64"));
  // Java 17 is configured and Java 21 sits on JAVA_HOME. The incompatible setting is replaced by
  // the 21 found there.
  search.environment = testing::environment({{"JAVA_HOME", (dir / "jdk21").string()}});
  set_java_path(java17.executable().string());

  auto java = ensure();
  ASSERT_TRUE(java.has_value());
  EXPECT_EQ(java->path, java21.executable().string());
  EXPECT_EQ(recorded(), java21.executable().string());
}

// The runtime the javaPath setting names can fail its check for a passing cause (no memory for
// its heap, the memory killer, no answer in time). It used to be replaced in the setting by
// whatever else answered, or by a downloaded runtime: the player's choice was lost for good.
TEST_F(EnsureJavaRuntime, AConfiguredRuntimeWhoseCheckFailsKeepsTheSetting) {
  // Each case pairs how the configured runtime answers with whether a good runtime sits on
  // JAVA_HOME. It gives the expected pick and the text the log line must hold.
  struct Case {
    const char* name;
    std::function<test::FakeJavaOptions(const fs::path& counter)> configured;
    bool other_runtime;  // a good Java 21 on JAVA_HOME
    bool configured_chosen;
    std::string logged;  // in the line saying which runtime the run uses and why
  };
  const Case cases[] = {
      {"fails once", [](const fs::path& c) { return testing::failing_first(c, testing::kNoHeap); }, true, true, ""},
      {"killed at every check", [](const fs::path& c) { return testing::failing_first(c, testing::kKilled, 99); }, true,
       false, "ended by signal 9"},
      {"does not answer in time", [](const fs::path&) { return testing::hanging(); }, true, false,
       "Java не ответила на проверку вовремя"},
      {"fails every time, no other runtime",
       [](const fs::path& c) { return testing::failing_first(c, testing::kNoHeap, 99); }, false, false,
       "ended with exit code 1"},
  };
  // The published package is the last resort. It is installed only in the case with neither a
  // recovering configured runtime nor a JAVA_HOME runtime.
  publish(testing::tar_gz(testing::runtime_entries(java_script("21.0.5"))));
  const auto managed = runtime() / "java-21/jdk-21.0.5+11-jre/bin/java";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case keeps each fake's run counter and runtimes apart from the other
    // cases.
    const test::TempDir here;
    test::FakeJava configured(here / "configured", c.configured(here / "runs"));
    test::FakeJava other(here / "jdk21", testing::runtime("21.0.5", "amd64"));
    // The environment is reset first, then JAVA_HOME is set only when the case wants another
    // runtime.
    search.environment = testing::environment({});
    if (c.other_runtime) search.environment = testing::environment({{"JAVA_HOME", other.home().string()}});
    // A 2-second limit bounds the case whose runtime never answers.
    search.probe.timeout = 2s;
    // Kept answers, as the launcher's search has: the runtime that does not answer costs its wait once.
    search.cache = std::make_shared<ProbeCache>();
    set_java_path(configured.executable().string());
    log.clear();

    auto java = ensure();
    ASSERT_TRUE(java.has_value()) << java.error().code << " " << java.error().detail.value_or("");
    EXPECT_TRUE(java->compatible);
    // The expected pick: the configured runtime if it answers on a later try ("fails once"),
    // otherwise the JAVA_HOME runtime, otherwise the managed install.
    const auto used = c.configured_chosen ? configured.executable() : c.other_runtime ? other.executable() : managed;
    EXPECT_EQ(java->path, used.string());
    EXPECT_EQ(recorded(), configured.executable().string()) << "the setting stays";
    if (c.logged.empty()) {
      // The message is built only on failure, and only then does the log have a front line.
      EXPECT_TRUE(log.empty()) << log.front();
    } else {
      // The line naming the configured runtime must also give the cause and the path actually
      // used.
      const auto line = std::find_if(log.begin(), log.end(), [&](const std::string& l) {
        return l.find(configured.executable().string()) != std::string::npos;
      });
      ASSERT_NE(line, log.end());
      EXPECT_NE(line->find(c.logged), std::string::npos) << *line;
      EXPECT_NE(line->find(used.string()), std::string::npos) << *line;
    }
  }
}

TEST_F(EnsureJavaRuntime, InstallsTheVendorsRuntimeThroughTheRedirectAndRecordsIt) {
  const std::string archive = testing::tar_gz(testing::runtime_entries(java_script("21.0.5")));
  // The reply states the true archive size.
  publish(archive, archive.size());
  // Trailing slashes on the base are dropped: the request path below is still
  // /v3/assets/latest/21/hotspot.
  request.adoptium_api_base = std::string(kApiBase) + "//";
  // Leftovers of an interrupted attempt and a broken former runtime.
  test::write_file(runtime() / "java-21.staging/junk", "x");
  test::write_file(runtime() / "java-21.previous/junk", "x");
  test::write_file(runtime() / "java-21/broken/bin/java", "#!/bin/sh\nexit 1\n");

  auto java = ensure();
  ASSERT_TRUE(java.has_value()) << java.error().code << " " << java.error().detail.value_or("");
  const auto installed = runtime() / "java-21/jdk-21.0.5+11-jre/bin/java";
  // The fields are path, version, major, architecture and compatibility, and they match what the
  // installed script reports.
  EXPECT_EQ(*java, (models::JavaInstallation{installed.string(), "21.0.5", 21, "amd64", true}));
  EXPECT_EQ(stages, kInstalled);
  EXPECT_EQ(log, std::vector<std::string>{"Java 21 not found; installing managed Eclipse Temurin runtime"});
  EXPECT_EQ(recorded(), installed.string());
  // Progress counts the archive bytes once each.
  EXPECT_EQ(progressed.load(), archive.size());
  // After a success the downloaded archive is removed. After a failed install it is kept instead
  // (see the bad-archive test).
  EXPECT_FALSE(fs::exists(runtime() / "temurin-21.tar.gz"));
  EXPECT_FALSE(fs::exists(runtime() / "java-21.staging"));
  EXPECT_FALSE(fs::exists(runtime() / "java-21.previous"));
  EXPECT_FALSE(fs::exists(runtime() / "java-21/broken"));

  const auto requests = fake.requests();
  // Exactly three requests: the release query, the link, and the asset host it redirects to.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].host, "api.adoptium.net");
  EXPECT_EQ(requests[0].path, "/v3/assets/latest/21/hotspot");
  EXPECT_EQ(requests[0].query, "architecture=x64&image_type=jre&jvm_impl=hotspot&os=linux&vendor=eclipse");
  EXPECT_EQ(requests[1].host, "github.com");
  EXPECT_EQ(requests[2].host, "objects.githubusercontent.com");

  // The managed runtime is found from now on.
  fake.clear_requests();
  stages.clear();
  ASSERT_TRUE(ensure().has_value());
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(stages.empty());
}

TEST_F(EnsureJavaRuntime, AcceptsPackageVariantsTheServiceMayWrite) {
  struct Case {
    const char* name;
    bool upper_case_checksum;
    nlohmann::json size;
  } cases[] = {
      {"upper-case checksum", true, nullptr},
      {"no size", false, nullptr},
      {"fractional size", false, 12.5},
      {"negative size", false, -1},
  };
  const std::string archive = testing::tar_gz(testing::runtime_entries(java_script("21.0.5")));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Removing the runtime folder makes every case install again rather than find the previous
    // one.
    fs::remove_all(runtime(), ec);
    std::string checksum = sha256(archive);
    // Upper-case hex must still match the lower-case digest.
    if (c.upper_case_checksum) std::transform(checksum.begin(), checksum.end(), checksum.begin(), ::toupper);
    publish_reply(200, release_reply(checksum, c.size).dump());
    fake.redirect(kLink, kAsset);
    fake.serve(kAsset, archive);
    // Clearing javaPath keeps the runtime recorded by the previous case from being tried first.
    set_java_path(std::nullopt);
    auto java = ensure();
    ASSERT_TRUE(java.has_value()) << java.error().code;
    EXPECT_TRUE(java->compatible);
  }
}

TEST_F(EnsureJavaRuntime, RefusesReleaseRepliesThatNameNoUsablePackage) {
  // 64 hex digits, the length a SHA-256 checksum needs. Cases that use it fail on their other
  // fields.
  const std::string good_sum(64, 'a');
  auto package_with = [&](nlohmann::json package) {
    // Wraps a package value in a one-release array at binary.package.
    return nlohmann::json::array({{{"binary", {{"package", std::move(package)}}}}}).dump();
  };
  // Only an HTTP status from the service is retryable, with the status text as detail. A checksum
  // must be exactly 64 hex digits, so 63, 65 and a 'g' are refused. The link must be a string on
  // an allowed host.
  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* code;
    bool retryable;
    std::optional<std::string> detail;
  } cases[] = {
      {"404", 404, "{}", "JAVA_METADATA_HTTP", true, "404 Not Found"},
      {"not JSON", 200, "<html>", "JAVA_METADATA_INVALID", false, {}},
      {"empty array", 200, "[]", "JAVA_PACKAGE_MISSING", false, {}},
      {"object instead of array", 200, "{\"binary\":{}}", "JAVA_PACKAGE_MISSING", false, {}},
      {"no /binary/package", 200, R"([{"binary":{"installer":{}}}])", "JAVA_PACKAGE_MISSING", false, {}},
      {"link is a number", 200, package_with({{"link", 5}, {"checksum", good_sum}}), "JAVA_URL_MISSING", false, {}},
      {"package is a string", 200, package_with("x"), "JAVA_URL_MISSING", false, {}},
      {"63-digit checksum",
       200,
       package_with({{"link", kLink}, {"checksum", std::string(63, 'a')}}),
       "JAVA_CHECKSUM_MISSING",
       false,
       {}},
      {"65-digit checksum",
       200,
       package_with({{"link", kLink}, {"checksum", std::string(65, 'a')}}),
       "JAVA_CHECKSUM_MISSING",
       false,
       {}},
      {"non-hex checksum",
       200,
       package_with({{"link", kLink}, {"checksum", std::string(63, 'a') + "g"}}),
       "JAVA_CHECKSUM_MISSING",
       false,
       {}},
      {"link on a foreign host",
       200,
       package_with({{"link", "https://downloads.example/jre.tar.gz"}, {"checksum", good_sum}}),
       "HOST_NOT_ALLOWED",
       false,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stages.clear();
    fake.clear_requests();
    publish_reply(c.status, c.body);
    auto java = ensure();
    ASSERT_FALSE(java.has_value());
    EXPECT_EQ(java.error().code, c.code);
    EXPECT_EQ(java.error().retryable, c.retryable);
    if (c.detail) {
      EXPECT_EQ(java.error().detail, c.detail);
    }
    // Every refusal still reports the two failure stages, records nothing, and makes only the
    // release query.
    EXPECT_EQ(stages, kFailed);
    EXPECT_EQ(store->current().java_path, std::nullopt);
    EXPECT_EQ(fake.requests().size(), 1u) << "only the release service was asked";
  }
}

TEST_F(EnsureJavaRuntime, RefusesAReleaseServiceOnAForeignHost) {
  // A service outside the allowed hosts is refused before any request is made.
  request.adoptium_api_base = "https://releases.example/v3";
  auto java = ensure();
  ASSERT_FALSE(java.has_value());
  EXPECT_EQ(java.error().code, "HOST_NOT_ALLOWED");
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(stages, kFailed);
}

TEST_F(EnsureJavaRuntime, BadArchivesLeaveTheInstalledRuntimeAlone) {
  test::TempDir scratch;
  const std::string good = testing::tar_gz(testing::runtime_entries(java_script("21.0.5")));
  // Appends extra entries to a good runtime, so only those entries can cause the refusal.
  auto with = [](std::vector<TarEntry> extra) {
    auto entries = testing::runtime_entries(java_script("21.0.5"));
    entries.insert(entries.end(), extra.begin(), extra.end());
    return testing::tar_gz(entries);
  };
  // A parent-directory entry, a symlink leading out and a write through it, an archive with no
  // bin/java, and a gzip cut in half each get their own code.
  struct Case {
    const char* name;
    std::string archive;
    const char* code;
  } cases[] = {
      {"../x", with({file("../x", "x")}), "JAVA_PATH_TRAVERSAL"},
      {"symlink escape",
       with({testing::symlink("jdk-21.0.5+11-jre/out", scratch.path().string()),
             file("jdk-21.0.5+11-jre/out/planted", "x")}),
       "INVALID_JAVA_ENTRY"},
      {"no java", testing::tar_gz({file("jdk/release", "r"), file("jdk/bin/javac", "x", 0755)}),
       "JAVA_EXECUTABLE_MISSING"},
      {"truncated", good.substr(0, good.size() / 2), "INVALID_JAVA_ENTRY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stages.clear();
    set_java_path(std::nullopt);
    std::error_code ec;
    fs::remove_all(runtime(), ec);
    // An incompatible former runtime: installation is attempted and must not disturb it.
    test::write_file(runtime() / "java-21/old/bin/java", "#!/bin/sh\nexit 1\n");
    fs::permissions(runtime() / "java-21/old/bin/java", fs::perms(0755));
    publish(c.archive);

    auto java = ensure();
    ASSERT_FALSE(java.has_value());
    EXPECT_EQ(java.error().code, c.code);
    EXPECT_EQ(stages, kFailed);
    EXPECT_EQ(store->current().java_path, std::nullopt);
    EXPECT_TRUE(fs::exists(runtime() / "java-21/old/bin/java"));
    // The verified archive is kept after a failed unpack, so the next attempt can skip the
    // download.
    EXPECT_TRUE(fs::exists(runtime() / "temurin-21.tar.gz")) << "kept for the next attempt";
    // Neither the file written through the symlink nor "../x" may land outside the runtime folder.
    EXPECT_FALSE(fs::exists(scratch / "planted"));
    EXPECT_FALSE(fs::exists(dir / "data/x"));
  }
}

TEST_F(EnsureJavaRuntime, AbsoluteEntryPathsAreUnpackedBelowTheRuntimeFolder) {
  auto entries = testing::runtime_entries(java_script("21.0.5"));
  // A leading slash makes every entry absolute. It is expected to unpack to the same place as a
  // relative entry.
  for (auto& e : entries) e.path = "/" + e.path;
  publish(testing::tar_gz(entries));
  auto java = ensure();
  ASSERT_TRUE(java.has_value()) << java.error().code;
  EXPECT_EQ(java->path, (runtime() / "java-21/jdk-21.0.5+11-jre/bin/java").string());
}

// A runtime that fails its check right after installation used to be fetched again (~50 MB) on
// every install and launch, failing each time.
TEST_F(EnsureJavaRuntime, AnInstalledRuntimeThatFailsItsCheckIsAnErrorAndNotFetchedAgain) {
  // A package whose java prints a JVM start error and exits 1.
  const std::string broken = testing::tar_gz(
      testing::runtime_entries("#!/bin/sh\necho 'Error: Could not create the Java Virtual Machine.' >&2\nexit 1\n"));
  publish(broken);
  const auto java_file = runtime() / "java-21/jdk-21.0.5+11-jre/bin/java";
  // Two calls: the second returns the same error but does not download again, so the count stays
  // 1.
  for (int call = 1; call <= 2; ++call) {
    SCOPED_TRACE(call);
    stages.clear();
    auto java = ensure();
    ASSERT_FALSE(java.has_value());
    EXPECT_EQ(java.error().code, "JAVA_RUNTIME_UNUSABLE");
    EXPECT_EQ(java.error().message, "Установленная Java 21 не прошла проверку");
    EXPECT_NE(java.error().detail->find(java_file.string()), std::string::npos) << *java.error().detail;
    EXPECT_NE(java.error().detail->find("Could not create the Java Virtual Machine."), std::string::npos);
    EXPECT_EQ(stages, kFailed);
    EXPECT_EQ(store->current().java_path, std::nullopt);
    EXPECT_TRUE(fs::exists(java_file)) << "the runtime stays installed";
    EXPECT_EQ(fake.count("/github-production-release-asset/temurin21.tar.gz"), 1u) << "downloaded once";
  }
  // The vendor publishes another package: that one is installed.
  const std::string fixed = testing::tar_gz(testing::runtime_entries(java_script("21.0.6")));
  // Another version string gives another archive and checksum, so this package is downloaded and
  // installed over the unusable one.
  publish(fixed);
  stages.clear();
  auto java = ensure();
  ASSERT_TRUE(java.has_value()) << java.error().code;
  EXPECT_TRUE(java->compatible);
  EXPECT_EQ(stages, kInstalled);
  // A successful install leaves no unusable mark behind.
  EXPECT_FALSE(fs::exists(runtime() / "java-21.unusable"));
  EXPECT_EQ(fake.count("/github-production-release-asset/temurin21.tar.gz"), 2u);
}

// An earlier release marked a runtime unusable also when a full drive had left it full of holes:
// its mark is not honoured, and the same package is installed once more.
TEST_F(EnsureJavaRuntime, AMarkOfAnEarlierReleaseIsNotHonoured) {
  const std::string archive = testing::tar_gz(testing::runtime_entries(java_script("21.0.5")));
  publish(archive);
  // A zero-filled java in place, next to a mark holding this very package's digest. The mark is
  // still ignored, the package installed and the mark removed.
  test::write_file(runtime() / "java-21/jdk-21.0.5+11-jre/bin/java", std::string(64, '\0'));
  fs::permissions(runtime() / "java-21/jdk-21.0.5+11-jre/bin/java", fs::perms(0755));
  test::write_file(runtime() / "java-21.unusable", sha256(archive));

  auto java = ensure();
  ASSERT_TRUE(java.has_value()) << java.error().code;
  EXPECT_TRUE(java->compatible);
  EXPECT_EQ(stages, kInstalled);
  EXPECT_FALSE(fs::exists(runtime() / "java-21.unusable"));
}

// A launcher killed between the swap's two renames left the former runtime aside and none in its
// place: with the vendor away, installs and launches failed, and once it was back the former
// runtime was deleted and the new one fetched.
TEST_F(EnsureJavaRuntime, AFormerRuntimeLeftAsideByACutOffSwapIsTakenBack) {
  // A good former runtime set aside, a half-unpacked staging folder, and a service answering 503.
  // The former runtime is moved back without any request or stage.
  test::FakeJava former(runtime() / "java-21.previous/jdk-21.0.5+11-jre", testing::runtime("21.0.5", "amd64"));
  test::write_file(runtime() / "java-21.staging/jdk-21.0.5+11-jre/release", "half unpacked");
  publish_reply(503, "away");

  auto java = ensure();
  ASSERT_TRUE(java.has_value()) << java.error().code;
  const auto restored = runtime() / "java-21/jdk-21.0.5+11-jre/bin/java";
  EXPECT_EQ(java->path, restored.string());
  EXPECT_EQ(recorded(), restored.string());
  EXPECT_FALSE(fs::exists(runtime() / "java-21.previous"));
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(stages.empty());
  EXPECT_EQ(log, std::vector<std::string>{"Managed Java runtime restored after an interrupted update"});
}

TEST_F(EnsureJavaRuntime, AnInstallationAsksForRoomInTheRuntimeFolderFirst) {
  publish(testing::tar_gz(testing::runtime_entries(java_script("21.0.5"))));
  std::vector<std::pair<fs::path, std::uint64_t>> asked;
  // The room check records its arguments and refuses, so the install stops before anything is
  // asked or fetched.
  request.ensure_room = [&](const fs::path& folder, std::uint64_t bytes) -> Result<void> {
    asked.emplace_back(folder, bytes);
    return fail(
        listed_error({"INSUFFICIENT_SPACE", "Недостаточно свободного места для установки"}).with_detail_str("no room"));
  };
  auto java = ensure();
  ASSERT_FALSE(java.has_value());
  EXPECT_EQ(java.error().code, "INSUFFICIENT_SPACE");
  EXPECT_EQ(java.error().detail, "no room");
  // Asked once, for the runtime folder and kRuntimeRoomBytes.
  EXPECT_EQ(asked, (std::vector<std::pair<fs::path, std::uint64_t>>{{runtime(), kRuntimeRoomBytes}}));
  EXPECT_TRUE(fake.requests().empty()) << "nothing is asked or fetched";
  EXPECT_EQ(stages, kFailed);

  // With room the installation goes on.
  request.ensure_room = [&](const fs::path&, std::uint64_t) -> Result<void> { return {}; };
  stages.clear();
  ASSERT_TRUE(ensure().has_value());
  EXPECT_EQ(stages, kInstalled);
}

TEST_F(EnsureJavaRuntime, AnInstalledRuntimeOfAnotherMajorIsAnErrorToo) {
  // A package reporting 17.0.12 installs but fails the check for major 21. The detail quotes its
  // version line.
  publish(testing::tar_gz(testing::runtime_entries(java_script("17.0.12"))));
  auto java = ensure();
  ASSERT_FALSE(java.has_value());
  EXPECT_EQ(java.error().code, "JAVA_RUNTIME_UNUSABLE");
  EXPECT_NE(java.error().detail->find("java.version = 17.0.12"), std::string::npos) << *java.error().detail;
  EXPECT_EQ(store->current().java_path, std::nullopt);
}

TEST_F(EnsureJavaRuntime, AFailedRecordIsTheResultButTheRuntimeStays) {
  publish(testing::tar_gz(testing::runtime_entries(java_script("21.0.5"))));
  // A folder where "settings.json" belongs: the runtime cannot be recorded.
  fs::create_directories(request.data_folder / "settings.json" / "occupied");
  auto java = ensure();
  ASSERT_FALSE(java.has_value());
  EXPECT_EQ(java.error().code, "IO_ERROR");
  EXPECT_EQ(java.error().message, "Не удалось применить настройки");
  EXPECT_EQ(store->current().java_path, std::nullopt);
  // The install itself finished, so the stages say installed even though the result is the record
  // error.
  EXPECT_EQ(stages, kInstalled);
  EXPECT_TRUE(fs::exists(runtime() / "java-21/jdk-21.0.5+11-jre/bin/java"));
}

TEST_F(EnsureJavaRuntime, SavesFromManyThreadsDuringAnInstallAreAllKeptBesideTheRecordedRuntime) {
  // While the runtime downloads and is recorded, the player saves settings again and again.
  const std::string archive = testing::tar_gz(testing::runtime_entries(java_script("21.0.5")));
  publish(archive);
  // Six writers each save at least 15 times, and keep saving for as long as the install runs.
  constexpr int kWriters = 6;
  constexpr int kSaves = 15;
  std::atomic<bool> installing{true};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      // `installing` keeps a writer going past kSaves, so saves overlap the recording of the
      // runtime.
      for (int i = 0; i < kSaves || installing; ++i) {
        auto saved = store->update([&](settings::UserSettings& s) {
          s.jvm_arguments.push_back(fmt::format("-Dsave={}.{}", w, i));
          s.max_memory_mb = 4096 + static_cast<std::uint32_t>(w);
        });
        // The ASSERT here leaves only this writer's lambda.
        ASSERT_TRUE(saved.has_value()) << saved.error().code;
      }
    });
  }
  auto java = ensure();
  // Cleared only after ensure returns, so every writer saves throughout the install.
  installing = false;
  for (auto& t : writers) t.join();

  ASSERT_TRUE(java.has_value()) << java.error().code;
  EXPECT_EQ(recorded(), java->path);  // the file reads back equal to memory
  const auto now = store->current();
  // All 6 × 15 = 90 numbered arguments must survive beside the recorded javaPath, so no save is
  // lost to the record.
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kSaves; ++i) {
      EXPECT_NE(std::find(now.jvm_arguments.begin(), now.jvm_arguments.end(), fmt::format("-Dsave={}.{}", w, i)),
                now.jvm_arguments.end())
          << w << "." << i;
    }
  }
}

// Stages and log lines of one call, for a test that runs without the fixture (in a child).
struct QuietContext : models::OperationContext {
  // Only the stage texts are kept, since the child returns them in its JSON.
  void set_stage(std::string_view text, std::uint64_t, bool) override { stages.emplace_back(text); }
  void set_sub_stage(std::string_view, std::uint64_t) override {}
  void set_total_bytes(std::uint64_t) override {}
  // An empty callback: this context counts no progress.
  models::ProgressCallback progress() override { return {}; }
  bool cancelled() const override { return false; }
  void log_info(std::string_view) override {}
  void log_warn(std::string_view) override {}
  void log_error(std::string_view) override {}
  std::vector<std::string> stages;
};

// The data folder on a drive of 64 MiB, 40 of them taken by the player's other files; the runtime
// (bin/java first, then 40 MiB of lib/modules) does not fit. Its files used to be padded with
// zeros past the full drive, the runtime swapped in, failing its check, and marked unusable for
// good: freeing room did not help.
TEST(ManagedRuntimeOnASmallDrive, AFullDriveIsAnErrorAndARunWithRoomInstallsIt) {
  test::TempDir dir;
  const auto data = dir / "data";
  fs::create_directories(data);
  auto entries = testing::runtime_entries(java_script("21.0.5"));
  // The last runtime entry, lib/modules, becomes 40 MiB, and jvm.cfg is written after it.
  entries.back().data = std::string(40 * 1024 * 1024, 'm');
  entries.push_back(file("jdk-21.0.5+11-jre/lib/jvm.cfg", "-server KNOWN\n"));
  const std::string archive = testing::tar_gz(entries);
  // The lambda runs on a 64 MiB drive of its own. Its findings come back as a JSON string in
  // run.answer and are checked outside.
  const auto run = test::on_own_disk(data, 64 * 1024 * 1024, [&]() -> std::string {
    // 40 MiB of player files leave about 24 MiB, less than lib/modules alone.
    std::ofstream(data / "player-files", std::ios::binary) << std::string(40 * 1024 * 1024, 'p');
    test::HttpsFake fake;
    downloads::TestClient client{fake};
    fake.respond("GET", kReleasePath, 200, release_reply(sha256(archive), archive.size()).dump());
    fake.redirect(kLink, kAsset);
    fake.serve(kAsset, archive);
    JavaSearch search;
    search.probe.timeout = 5s;
    const RuntimeRequest request{data, 21, kApiBase};
    const auto runtime = data / "runtime";
    nlohmann::json out;
    QuietContext first_context;
    // No configured runtime, so the first call has to install.
    auto first = ensure_java_runtime(request, std::nullopt, *client.downloader, search, first_context);
    // "installed", or the error code and detail joined by '|'.
    out["first"] = first ? "installed" : first.error().code + "|" + first.error().detail.value_or("");
    out["first stages"] = first_context.stages;
    out["marked unusable"] = fs::exists(runtime / "java-21.unusable");
    out["swapped in"] = fs::exists(runtime / "java-21");
    out["archive kept"] = fs::exists(runtime / "temurin-21.tar.gz");

    // Freeing room before the second call must be enough to install.
    fs::remove(data / "player-files");
    QuietContext second_context;
    auto second = ensure_java_runtime(request, std::nullopt, *client.downloader, search, second_context);
    out["second"] = second ? (second->java.compatible ? second->java.path : "incompatible") : second.error().code;
    out["second stages"] = second_context.stages;
    out["modules"] = fs::file_size(runtime / "java-21/jdk-21.0.5+11-jre/lib/modules");
    out["downloads"] = fake.count("/github-production-release-asset/temurin21.tar.gz");
    return out.dump();
  });
  // With no drive of its own the test is skipped, and the answer holds the reason.
  if (!run.mounted) GTEST_SKIP() << "no drive of its own: " << run.answer;
  // Parsing without exceptions: bad text gives a discarded value, which the is_object check
  // reports.
  const auto out = nlohmann::json::parse(run.answer, nullptr, false);
  ASSERT_TRUE(out.is_object()) << run.answer;
  // The first run fails with INSUFFICIENT_SPACE naming the staging folder. It swaps nothing in,
  // marks nothing unusable, and keeps the archive.
  EXPECT_EQ(out["first"], "INSUFFICIENT_SPACE|не хватило места на диске для распаковки Java в " +
                              (data / "runtime/java-21.staging").string());
  EXPECT_EQ(out["first stages"], nlohmann::json({"Загрузка Java 21", "Ошибка установки Java 21"}));
  EXPECT_EQ(out["marked unusable"], false);
  EXPECT_EQ(out["swapped in"], false);
  EXPECT_EQ(out["archive kept"], true);
  EXPECT_EQ(out["second"], (data / "runtime/java-21/jdk-21.0.5+11-jre/bin/java").string());
  EXPECT_EQ(out["second stages"], nlohmann::json({"Загрузка Java 21", "Java 21 установлена"}));
  EXPECT_EQ(out["modules"], 40 * 1024 * 1024);
  // The second run unpacks the kept archive, so the asset is fetched only once.
  EXPECT_EQ(out["downloads"], 1) << "the archive kept from the first run is used";
}

TEST(JavaReleaseUrl, JoinsTheBaseWithoutItsTrailingSlashes) {
  const std::string expected =
      "https://api.adoptium.net/v3/assets/latest/21/hotspot?architecture=x64&image_type=jre&jvm_impl=hotspot&os=linux"
      "&vendor=eclipse";
  EXPECT_EQ(java_release_url("https://api.adoptium.net/v3", 21), expected);
  // Any number of trailing slashes gives the same URL as none.
  EXPECT_EQ(java_release_url("https://api.adoptium.net/v3///", 21), expected);
}

}  // namespace
}  // namespace kyv::java
