/*
 * Tests `validate` on `ModpackManifest`. A parameterized table gives each case one change to a
 * valid three-mod manifest, then expects either a pass or a named error code with an exact detail.
 * Every case also checks that `validate` leaves its argument untouched and that failures are never
 * retryable. Two further tests show that duplicate checks fold case the same way under a Turkish
 * process locale. They also show that errors from the address and path checks come back unchanged,
 * while the validator's own errors carry fixed messages.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "kyv/deployment.hpp"
#include "manifest_header.hpp"
#include "manifests/validate.hpp"
#include "security/host_lists.hpp"
#include "security/https_url.hpp"
#include "security/relative_path.hpp"
#include "turkish_locale.hpp"

namespace kyv::manifests {
namespace {

// The three entries alpha, beta and gamma give the cases a second entry to break. Detail "beta" in
// the table therefore names the offending entry by its id.
ModpackManifest good_manifest() {
  ModpackManifest m = manifest_header();
  m.mods = {good_mod("alpha"), good_mod("beta"), good_mod("gamma")};
  return m;
}

// One row of the table: a name that becomes the test's suffix, the change to apply, and the
// expected outcome.
struct Case {
  const char* name;
  // Mutates the fresh valid manifest in place. An empty lambda leaves it valid, so the row expects
  // a pass.
  std::function<void(ModpackManifest&)> change;
  // Empty: the manifest passes.
  std::string code;
  // Compared exactly, so `std::nullopt` requires the error to carry no detail at all, not just any
  // detail.
  std::optional<std::string> detail;
  // The detail is the address check's own, compared whole in ValidateErrors.
  bool passed_through = false;
};

// Holds no state: each instance builds its own manifest from `good_manifest`, so rows cannot
// affect one another.
class Validate : public testing::TestWithParam<Case> {};

TEST_P(Validate, FirstBrokenRuleIsTheAnswer) {
  ModpackManifest manifest = good_manifest();
  GetParam().change(manifest);
  // The snapshot is taken after the change, so the comparison below proves that `validate` only
  // reads the manifest, even when it fails.
  const ModpackManifest before = manifest;
  auto result = validate(manifest);
  EXPECT_EQ(manifest, before);
  // On an unexpected failure, the streamed code and detail show which rule tripped.
  if (GetParam().code.empty()) {
    EXPECT_TRUE(result) << result.error().code << ": " << result.error().detail.value_or("");
    return;
  }
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, GetParam().code);
  // For passed-through errors the detail is whatever the security check wrote, so only the code is
  // pinned here.
  if (!GetParam().passed_through) {
    EXPECT_EQ(result.error().detail, GetParam().detail);
  }
  // No row's failure can be fixed by retrying, since the same manifest would fail again.
  EXPECT_FALSE(result.error().retryable);
}

// Returns a reference so the lambdas edit the entry in place. It needs at least two mods, which
// `good_manifest` always has.
ModEntry& second(ModpackManifest& m) { return m.mods[1]; }

INSTANTIATE_TEST_SUITE_P(
    Manifest, Validate,
    testing::Values(
        Case{"valid", [](ModpackManifest&) {}, "", std::nullopt},
        Case{"no_mods", [](ModpackManifest& m) { m.mods.clear(); }, "", std::nullopt},
        // Header
        Case{"schema_2_before_everything_else",
             [](ModpackManifest& m) {
               // Blanks every field and adds two empty entries, so identity, version and entries
               // are all broken. Only `MANIFEST_SCHEMA` with detail "2" is expected, which proves
               // the schema number is checked first.
               m = ModpackManifest{};
               m.schema_version = 2;
               m.mods = {ModEntry{}, ModEntry{}};
             },
             "MANIFEST_SCHEMA", "2"},
        Case{"schema_0", [](ModpackManifest& m) { m.schema_version = 0; }, "MANIFEST_SCHEMA", "0"},
        Case{"pack_id_blanks", [](ModpackManifest& m) { m.pack_id = "   "; }, "MANIFEST_IDENTITY", std::nullopt},
        Case{"pack_id_unicode_white_space", [](ModpackManifest& m) { m.pack_id = "\u3000\t\u0085\u00a0\u2028\v"; },
             "MANIFEST_IDENTITY", std::nullopt},
        Case{"pack_name_empty", [](ModpackManifest& m) { m.pack_name = ""; }, "MANIFEST_IDENTITY", std::nullopt},
        Case{"pack_id_padded", [](ModpackManifest& m) { m.pack_id = "\u3000kyv "; }, "", std::nullopt},
        Case{"version_two_numbers", [](ModpackManifest& m) { m.pack_version = "1.7"; }, "INVALID_PACK_VERSION",
             "unexpected end of input while parsing minor version number"},
        Case{"version_leading_v", [](ModpackManifest& m) { m.pack_version = "v1.7.1"; }, "INVALID_PACK_VERSION",
             "unexpected character 'v' while parsing major version number"},
        Case{"version_leading_zero", [](ModpackManifest& m) { m.pack_version = "1.07.1"; }, "INVALID_PACK_VERSION",
             "invalid leading zero in minor version number"},
        Case{"version_surrounding_blank", [](ModpackManifest& m) { m.pack_version = "1.7.1 "; },
             "INVALID_PACK_VERSION", "unexpected character ' ' after patch version number"},
        Case{"version_empty", [](ModpackManifest& m) { m.pack_version = ""; }, "INVALID_PACK_VERSION",
             "empty string, expected a semver version"},
        Case{"version_empty_pre_release", [](ModpackManifest& m) { m.pack_version = "1.7.1-"; },
             "INVALID_PACK_VERSION", "empty identifier segment in pre-release identifier"},
        Case{"version_pre_release_leading_zero", [](ModpackManifest& m) { m.pack_version = "1.7.1-rc.01"; },
             "INVALID_PACK_VERSION", "invalid leading zero in pre-release identifier"},
        Case{"version_bad_build_char", [](ModpackManifest& m) { m.pack_version = "1.7.1+a_b"; },
             "INVALID_PACK_VERSION", "unexpected character '_' after build metadata"},
        Case{"version_greek_pre_release", [](ModpackManifest& m) { m.pack_version = "1.7.1-aβ"; },
             "INVALID_PACK_VERSION", "unexpected character 'β' after pre-release identifier"},
        Case{"version_too_large", [](ModpackManifest& m) { m.pack_version = "18446744073709551616.0.0"; },
             "INVALID_PACK_VERSION", "value of major version number exceeds u64::MAX"},
        Case{"version_pre_release", [](ModpackManifest& m) { m.pack_version = "1.7.1-alpha.0.x-y"; }, "",
             std::nullopt},
        Case{"version_build", [](ModpackManifest& m) { m.pack_version = "1.7.1+build.007"; }, "", std::nullopt},
        Case{"version_both", [](ModpackManifest& m) { m.pack_version = "0.0.0-rc.1+sha.5114f85"; }, "",
             std::nullopt},
        Case{"loader_any_case", [](ModpackManifest& m) { m.loader = "NeoForge"; }, "", std::nullopt},
        Case{"loader_other", [](ModpackManifest& m) { m.loader = "forge"; }, "INVALID_LOADER", std::nullopt},
        // Entries
        Case{"duplicate_id_other_case", [](ModpackManifest& m) { second(m).id = "ALPHA"; }, "DUPLICATE_MOD_ID",
             "ALPHA"},
        Case{"duplicate_id_cyrillic_case",
             [](ModpackManifest& m) {
               // ё and Ё must count as the same id, so case folding reaches beyond ASCII. The
               // detail names the later entry, the one found to repeat.
               m.mods[0].id = "ёж";
               second(m).id = "ЁЖ";
             },
             "DUPLICATE_MOD_ID", "ЁЖ"},
        Case{"duplicate_file_other_case", [](ModpackManifest& m) { second(m).file_name = "Alpha.JAR"; },
             "DUPLICATE_MOD_FILE", "Alpha.JAR"},
        Case{"file_in_folder", [](ModpackManifest& m) { second(m).file_name = "sub/beta.jar"; }, "INVALID_MOD_PATH",
             "sub/beta.jar"},
        Case{"file_in_folder_repeated_slash", [](ModpackManifest& m) { second(m).file_name = "sub//beta.jar"; },
             "INVALID_MOD_PATH", "sub//beta.jar"},
        // The system would read only "..": refused before anything else is looked at.
        Case{"file_with_nul", [](ModpackManifest& m) { second(m).file_name = std::string("..\0.jar", 7); },
             "UNSAFE_PATH", std::string("..\0.jar", 7)},
        Case{"file_parent", [](ModpackManifest& m) { second(m).file_name = "../beta.jar"; }, "PATH_TRAVERSAL",
             "../beta.jar"},
        Case{"file_dot_first", [](ModpackManifest& m) { second(m).file_name = "./beta.jar"; }, "PATH_TRAVERSAL",
             "./beta.jar"},
        Case{"file_absolute", [](ModpackManifest& m) { second(m).file_name = "/beta.jar"; }, "UNSAFE_PATH",
             "/beta.jar"},
        Case{"file_empty", [](ModpackManifest& m) { second(m).file_name = ""; }, "UNSAFE_PATH", ""},
        Case{"file_not_jar", [](ModpackManifest& m) { second(m).file_name = "beta.zip"; }, "INVALID_MOD_FILE",
             "beta.zip"},
        Case{"file_trailing_slash", [](ModpackManifest& m) { second(m).file_name = "beta.jar/"; }, "INVALID_MOD_FILE",
             "beta.jar/"},
        Case{"file_upper_case_jar", [](ModpackManifest& m) { second(m).file_name = "BETA.JAR"; }, "", std::nullopt},
        Case{"toggleable_both_before_address",
             [](ModpackManifest& m) {
               // Breaks two rules at once: a toggleable `both` mod with no address.
               // `UNSAFE_TOGGLEABLE_MOD` is expected rather than `MISSING_DOWNLOAD_URL`, so the
               // toggle rule is checked before the address.
               second(m).toggleable = true;
               second(m).side = ModSide::both;
               second(m).download_url.reset();
             },
             "UNSAFE_TOGGLEABLE_MOD", "beta"},
        Case{"toggleable_server",
             [](ModpackManifest& m) {
               second(m).toggleable = true;
               second(m).side = ModSide::server;
             },
             "UNSAFE_TOGGLEABLE_MOD", "beta"},
        Case{"toggleable_client", [](ModpackManifest& m) { second(m).toggleable = true; }, "", std::nullopt},
        Case{"server_only_needs_nothing",
             [](ModpackManifest& m) {
               // A server-side entry passes with no address, no digest and size zero, so those
               // three rules are not required of it.
               second(m).side = ModSide::server;
               second(m).download_url.reset();
               second(m).sha256.reset();
               second(m).file_size = 0;
             },
             "", std::nullopt},
        Case{"both_needs_address",
             [](ModpackManifest& m) {
               second(m).side = ModSide::both;
               second(m).download_url.reset();
             },
             "MISSING_DOWNLOAD_URL", "beta"},
        Case{"address_http",
             [](ModpackManifest& m) {
               // The http scheme is refused by the shared HTTPS check, whose own detail is not
               // pinned here.
               second(m).download_url = fmt::format("http://{}/beta.jar", deployment::server_web_host);
             },
             "INSECURE_URL", std::nullopt, true},
        Case{"address_other_host", [](ModpackManifest& m) { second(m).download_url = "https://example.org/beta.jar"; },
             "HOST_NOT_ALLOWED", "example.org"},
        Case{"address_look_alike_host",
             [](ModpackManifest& m) {
               // The server host with "evil" glued on and no dot is not a subdomain. A plain
               // suffix match on the host string would wrongly accept it. The detail is the whole
               // refused host.
               second(m).download_url = fmt::format("https://evil{}/beta.jar", deployment::server_web_host);
             },
             "HOST_NOT_ALLOWED", fmt::format("evil{}", deployment::server_web_host)},
        Case{"address_not_url", [](ModpackManifest& m) { second(m).download_url = "not a url"; }, "INVALID_URL",
             std::nullopt, true},
        Case{"address_subdomain",
             [](ModpackManifest& m) {
               second(m).download_url = fmt::format("https://cdn.{}/beta.jar", deployment::server_web_host);
             },
             "", std::nullopt},
        // A raw blank in the path or query is taken (and encoded for the fetch), as a browser does;
        // it used to send the player back to the built-in manifest.
        Case{"address_with_blanks",
             [](ModpackManifest& m) {
               // Blanks in the path and query are accepted; compare the next row, where a blank in
               // the host is not.
               second(m).download_url =
                   fmt::format("https://{}/mods/Beta Mod 1.0.jar?from=pack 7", deployment::server_web_host);
             },
             "", std::nullopt},
        Case{"address_blank_in_host",
             [](ModpackManifest& m) {
               // A host with a blank cannot be parsed, so this fails as `INVALID_URL` rather than
               // `HOST_NOT_ALLOWED`.
               second(m).download_url = fmt::format("https://cdn {}/beta.jar", deployment::server_web_host);
             },
             "INVALID_URL", std::nullopt, true},
        Case{"digest_missing", [](ModpackManifest& m) { second(m).sha256.reset(); }, "MISSING_SHA256", "beta"},
        Case{"digest_63", [](ModpackManifest& m) { second(m).sha256 = std::string(63, 'a'); }, "INVALID_SHA256",
             "beta"},
        Case{"digest_non_hex", [](ModpackManifest& m) { second(m).sha256 = std::string(63, 'a') + "g"; },
             "INVALID_SHA256", "beta"},
        Case{"digest_upper_case", [](ModpackManifest& m) { second(m).sha256 = std::string(64, 'F'); }, "",
             std::nullopt},
        Case{"size_zero", [](ModpackManifest& m) { second(m).file_size = 0; }, "INVALID_FILE_SIZE", "beta"},
        Case{"earlier_entry_fault_wins",
             [](ModpackManifest& m) {
               // beta has a short digest and gamma repeats alpha's id. beta's digest error wins,
               // so entries are checked in order and the first fault found is returned, not the
               // duplicate seen later.
               second(m).sha256 = "abc";
               m.mods[2].id = m.mods[0].id;
             },
             "INVALID_SHA256", "beta"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// GTK puts the process under the user's locale; under a Turkish one the C library maps "I" to
// dotless "ı", and "IRIS" and "iris" would pass as two mods.
TEST(ValidateLocale, DuplicatesAreFoundWhateverTheProcessLocale) {
  // If no Turkish locale is available the test is skipped rather than failed, so it only proves
  // the point on machines that have one.
  test::TurkishLocale turkish;
  if (!turkish.active()) GTEST_SKIP() << "no Turkish locale can be compiled on this machine";
  // Both the id and the file-name duplicate checks are run under the locale, because each one
  // folds case separately.
  ModpackManifest ids = good_manifest();
  ids.mods[0].id = "iris";
  second(ids).id = "IRIS";
  auto id_result = validate(ids);
  ASSERT_FALSE(id_result);
  EXPECT_EQ(id_result.error().code, "DUPLICATE_MOD_ID");

  ModpackManifest files = good_manifest();
  files.mods[0].file_name = "iris.jar";
  second(files).file_name = "IRIS.JAR";
  auto file_result = validate(files);
  ASSERT_FALSE(file_result);
  EXPECT_EQ(file_result.error().code, "DUPLICATE_MOD_FILE");
}

// Checks error messages directly rather than through the table, which compares only codes and
// details.
TEST(ValidateErrors, OwnErrorsCarryTheirMessagesAndPassedOnesStayUnchanged) {
  ModpackManifest m = good_manifest();
  m.mods[1].sha256.reset();
  auto missing = validate(m);
  ASSERT_FALSE(missing);
  // The whole error must equal what `missing_sha256_error` builds for "beta", with no
  // recommendation attached.
  EXPECT_EQ(missing.error(), missing_sha256_error("beta"));
  EXPECT_EQ(missing.error().message, "В manifest отсутствует SHA-256");
  EXPECT_EQ(missing.error().recommendation, std::nullopt);
  // The detail keeps the id exactly as given ("Beta", not folded to lower case).
  EXPECT_EQ(missing_download_url_error("Beta").message, "В manifest отсутствует URL мода");
  EXPECT_EQ(missing_download_url_error("Beta").detail, "Beta");

  const std::string address = "https://example.org/a.jar";
  m = good_manifest();
  m.mods[0].download_url = address;
  auto host = validate(m);
  ASSERT_FALSE(host);
  // The host error must equal, field for field, what `validate_https` gives against
  // `SERVER_HOSTS`. So `validate` uses that host list and adds nothing to its error.
  EXPECT_EQ(host.error(), security::validate_https(address, security::SERVER_HOSTS).error());

  m = good_manifest();
  m.mods[0].file_name = "../a.jar";
  auto path = validate(m);
  ASSERT_FALSE(path);
  // Likewise, a bad file name returns `safe_relative_path`'s own error unchanged.
  EXPECT_EQ(path.error(), security::safe_relative_path("../a.jar").error());
}

}  // namespace
}  // namespace kyv::manifests
