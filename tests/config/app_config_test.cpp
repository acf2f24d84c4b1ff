/*
 * Tests the launcher configuration: strict JSON reading of the built-in text and of files, the
 * validation that follows reading, and load_app_config, which reads a file from a folder or falls
 * back to the built-in text. Reading cases take the built-in configuration, change one thing in
 * its JSON tree through builtin_with, and compare the reader's exact error description. Check
 * cases change a parsed AppConfig and compare the code and detail that validate_app_config
 * returns. Loading tests write into a fresh temporary folder, so each case sees only the file it
 * placed.
 */
#include <gtest/gtest.h>

#include <functional>

#include "config/app_config.hpp"
#include "kyv/deployment.hpp"
#include "temp_dir.hpp"

namespace kyv::config {
namespace {

using Edit = std::function<void(nlohmann::ordered_json&)>;

// The built-in configuration with one change, as a file would hold it.
std::string builtin_with(const Edit& edit) {
  // ordered_json keeps the built-in key order, so the dumped text differs only by the edit; a
  // newly added key goes to the end.
  auto tree = nlohmann::ordered_json::parse(builtin_config_text());
  edit(tree);
  return tree.dump(2);
}

// value() throws if the built-in text ever fails to read, which fails whichever test called it.
AppConfig builtin() { return parse_app_config(builtin_config_text()).value(); }

TEST(BuiltinConfig, ReadsChecksAndWritesBackWithKeysInDeclarationOrder) {
  auto config = parse_app_config(builtin_config_text());
  ASSERT_TRUE(config) << config.error().text();
  EXPECT_TRUE(validate_app_config(*config));
  // Writing back must give the built-in text byte for byte: two-space indent, declaration order,
  // and a final newline that write_pretty does not add.
  EXPECT_EQ(json::write_pretty(*config).value() + "\n", builtin_config_text());

  std::vector<std::string> keys;
  const auto tree = json::to_json(*config).value();
  for (const auto& item : tree.items()) keys.push_back(item.key());
  // 17 keys in declaration order; the array form below must have exactly this many elements.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "profileName", "minecraftVersion", "loader", "loaderVersion", "loaderInstallerSha256",
                      "serverAddress", "manifestUrl", "newsUrl", "siteUrl", "discordUrl", "registrationUrl",
                      "authApiUrl", "javaMajorVersion", "microsoftClientId", "updateChannel", "endpoints", "ui"}));
  EXPECT_EQ(json::write_compact(config->ui).value(),
            R"({"defaultSceneQuality":"high","defaultMotion":"system","maxSceneFps":60})");
}

TEST(BuiltinConfig, TakesTheDeploymentValuesOfThisBuild) {
  const AppConfig c = builtin();
  // Expected addresses are built from the build's deployment constants, so the test holds for any
  // deployment.
  const std::string web = "https://" + std::string(deployment::server_web_host);
  EXPECT_EQ(c.server_address, deployment::server_game_address);
  EXPECT_EQ(c.site_url, web);
  EXPECT_EQ(c.manifest_url, web + "/launcher/modpack.manifest.json");
  EXPECT_EQ(c.news_url, web + "/launcher/news.json");
  EXPECT_EQ(c.registration_url, web + "/register/");
  EXPECT_EQ(c.auth_api_url, web + "/api/v1");
  EXPECT_EQ(c.microsoft_client_id, deployment::microsoft_client_id);
  EXPECT_EQ(c.discord_url, std::nullopt);
  EXPECT_EQ(c.java_major_version, 21u);
  EXPECT_EQ(c.loader_version, "21.1.238");
  // The installer's digest is the build's, or none when the build pins none.
  if (deployment::neoforge_installer_sha256.empty()) {
    EXPECT_EQ(c.loader_installer_sha256, std::nullopt);
  } else {
    EXPECT_EQ(c.loader_installer_sha256, deployment::neoforge_installer_sha256);
  }
  EXPECT_EQ(c.endpoints.mojang_version_manifest, "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json");
  EXPECT_EQ(c.endpoints.adoptium_api_base, "https://api.adoptium.net/v3");
}

