// The server's manifest over real HTTPS (a local server under the real host name) and the
// installed record in a real game folder.
#include "manifests/manifest_sources.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "config/app_config.hpp"
#include "kyv/deployment.hpp"
#include "manifest_header.hpp"
#include "manifests/builtin_manifest.hpp"
#include "manifests/validate.hpp"
#include "temp_dir.hpp"
#include "test_client.hpp"

namespace kyv::manifests {
namespace {

namespace fs = std::filesystem;
using test::FakeResponse;
using test::HttpsFake;
using test::read_file;
using test::TempDir;
using test::write_file;

const std::string kPath = "/launcher/modpack.manifest.json";
const std::string kUrl = fmt::format("https://{}{}", deployment::server_web_host, kPath);

ModpackManifest server_manifest() {
  auto m = manifest_header();
  m.pack_version = "1.8.0";
  m.change_log = {"Новая версия"};
  m.mods = {good_mod("create"), good_mod("jei")};
  m.mods[0].side = ModSide::both;
  m.mods[1].toggleable = true;
  return m;
}

class FetchRemoteManifest : public ::testing::Test {
 protected:
  HttpsFake fake;
  downloads::TestClient client{fake};
  config::AppConfig config = config::parse_app_config(config::builtin_config_text()).value();

  Result<ModpackManifest> fetch() { return fetch_remote_manifest(config, *client.downloader); }
  LauncherError fetch_error() {
    auto result = fetch();
    EXPECT_FALSE(result.has_value());
    return result ? LauncherError() : result.error();
  }
};

TEST_F(FetchRemoteManifest, TheBuiltInConfigurationPointsAtTheServersManifest) {
  EXPECT_EQ(config.manifest_url, kUrl);
  fake.respond("GET", kPath, 200, serialize_manifest_pretty(server_manifest()));
  EXPECT_EQ(fetch(), server_manifest());
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].host, deployment::server_web_host);
}

TEST_F(FetchRemoteManifest, WithoutAManifestUrlTheBuiltInManifestAnswersWithoutARequest) {
  config.manifest_url.reset();
  EXPECT_EQ(fetch(), local_manifest());
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(FetchRemoteManifest, AnAddressOffTheServersHostsIsRefusedBeforeAnyRequest) {
  struct Case {
    std::string url;
    std::string code;
  } cases[] = {
      {fmt::format("http://{}{}", deployment::server_web_host, kPath), "INSECURE_URL"},
      {"https://piston-meta.mojang.com/launcher/modpack.manifest.json", "HOST_NOT_ALLOWED"},
      {fmt::format("https://{}.evil.org{}", deployment::server_web_host, kPath), "HOST_NOT_ALLOWED"},
      {"https://exa mple/", "INVALID_URL"},
  };
  for (const auto& c : cases) {
    config.manifest_url = c.url;
    EXPECT_EQ(fetch_error().code, c.code) << c.url;
  }
  // A subdomain of the server's host is the server's.
  fake.respond("GET", kPath, 200, serialize_manifest_pretty(server_manifest()));
  const std::string cdn = fmt::format("cdn.{}", deployment::server_web_host);
  config.manifest_url = fmt::format("https://{}{}", cdn, kPath);
  downloads::DownloaderOptions options;
  options.extra_ca_file = test::test_pki().ca_file;
  options.connect_to = {fake.connect_to(cdn)};
  const auto downloader = downloads::Downloader::create(options).value();
  EXPECT_EQ(fetch_remote_manifest(config, downloader), server_manifest());
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].host, cdn);
}

