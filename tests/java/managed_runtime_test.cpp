#include "java/managed_runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <tuple>

#include <nlohmann/json.hpp>

#include "downloads/digest.hpp"
#include "https_fake.hpp"
#include "java_fakes.hpp"
#include "settings/user_settings.hpp"
#include "tarball.hpp"
#include "temp_dir.hpp"
#include "test_client.hpp"

namespace kyv::java {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::file;
using testing::TarEntry;

constexpr const char* kApiBase = "https://api.adoptium.net/v3";
constexpr const char* kReleasePath = "https://api.adoptium.net/v3/assets/latest/21/hotspot";
constexpr const char* kLink =
    "https://github.com/adoptium/temurin21-binaries/releases/download/jdk-21.0.5-11/"
    "OpenJDK21U-jre_x64_linux_hotspot_21.0.5_11.tar.gz";
constexpr const char* kAsset = "https://objects.githubusercontent.com/github-production-release-asset/temurin21.tar.gz";

// A runtime's java that answers the probe with shell built-ins only.
std::string java_script(const std::string& version) {
  return "#!/bin/sh\necho 'Property settings:' >&2\necho '    java.version = " + version +
         "' >&2\necho '    os.arch = amd64' >&2\n";
}

std::string sha256(std::string_view bytes) {
  downloads::HashState state(downloads::HashKind::sha256);
  state.update(bytes);
  return std::move(state).finish();
}

nlohmann::json release_reply(const std::string& checksum, nlohmann::json size) {
  nlohmann::json package = {{"checksum", checksum}, {"link", kLink}, {"name", "OpenJDK21U-jre.tar.gz"}};
  if (!size.is_null()) package["size"] = size;
  return nlohmann::json::array(
      {{{"binary", {{"package", package}, {"os", "linux"}}}, {"release_name", "jdk-21.0.5+11"}}});
}

struct Stage {
  std::string text;
  std::uint64_t total;
  bool active;
  friend bool operator==(const Stage&, const Stage&) = default;
};

class EnsureJavaRuntime : public ::testing::Test {
 protected:
  EnsureJavaRuntime() {
    search.probe.timeout = 5s;
    request = {dir / "data", 21, kApiBase};
  }

  // The vendor's service and its two download hosts, serving `archive` as the runtime package.
  void publish(const std::string& archive, nlohmann::json size = nullptr) {
    publish_reply(200, release_reply(sha256(archive), size).dump());
    fake.redirect(kLink, kAsset);
    fake.serve(kAsset, archive);
  }
  void publish_reply(int status, std::string body) { fake.respond("GET", kReleasePath, status, std::move(body)); }

  RuntimeHooks hooks() {
    return RuntimeHooks{
        .set_stage =
            [this](std::string_view text, std::uint64_t total, bool active) {
              stages.push_back({std::string(text), total, active});
            },
        .make_progress =
            [this] {
              return models::ProgressCallback([this](std::uint64_t bytes, std::string_view) { progressed += bytes; });
            },
        .log_info = [this](std::string_view line) { log.emplace_back(line); },
        .record_java_path = [this](const std::string& path) -> Result<void> {
          recorded.push_back(path);
          if (record_failure) return fail(*record_failure);
          if (record_through) return record_through(path);
          return {};
        },
    };
  }

  Result<models::JavaInstallation> ensure() {
    return ensure_java_runtime(request, java_path, *client.downloader, search, hooks());
  }

  fs::path runtime() const { return dir / "data/runtime"; }