// One reading case: an edit to the JSON tree and the exact description the reader must give.
struct ReadCase {
  const char* name;
  Edit edit;
  const char* error;  // description of the reader's error, or nullptr when the text reads
};

class ConfigReading : public testing::TestWithParam<ReadCase> {};

TEST_P(ConfigReading, FollowsTheStrictRules) {
  auto config = parse_app_config(builtin_with(GetParam().edit));
  if (GetParam().error == nullptr) {
    EXPECT_TRUE(config) << config.error().text();
  } else {
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().description, GetParam().error);
    // Every reading failure points into the text, so its line is at least 1.
    EXPECT_GT(config.error().line, 0u);
  }
}

// Row names become test names, so they must be unique and use only letters, digits and
// underscores. For javaMajorVersion, -1, 21.5 and 4294967296 are refused, while 4294967295 (the
// u32 maximum) reads. ui may also be given as an array of its three fields, in order.
INSTANTIATE_TEST_SUITE_P(
    Config, ConfigReading,
    testing::Values(
        ReadCase{
            "optional_keys_omitted",
            [](auto& t) {
              // These five keys may be left out or set to null, and both read as no value.
              for (auto key : {"manifestUrl", "newsUrl", "discordUrl", "microsoftClientId", "loaderInstallerSha256"})
                t.erase(key);
            },
            nullptr},
        ReadCase{
            "optional_keys_null",
            [](auto& t) {
              for (auto key : {"manifestUrl", "newsUrl", "discordUrl", "microsoftClientId", "loaderInstallerSha256"})
                t[key] = nullptr;
            },
            nullptr},
        ReadCase{"site_url_omitted", [](auto& t) { t.erase("siteUrl"); }, "missing field `siteUrl`"},
        ReadCase{"first_missing_named",
                 [](auto& t) {
                   // With two keys missing, the error names loader, the one earlier in declaration
                   // order, even though ui was erased first.
                   t.erase("ui");
                   t.erase("loader");
                 },
                 "missing field `loader`"},
        ReadCase{"foreign_key_skipped", [](auto& t) { t["//"] = nlohmann::ordered_json::parse(R"({"a":[1,{}]})"); },
                 nullptr},
        ReadCase{"key_in_other_case",
                 [](auto& t) {
                   // Keys match case-sensitively: ProfileName is an unknown key and is skipped
                   // like "//", so profileName is reported missing.
                   t["ProfileName"] = t["profileName"];
                   t.erase("profileName");
                 },
                 "missing field `profileName`"},
        ReadCase{"java_major_negative", [](auto& t) { t["javaMajorVersion"] = -1; },
                 "invalid value: integer `-1`, expected u32"},
        ReadCase{"java_major_fraction", [](auto& t) { t["javaMajorVersion"] = 21.5; },
                 "invalid type: floating point `21.5`, expected u32"},
        ReadCase{"java_major_too_large", [](auto& t) { t["javaMajorVersion"] = 4294967296ULL; },
                 "invalid value: integer `4294967296`, expected u32"},
        ReadCase{"java_major_largest", [](auto& t) { t["javaMajorVersion"] = 4294967295ULL; }, nullptr},
        ReadCase{"endpoints_not_an_object", [](auto& t) { t["endpoints"] = "x"; },
                 "invalid type: string \"x\", expected struct EndpointConfig"},
        ReadCase{"ui_fps_as_text", [](auto& t) { t["ui"]["maxSceneFps"] = "60"; },
                 "invalid type: string \"60\", expected u32"},
        ReadCase{"ui_as_array", [](auto& t) { t["ui"] = nlohmann::ordered_json::parse(R"(["low","reduce",30])"); },
                 nullptr},
        ReadCase{"ui_array_short", [](auto& t) { t["ui"] = nlohmann::ordered_json::parse(R"(["low"])"); },
                 "invalid length 1, expected struct UiConfig with 3 elements"},
        ReadCase{"endpoints_missing_one", [](auto& t) { t["endpoints"].erase("xstsAuthorize"); },
                 "missing field `xstsAuthorize`"}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(ConfigReading, RepeatedKeyAndTrailingTextAreRefusedWithPositions) {
  std::string text = builtin_config_text();
  std::string twice = text;
  twice.insert(twice.rfind('}'), ",\n  \"ui\": {}\n");
  EXPECT_EQ(parse_app_config(twice).error().text(), "duplicate field `ui` at line 35 column 6");
  EXPECT_EQ(parse_app_config(text + "{}").error().text(), "trailing characters at line 35 column 1");
  EXPECT_EQ(parse_app_config(text + " x").error().text(), "trailing characters at line 35 column 2");
  // Trailing white space, CR included, is accepted.
  EXPECT_TRUE(parse_app_config(text + "\r\n\t "));
}

TEST(ConfigReading, ArrayFormReadsLikeTheObject) {
  auto tree = nlohmann::ordered_json::parse(builtin_config_text());
  auto as_array = nlohmann::ordered_json::array();
  // The values in key order form the array form, which must read equal to the object form.
  for (auto& item : tree.items()) as_array.push_back(item.value());
  EXPECT_EQ(parse_app_config(as_array.dump()), builtin());
  // Dropping the last element leaves 16 of the 17 elements; the array form allows none to be
  // missing.
  as_array.erase(as_array.size() - 1);
  EXPECT_EQ(parse_app_config(as_array.dump()).error().description,
            "invalid length 16, expected struct AppConfig with 17 elements");
}

// One check case; detail is compared only when it is not null.
struct CheckCase {
  const char* name;
  std::function<void(AppConfig&)> edit;
  const char* code;  // nullptr when the check passes
  const char* detail;
};

class ConfigCheck : public testing::TestWithParam<CheckCase> {};

TEST_P(ConfigCheck, AcceptsOnlyTheSupportedProfileAndHttpsAddresses) {
  AppConfig config = builtin();
  GetParam().edit(config);
  auto checked = validate_app_config(config);
  if (GetParam().code == nullptr) {
    EXPECT_TRUE(checked) << checked.error().code << " " << checked.error().detail.value_or("");
    return;
  }
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().code, GetParam().code);
  // Every check failure is final: it is not retryable and has no recommendation.
  EXPECT_FALSE(checked.error().retryable);
  EXPECT_EQ(checked.error().recommendation, std::nullopt);
  if (GetParam().detail != nullptr) {
    EXPECT_EQ(checked.error().detail, GetParam().detail);
  }
}

// The loader is compared ignoring case, but the game version exactly, so a trailing space fails.
// Each checked URL must use HTTPS, with the scheme's case ignored. The profile is checked before
// any URL, and site_url before auth_api_url; the first failure is the one reported. An installer
// digest, when present, must be exactly 64 hex digits of either case.
INSTANTIATE_TEST_SUITE_P(
    Config, ConfigCheck,
    testing::Values(
        CheckCase{"loader_any_case", [](auto& c) { c.loader = "NeoForge"; }, nullptr, nullptr},
        CheckCase{"older_game", [](auto& c) { c.minecraft_version = "1.21"; }, "UNSUPPORTED_PROFILE",
                  "Minecraft 1.21, loader neoforge"},
        CheckCase{"game_with_trailing_blank", [](auto& c) { c.minecraft_version = "1.21.1 "; }, "UNSUPPORTED_PROFILE",
                  "Minecraft 1.21.1 , loader neoforge"},
        CheckCase{"other_loader", [](auto& c) { c.loader = "Fabric"; }, "UNSUPPORTED_PROFILE",
                  "Minecraft 1.21.1, loader Fabric"},
        CheckCase{"site_http", [](auto& c) { c.site_url = "http://kyv-talma.example"; }, "INSECURE_CONFIG_URL",
                  "http://kyv-talma.example"},
        CheckCase{"site_not_a_url", [](auto& c) { c.site_url = "not a url"; }, "INVALID_CONFIG_URL", nullptr},
        CheckCase{"site_empty", [](auto& c) { c.site_url = ""; }, "INVALID_CONFIG_URL", nullptr},
        CheckCase{"site_foreign_scheme", [](auto& c) { c.site_url = "ftp://kyv-talma.example/"; },
                  "INSECURE_CONFIG_URL", "ftp://kyv-talma.example/"},
        CheckCase{"scheme_in_capitals", [](auto& c) { c.auth_api_url = "HTTPS://kyv-talma.example/api/v1"; }, nullptr,
                  nullptr},
        CheckCase{"registration_http", [](auto& c) { c.registration_url = "http://x.example/register/"; },
                  "INSECURE_CONFIG_URL", "http://x.example/register/"},
        CheckCase{"version_manifest_http",
                  [](auto& c) { c.endpoints.mojang_version_manifest = "http://piston-meta.mojang.com/x.json"; },
                  "INSECURE_CONFIG_URL", "http://piston-meta.mojang.com/x.json"},
        CheckCase{"maven_http", [](auto& c) { c.endpoints.neo_forge_maven_base = "http://maven.neoforged.net/r"; },
                  "INSECURE_CONFIG_URL", "http://maven.neoforged.net/r"},
        CheckCase{"first_failure_in_order",
                  [](auto& c) {
                    // "::" alone would fail as an invalid URL, but site_url is checked first, so
                    // its insecure error is the one reported.
                    c.auth_api_url = "::";
                    c.site_url = "http://a.example";
                  },
                  "INSECURE_CONFIG_URL", "http://a.example"},
        CheckCase{"profile_before_urls",
                  [](auto& c) {
                    c.site_url = "http://a.example";
                    c.loader = "forge";
                  },
                  "UNSUPPORTED_PROFILE", nullptr},
        // The installer's digest, when one is given, is one a download can be checked against.
        CheckCase{"installer_digest_upper_case", [](auto& c) { c.loader_installer_sha256 = std::string(64, 'A'); },
                  nullptr, nullptr},
        CheckCase{"installer_digest_none", [](auto& c) { c.loader_installer_sha256 = std::nullopt; }, nullptr, nullptr},
        CheckCase{"installer_digest_short", [](auto& c) { c.loader_installer_sha256 = std::string(63, 'a'); },
                  "INVALID_CONFIG_CHECKSUM", nullptr},
        CheckCase{"installer_digest_not_hex", [](auto& c) { c.loader_installer_sha256 = "g" + std::string(63, 'a'); },
                  "INVALID_CONFIG_CHECKSUM", nullptr},
        CheckCase{"installer_digest_with_a_file_name",
                  [](auto& c) { c.loader_installer_sha256 = std::string(64, 'a') + "  installer.jar"; },
                  "INVALID_CONFIG_CHECKSUM", nullptr},
        CheckCase{"unchecked_fields",
                  [](auto& c) {
                    // None of these fields is checked, so plain http, text that is not a URL and a
                    // Java version of 0 all pass.
                    c.news_url = "http://kyv-talma.example/news.json";
                    c.manifest_url = "http://kyv-talma.example/m.json";
                    c.endpoints.mojang_resources_base = "http://resources.download.minecraft.net";
                    c.endpoints.adoptium_api_base = "not a url";
                    c.java_major_version = 0;
                  },
                  nullptr, nullptr}),
    [](const testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

TEST(ConfigCheck, InvalidUrlCarriesTheParsersDescription) {
  AppConfig config = builtin();
  config.site_url = "not a url";
  auto checked = validate_app_config(config);
  ASSERT_FALSE(checked);
  // message is fixed text for the user, while detail carries the URL parser's own non-empty
  // description.
  EXPECT_EQ(checked.error().message, "Некорректный URL в конфигурации");
  ASSERT_TRUE(checked.error().detail);
  EXPECT_FALSE(checked.error().detail->empty());
}

TEST(LoadConfig, WithoutAFileTheBuiltInConfigurationIsUsed) {
  test::TempDir dir;
  // The empty folder has no launcher.config.json, so the built-in text is used.
  EXPECT_EQ(load_app_config(dir.path()), builtin());
}

TEST(LoadConfig, AFileReplacesTheBuiltInConfigurationWhole) {
  test::TempDir dir;
  test::write_file(dir / "launcher.config.json", builtin_with([](auto& t) {
                     t["profileName"] = "Другой";
                     // The file is not merged with the built-in configuration: a key it leaves out
                     // stays absent and does not take the built-in value.
                     t.erase("manifestUrl");
                   }));
  auto config = load_app_config(dir.path());
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->profile_name, "Другой");
  EXPECT_EQ(config->manifest_url, std::nullopt);
}

// A file that exists but fails never falls back to the built-in configuration. Invalid UTF-8 is an
// IO_ERROR like a folder in the file's place, while NUL bytes and a leading byte-order mark are
// read and refused as JSON. Profile and HTTPS failures come from validation after a successful
// read.
TEST(LoadConfig, ABadFileStopsStartUpWithoutFallingBack) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> place;
    const char* code;
    const char* message;
  } cases[] = {
      {"unreadable_json", [](auto& p) { test::write_file(p, "{\"profileName\": 1}"); }, "INVALID_JSON",
       "Получены некорректные данные"},
      {"invalid_utf8", [](auto& p) { test::write_file(p, "{\"profileName\": \"\xff\"}"); }, "IO_ERROR",
       "Не удалось прочитать launcher.config.json"},
      {"folder_in_its_place", [](auto& p) { std::filesystem::create_directory(p); }, "IO_ERROR",
       "Не удалось прочитать launcher.config.json"},
      // What a crash leaves, and a byte-order mark: bad JSON, not a file that cannot be read.
      {"all_nul", [](auto& p) { test::write_file(p, std::string(2048, '\0')); }, "INVALID_JSON",
       "Получены некорректные данные"},
      {"byte_order_mark", [](auto& p) { test::write_file(p, "\xEF\xBB\xBF" + builtin_with([](auto&) {})); },
       "INVALID_JSON", "Получены некорректные данные"},
      {"unsupported_profile",
       [](auto& p) { test::write_file(p, builtin_with([](auto& t) { t["minecraftVersion"] = "1.20.1"; })); },
       "UNSUPPORTED_PROFILE", "Конфигурация содержит неподдерживаемый игровой профиль"},
      {"insecure_site",
       [](auto& p) { test::write_file(p, builtin_with([](auto& t) { t["siteUrl"] = "http://kyv-talma.example"; })); },
       "INSECURE_CONFIG_URL", "URL конфигурации должен использовать HTTPS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    c.place(dir / "launcher.config.json");
    auto config = load_app_config(dir.path());
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().code, c.code);
    EXPECT_EQ(config.error().message, c.message);
  }
}

TEST(LoadConfig, InvalidJsonNamesWhereTheFileWentWrong) {
  test::TempDir dir;
  test::write_file(dir / "launcher.config.json", "{\n  \"profileName\": 1\n}");
  auto config = load_app_config(dir.path());
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().detail, "invalid type: integer `1`, expected a string at line 2 column 18");
  // Invalid JSON in a file is retryable, unlike the validation failures above.
  EXPECT_TRUE(config.error().retryable);
}

TEST(LoadConfig, AFileWhoseMetadataCannotBeReadCountsAsAbsent) {
  test::TempDir dir;
  test::write_file(dir / "not-a-folder", "x");
  // A path that is a file, not a folder, makes the config file's metadata unreadable; that counts
  // as no file, and the built-in configuration is used.
  EXPECT_EQ(load_app_config(dir / "not-a-folder"), builtin());
}

}  // namespace
}  // namespace kyv::config