TEST_F(FetchRemoteManifest, RefusalsAndRedirectsTheClientDoesNotFollowAreHttpErrors) {
  fake.respond("GET", kPath, 503, "down");
  auto error = fetch_error();
  EXPECT_EQ(error.code, "MANIFEST_HTTP_ERROR");
  EXPECT_EQ(error.message, "Сервер manifest временно недоступен");
  EXPECT_EQ(error.detail, "HTTP 503 Service Unavailable");
  EXPECT_EQ(error.recommendation, "Лаунчер продолжит работу с локальным manifest.");
  EXPECT_TRUE(error.retryable);

  fake.respond("GET", kPath, 404, "");
  EXPECT_EQ(fetch_error().detail, "HTTP 404 Not Found");
  fake.respond("GET", kPath, 599, "");
  EXPECT_EQ(fetch_error().detail, "HTTP 599 <unknown status code>");

  // A plain-http target is not followed: the redirect answer itself comes back, saying why.
  const auto other = fmt::format("http://{}/other.json", deployment::server_web_host);
  fake.redirect(kPath, other);
  error = fetch_error();
  EXPECT_EQ(error.code, "MANIFEST_HTTP_ERROR");
  EXPECT_EQ(error.detail, "HTTP 302 Found; переадресация на " + other + " не выполнена: адрес не HTTPS");
}

TEST_F(FetchRemoteManifest, TheSizeLimitIsFiveMebibytesExactly) {
  const std::string manifest = serialize_manifest_pretty(server_manifest());
  const std::string at_limit = manifest + std::string(kMaxRemoteManifestBytes - manifest.size(), ' ');
  ASSERT_EQ(at_limit.size(), 5'242'880u);

  fake.respond("GET", kPath, 200, at_limit);
  EXPECT_EQ(fetch(), server_manifest());

  // Announced one byte over: refused on the announcement (the server sends no body at all, so
  // reading it would have failed as a network error instead).
  fake.on("GET", kPath, [&](const test::FakeRequest&) {
    FakeResponse r;
    r.body = at_limit + " ";
    r.cut_after = 0;
    return r;
  });
  auto error = fetch_error();
  EXPECT_EQ(error.code, "MANIFEST_TOO_LARGE");
  EXPECT_EQ(error.message, "Manifest превышает допустимый размер");
  EXPECT_FALSE(error.retryable);

  // No announced length: refused once the body passes the limit.
  fake.on("GET", kPath, [&](const test::FakeRequest&) {
    FakeResponse r;
    r.body = at_limit + " ";
    r.chunked = true;
    return r;
  });
  EXPECT_EQ(fetch_error().code, "MANIFEST_TOO_LARGE");
}

TEST_F(FetchRemoteManifest, ABodyCutShortIsANetworkErrorOfReadingTheManifest) {
  fake.on("GET", kPath, [](const test::FakeRequest&) {
    FakeResponse r;
    r.body = serialize_manifest_pretty(server_manifest());
    r.cut_after = 10;
    return r;
  });
  const auto error = fetch_error();
  EXPECT_EQ(error.code, "NETWORK_ERROR");
  EXPECT_EQ(error.message, "Не удалось прочитать manifest");
}

TEST_F(FetchRemoteManifest, NoServerIsANetworkErrorOfFetchingTheManifest) {
  config.manifest_url = fmt::format("https://unmapped.{}{}", deployment::server_web_host, kPath);
  downloads::DownloaderOptions options;
  options.extra_ca_file = test::test_pki().ca_file;
  // Port 9 on loopback: nothing listens there.
  options.connect_to = {fmt::format("unmapped.{}:443:127.0.0.1:9", deployment::server_web_host)};
  auto downloader = downloads::Downloader::create(options).value();
  auto result = fetch_remote_manifest(config, downloader);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "NETWORK_ERROR");
  EXPECT_EQ(result.error().message, "Не удалось получить manifest сборки");
  EXPECT_TRUE(result.error().retryable);
}