  test::TempDir dir;
  test::HttpsFake fake;
  downloads::TestClient client{fake};
  JavaSearch search;
  RuntimeRequest request;
  std::optional<std::string> java_path;
  std::vector<Stage> stages;
  std::vector<std::string> log;
  std::vector<std::string> recorded;
  std::optional<LauncherError> record_failure;
  std::function<Result<void>(const std::string&)> record_through;
  std::atomic<std::uint64_t> progressed{0};
};

const std::vector<Stage> kInstalled = {{"Загрузка Java 21", 0, true}, {"Java 21 установлена", 0, false}};
const std::vector<Stage> kFailed = {{"Загрузка Java 21", 0, true}, {"Ошибка установки Java 21", 0, false}};

TEST_F(EnsureJavaRuntime, TakesACompatibleRuntimeFromThePathWithoutDownloading) {
  test::FakeJava java21(dir / "jdk21", testing::runtime("21.0.5", "amd64"));
  const auto tools = testing::script_tools(dir / "tools");
  search.environment = testing::environment({{"PATH", tools.string() + ":" + (dir / "jdk21/bin").string()}});

  auto java = ensure();
  ASSERT_TRUE(java.has_value()) << java.error().message;
  EXPECT_EQ(java->path, java21.executable().string());
  EXPECT_TRUE(java->compatible);
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(stages.empty());
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(recorded, std::vector<std::string>{java21.executable().string()});
  EXPECT_EQ(java_path, java21.executable().string());

  // Next time it is the first candidate and nothing is written.
  ASSERT_TRUE(ensure().has_value());
  EXPECT_EQ(recorded.size(), 1u);
}

TEST_F(EnsureJavaRuntime, ReplacesAConfiguredIncompatibleRuntime) {
  test::FakeJava java17(dir / "jdk17", testing::runtime("17.0.12", "amd64"));
  test::FakeJava java21(dir / "jdk21", testing::runtime("21.0.5", "amd64"));
  search.environment = testing::environment({{"JAVA_HOME", (dir / "jdk21").string()}});
  java_path = java17.executable().string();

  auto java = ensure();
  ASSERT_TRUE(java.has_value());
  EXPECT_EQ(java->path, java21.executable().string());
  EXPECT_EQ(recorded, std::vector<std::string>{java21.executable().string()});
  EXPECT_EQ(java_path, java21.executable().string());
}

TEST_F(EnsureJavaRuntime, InstallsTheVendorsRuntimeThroughTheRedirectAndRecordsIt) {
  const std::string archive = testing::tar_gz(testing::runtime_entries(java_script("21.0.5")));
  publish(archive, archive.size());
  request.adoptium_api_base = std::string(kApiBase) + "//";
  // Leftovers of an interrupted attempt and a broken former runtime.
  test::write_file(runtime() / "java-21.staging/junk", "x");
  test::write_file(runtime() / "java-21.previous/junk", "x");
  test::write_file(runtime() / "java-21/broken/bin/java", "#!/bin/sh\nexit 1\n");

  auto java = ensure();
  ASSERT_TRUE(java.has_value()) << java.error().code << " " << java.error().detail.value_or("");
  const auto installed = runtime() / "java-21/jdk-21.0.5+11-jre/bin/java";
  EXPECT_EQ(*java, (models::JavaInstallation{installed.string(), "21.0.5", 21, "amd64", true}));
  EXPECT_EQ(stages, kInstalled);
  EXPECT_EQ(log, std::vector<std::string>{"Java 21 not found; installing managed Eclipse Temurin runtime"});
  EXPECT_EQ(recorded, std::vector<std::string>{installed.string()});
  EXPECT_EQ(progressed.load(), archive.size());
  EXPECT_FALSE(fs::exists(runtime() / "temurin-21.tar.gz"));
  EXPECT_FALSE(fs::exists(runtime() / "java-21.staging"));
  EXPECT_FALSE(fs::exists(runtime() / "java-21.previous"));
  EXPECT_FALSE(fs::exists(runtime() / "java-21/broken"));

  const auto requests = fake.requests();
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
    fs::remove_all(runtime(), ec);
    std::string checksum = sha256(archive);
    if (c.upper_case_checksum) std::transform(checksum.begin(), checksum.end(), checksum.begin(), ::toupper);
    publish_reply(200, release_reply(checksum, c.size).dump());
    fake.redirect(kLink, kAsset);
    fake.serve(kAsset, archive);
    java_path.reset();
    auto java = ensure();
    ASSERT_TRUE(java.has_value()) << java.error().code;
    EXPECT_TRUE(java->compatible);
  }
}

TEST_F(EnsureJavaRuntime, RefusesReleaseRepliesThatNameNoUsablePackage) {
  const std::string good_sum(64, 'a');
  auto package_with = [&](nlohmann::json package) {
    return nlohmann::json::array({{{"binary", {{"package", std::move(package)}}}}}).dump();
  };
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
    recorded.clear();
    fake.clear_requests();
    publish_reply(c.status, c.body);
    auto java = ensure();
    ASSERT_FALSE(java.has_value());
    EXPECT_EQ(java.error().code, c.code);
    EXPECT_EQ(java.error().retryable, c.retryable);
    if (c.detail) {
      EXPECT_EQ(java.error().detail, c.detail);
    }
    EXPECT_EQ(stages, kFailed);
    EXPECT_TRUE(recorded.empty());
    EXPECT_EQ(fake.requests().size(), 1u) << "only the release service was asked";
  }
}

TEST_F(EnsureJavaRuntime, RefusesAReleaseServiceOnAForeignHost) {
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
  auto with = [](std::vector<TarEntry> extra) {
    auto entries = testing::runtime_entries(java_script("21.0.5"));
    entries.insert(entries.end(), extra.begin(), extra.end());
    return testing::tar_gz(entries);
  };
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
    recorded.clear();
    java_path.reset();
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
    EXPECT_TRUE(recorded.empty());
    EXPECT_TRUE(fs::exists(runtime() / "java-21/old/bin/java"));
    EXPECT_TRUE(fs::exists(runtime() / "temurin-21.tar.gz")) << "kept for the next attempt";
    EXPECT_FALSE(fs::exists(scratch / "planted"));
    EXPECT_FALSE(fs::exists(dir / "data/x"));
  }
}

TEST_F(EnsureJavaRuntime, AbsoluteEntryPathsAreUnpackedBelowTheRuntimeFolder) {
  auto entries = testing::runtime_entries(java_script("21.0.5"));
  for (auto& e : entries) e.path = "/" + e.path;
  publish(testing::tar_gz(entries));
  auto java = ensure();
  ASSERT_TRUE(java.has_value()) << java.error().code;
  EXPECT_EQ(java->path, (runtime() / "java-21/jdk-21.0.5+11-jre/bin/java").string());
}

// A runtime that fails its check right after installation used to be fetched again (~50 MB) on
// every install and launch, failing each time.
TEST_F(EnsureJavaRuntime, AnInstalledRuntimeThatFailsItsCheckIsAnErrorAndNotFetchedAgain) {
  const std::string broken = testing::tar_gz(
      testing::runtime_entries("#!/bin/sh\necho 'Error: Could not create the Java Virtual Machine.' >&2\nexit 1\n"));
  publish(broken);
  const auto java_file = runtime() / "java-21/jdk-21.0.5+11-jre/bin/java";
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
    EXPECT_TRUE(recorded.empty());
    EXPECT_TRUE(fs::exists(java_file)) << "the runtime stays installed";
    EXPECT_EQ(fake.count("/github-production-release-asset/temurin21.tar.gz"), 1u) << "downloaded once";
  }
  // The vendor publishes another package: that one is installed.
  const std::string fixed = testing::tar_gz(testing::runtime_entries(java_script("21.0.6")));
  publish(fixed);
  stages.clear();
  auto java = ensure();
  ASSERT_TRUE(java.has_value()) << java.error().code;
  EXPECT_TRUE(java->compatible);
  EXPECT_EQ(stages, kInstalled);
  EXPECT_FALSE(fs::exists(runtime() / "java-21.unusable"));
  EXPECT_EQ(fake.count("/github-production-release-asset/temurin21.tar.gz"), 2u);
}

TEST_F(EnsureJavaRuntime, AnInstalledRuntimeOfAnotherMajorIsAnErrorToo) {
  publish(testing::tar_gz(testing::runtime_entries(java_script("17.0.12"))));
  auto java = ensure();
  ASSERT_FALSE(java.has_value());
  EXPECT_EQ(java.error().code, "JAVA_RUNTIME_UNUSABLE");
  EXPECT_NE(java.error().detail->find("java.version = 17.0.12"), std::string::npos) << *java.error().detail;
  EXPECT_TRUE(recorded.empty());
}

TEST_F(EnsureJavaRuntime, AFailedRecordIsTheResultButTheRuntimeStays) {
  publish(testing::tar_gz(testing::runtime_entries(java_script("21.0.5"))));
  record_failure = error::io_error("применить настройки", std::make_error_code(std::errc::read_only_file_system));
  auto java = ensure();
  ASSERT_FALSE(java.has_value());
  EXPECT_EQ(java.error(), *record_failure);
  EXPECT_EQ(stages, kInstalled);
  EXPECT_TRUE(fs::exists(runtime() / "java-21/jdk-21.0.5+11-jre/bin/java"));
}

// The settings as the application keeps them in memory, beside "settings.json".
struct SettingsInMemory {
  std::mutex mutex;
  settings::UserSettings value;
  settings::UserSettings get() {
    std::lock_guard lock(mutex);
    return value;
  }
  void set(const settings::UserSettings& s) {
    std::lock_guard lock(mutex);
    value = s;
  }
};

TEST_F(EnsureJavaRuntime, RecordsTheRuntimeInTheCurrentSettingsWithoutUndoingASaveMadeMeanwhile) {
  const auto data = request.data_folder;
  SettingsInMemory memory;
  const auto publish = [&](const settings::UserSettings& s) { memory.set(s); };
  ASSERT_TRUE(
      settings::save_user_settings(data, settings::UserSettings::defaults(data / "instance"), std::nullopt, publish)
          .has_value());
  record_through = [&](const std::string& path) {
    return record_java_path_setting(
        data, std::nullopt, path, [&] { return memory.get(); }, publish);
  };

  // While the runtime downloads, the player saves other settings.
  const std::string archive = testing::tar_gz(testing::runtime_entries(java_script("21.0.5")));
  publish_reply(200, release_reply(sha256(archive), nullptr).dump());
  fake.redirect(kLink, kAsset);
  fake.on("GET", kAsset, [&](const test::FakeRequest&) {
    auto changed = memory.get();
    changed.max_memory_mb = 4096;
    EXPECT_TRUE(settings::save_user_settings(data, changed, std::nullopt, publish).has_value());
    test::FakeResponse answer;
    answer.body = archive;
    return answer;
  });

  auto java = ensure();
  ASSERT_TRUE(java.has_value()) << java.error().code;
  auto stored = settings::parse_user_settings(test::read_file(data / "settings.json"));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->java_path, java->path);
  EXPECT_EQ(stored->max_memory_mb, 4096u);
  EXPECT_EQ(memory.get(), *stored);
  EXPECT_EQ(java_path, java->path);
}

TEST(JavaReleaseUrl, JoinsTheBaseWithoutItsTrailingSlashes) {
  const std::string expected =
      "https://api.adoptium.net/v3/assets/latest/21/hotspot?architecture=x64&image_type=jre&jvm_impl=hotspot&os=linux"
      "&vendor=eclipse";
  EXPECT_EQ(java_release_url("https://api.adoptium.net/v3", 21), expected);
  EXPECT_EQ(java_release_url("https://api.adoptium.net/v3///", 21), expected);
}

}  // namespace
}  // namespace kyv::java