TEST_F(FetchRemoteManifest, BodiesThatAreNotACheckedManifestForThisProfileAreRefused) {
  auto other_loader = server_manifest();
  other_loader.loader_version = "21.1.239";
  auto other_case = server_manifest();
  other_case.minecraft_version = "1.21.1 ";
  auto bad_digest = server_manifest();
  bad_digest.mods[0].sha256 = std::string(63, 'a');
  struct Case {
    std::string body;
    std::string code;
    std::optional<std::string> detail;
  } cases[] = {
      {serialize_manifest_pretty(server_manifest()) + " x", "INVALID_JSON", std::nullopt},
      {"", "INVALID_JSON", std::nullopt},
      {serialize_manifest_pretty(bad_digest), "INVALID_SHA256", "create"},
      // The detail names the manifest's versions, not the configuration's.
      {serialize_manifest_pretty(other_loader), "PROFILE_MISMATCH", "Minecraft 1.21.1, NeoForge 21.1.239"},
      {serialize_manifest_pretty(other_case), "PROFILE_MISMATCH", "Minecraft 1.21.1 , NeoForge 21.1.238"},
  };
  for (const auto& c : cases) {
    fake.respond("GET", kPath, 200, c.body);
    const auto error = fetch_error();
    EXPECT_EQ(error.code, c.code) << c.body.substr(0, 40);
    if (c.detail) {
      EXPECT_EQ(error.detail, c.detail);
    }
  }
  // The loader's name, Java version and server are not compared.
  auto other_server = server_manifest();
  other_server.loader = "NeoForge";
  other_server.java_major_version = 17;
  other_server.server.address = "elsewhere:1";
  fake.respond("GET", kPath, 200, serialize_manifest_pretty(other_server));
  EXPECT_EQ(fetch(), other_server);
}

class InstalledRecord : public ::testing::Test {
 protected:
  TempDir game;
  fs::path record = game / ".launcher" / "installed-manifest.json";
  // This launcher's game and loader versions.
  static constexpr GameProfile kProfile{.minecraft_version = "1.21.1", .loader_version = "21.1.238"};

  std::optional<ModpackManifest> installed() {
    auto result = read_installed_manifest(game.path());
    EXPECT_TRUE(result.has_value()) << result.error().message;
    return result.value_or(std::nullopt);
  }
};

TEST_F(InstalledRecord, WrittenInTheIndentedFormAndReadBackEqual) {
  // No ".launcher" folder yet: nothing to read, and the write creates it.
  EXPECT_EQ(installed(), std::nullopt);
  auto manifest = server_manifest();
  manifest.mods[1].sha256.reset();
  manifest.mods[1].side = ModSide::server;
  manifest.mods[1].toggleable = false;
  ASSERT_TRUE(write_installed_manifest(game.path(), manifest).has_value());
  EXPECT_EQ(read_file(record), serialize_manifest_pretty(manifest));
  EXPECT_NE(read_file(record).back(), '\n');
  EXPECT_FALSE(fs::exists(game / ".launcher" / "installed-manifest.json.part"));
  EXPECT_EQ(installed(), manifest);

  // A second write replaces the first; a leftover ".part" of a failed write is overwritten.
  write_file(game / ".launcher" / "installed-manifest.json.part", "half");
  manifest.pack_version = "1.9.0";
  ASSERT_TRUE(write_installed_manifest(game.path(), manifest).has_value());
  EXPECT_EQ(installed(), manifest);
}

TEST_F(InstalledRecord, ARecordThatExistsButIsNotACheckedManifestIsAnError) {
  auto bad_digest = server_manifest();
  bad_digest.mods[0].sha256 = std::string(63, 'b');
  struct Case {
    std::string content;
    std::string code;
  } cases[] = {
      {"not json", "INVALID_JSON"},
      {"", "INVALID_JSON"},
      {"{\"schemaVersion\":1}", "INVALID_JSON"},
      {std::string("{\"packId\":\"\xff\"}"), "INVALID_JSON"},
      {serialize_manifest_pretty(bad_digest), "INVALID_SHA256"},
  };
  for (const auto& c : cases) {
    write_file(record, c.content);
    auto result = read_installed_manifest(game.path());
    ASSERT_FALSE(result.has_value()) << c.content;
    EXPECT_EQ(result.error().code, c.code) << c.content;
    // Those who act on the record take such a one as none, and learn why.
    const auto taken = read_installed_record(game.path(), kProfile);
    EXPECT_EQ(taken.manifest, std::nullopt);
    ASSERT_TRUE(taken.damage.has_value());
    EXPECT_EQ(taken.damage->code, c.code);
    EXPECT_EQ(damaged_record_line(*taken.damage).rfind("Installed modpack record cannot be used", 0), 0u);
  }
  fs::remove(record);
  fs::create_directories(record);
  auto result = read_installed_manifest(game.path());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "IO_ERROR");
  EXPECT_EQ(result.error().message, "Не удалось прочитать установленный manifest");
  EXPECT_EQ(read_installed_record(game.path(), kProfile).damage->code, "IO_ERROR");
}

// A record of another game or loader version is no record of this launcher's pack: refused as the
// server's manifest would be, and taken as none by those who act on it.
TEST_F(InstalledRecord, ARecordOfAnotherGameOrLoaderVersionIsRefused) {
  struct Case {
    const char* name;
    std::function<void(ModpackManifest&)> change;
    std::optional<std::string> detail;  // none: the record is used
  } cases[] = {
      {"this launcher's", [](ModpackManifest&) {}, std::nullopt},
      {"another game version", [](ModpackManifest& m) { m.minecraft_version = "1.21.2"; },
       "Minecraft 1.21.2, NeoForge 21.1.238"},
      {"another loader version", [](ModpackManifest& m) { m.loader_version = "21.1.239"; },
       "Minecraft 1.21.1, NeoForge 21.1.239"},
      {"a blank after the game version", [](ModpackManifest& m) { m.minecraft_version = "1.21.1 "; },
       "Minecraft 1.21.1 , NeoForge 21.1.238"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto manifest = server_manifest();
    c.change(manifest);
    ASSERT_TRUE(write_installed_manifest(game.path(), manifest).has_value());
    const auto taken = read_installed_record(game.path(), kProfile);
    if (!c.detail) {
      EXPECT_EQ(taken.manifest, manifest);
      EXPECT_EQ(taken.damage, std::nullopt);
      continue;
    }
    EXPECT_EQ(taken.manifest, std::nullopt);
    ASSERT_TRUE(taken.damage.has_value());
    EXPECT_EQ(taken.damage->code, "PROFILE_MISMATCH");
    EXPECT_EQ(taken.damage->message, "Установленная сборка предназначена для другой версии игры");
    EXPECT_EQ(taken.damage->detail, c.detail);
  }
}

// The record is never downloaded from: the host list that guards downloads does not apply, so a
// record from an earlier build, whose mods came from another host, stays usable. The server's
// manifest is still held to it.
TEST_F(InstalledRecord, AnAddressOnAHostNoLongerAllowedStillReads) {
  auto manifest = server_manifest();
  manifest.mods[0].download_url = "https://cdn.elsewhere.example/mods/a.jar";
  EXPECT_EQ(validate(manifest).error().code, "HOST_NOT_ALLOWED");
  ASSERT_TRUE(write_installed_manifest(game.path(), manifest).has_value());
  EXPECT_EQ(installed(), manifest);
  const auto taken = read_installed_record(game.path(), kProfile);
  EXPECT_EQ(taken.manifest, manifest);
  EXPECT_EQ(taken.damage, std::nullopt);
  // Plain http is still refused: that is no address this launcher ever wrote.
  manifest.mods[0].download_url = "http://cdn.elsewhere.example/mods/a.jar";
  ASSERT_TRUE(write_installed_manifest(game.path(), manifest).has_value());
  EXPECT_EQ(read_installed_manifest(game.path()).error().code, "INSECURE_URL");
}

TEST_F(InstalledRecord, WriteFailuresNameTheirStepAndKeepTheOldRecord) {
  // ".launcher" is a file: the folder cannot be made.
  write_file(game / ".launcher", "x");
  auto failed = write_installed_manifest(game.path(), server_manifest());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "Не удалось создать служебную папку профиля");
  fs::remove(game / ".launcher");

  // A folder where the record belongs: the new record cannot take its place, and no temporary
  // file is left beside it.
  fs::create_directories(game / ".launcher" / "installed-manifest.json" / "x");
  auto newer = server_manifest();
  newer.pack_version = "2.0.0";
  failed = write_installed_manifest(game.path(), newer);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "Не удалось применить manifest");
  EXPECT_TRUE(fs::exists(game / ".launcher" / "installed-manifest.json" / "x"));
  EXPECT_EQ(std::distance(fs::directory_iterator(game / ".launcher"), {}), 1);
}

}  // namespace
}  // namespace kyv::manifests
