/*
 * Checks the classpath() builder: given a game folder, a vanilla version and a profile JSON, it
 * must return the existing library jars in order, each relative to "libraries", with the client
 * jar at versions/<id>/<id>.jar last unless the profile inherits. Each parameterized case writes
 * its present files into a temporary folder, builds a version 1.21.1 from its vanilla libraries,
 * and compares either the entries relative to the folder or the error code and detail. Further
 * tests cover the empty-classpath message and the colon-joined text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/classpath.hpp"
#include "temp_dir.hpp"
#include "test_error.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;

// Builds a library that has only an artifact path and optional rules, with the placeholder name
// "lib".
minecraft::Library library(std::string path, std::vector<minecraft::Rule> rules = {}) {
  minecraft::Library l;
  l.name = "lib";
  l.downloads = minecraft::LibraryDownloads{};
  l.downloads->artifact = minecraft::DownloadArtifact{};
  l.downloads->artifact->path = std::move(path);
  l.rules = std::move(rules);
  return l;
}

struct ClasspathCase {
  const char* name;
  std::vector<std::string> present;  // files made below "libraries" (and "versions/1.21.1/1.21.1.jar")
  std::vector<minecraft::Library> vanilla;
  const char* profile;
  // Expected entries relative to the game folder, or the error code (and its detail, when given).
  std::vector<std::string> expected;
  // When error is set the case expects failure, and expected is left empty.
  const char* error = nullptr;
  const char* detail = nullptr;
};

class Classpath : public testing::TestWithParam<ClasspathCase> {};

TEST_P(Classpath, ListsTheExistingJarsInOrder) {
  const auto& c = GetParam();
  test::TempDir game;
  // Every file gets the same content, so only whether a file exists matters, not what it holds.
  for (const auto& file : c.present) test::write_file(game / file, "jar");
  minecraft::MinecraftVersion version;
  version.id = "1.21.1";
  version.libraries = c.vanilla;

  // nlohmann::json::parse throws on bad text, so every profile string in the cases must be valid
  // JSON.
  auto result = classpath(game.path(), version, nlohmann::json::parse(c.profile));
  if (c.error) {
    ASSERT_FALSE(result) << "gave " << result->size() << " entries";
    EXPECT_EQ(result.error().code, c.error);
    if (c.detail) {
      EXPECT_EQ(result.error().detail, c.detail);
    }
    return;
  }
  ASSERT_TRUE(result) << result.error().code;
  std::vector<std::string> relative;
  // lexically_relative makes the comparison independent of where the temporary folder sits.
  for (const auto& p : *result) relative.push_back(p.lexically_relative(game.path()).string());
  EXPECT_EQ(relative, c.expected);
}

// Allows a library only on the OS named "osx". The cases expect such libraries to be left out, so
// they assume a machine where that rule does not match.
const minecraft::Rule kOnlyOnMac{"allow", minecraft::OsRule{"osx", std::nullopt, std::nullopt}, {}};

// Vanilla libraries come first and the profile's libraries after them. The same path given again,
// even one that differs only under lower-casing, is kept once, at its first position and with its
// first spelling. A profile without a string "inheritsFrom" (absent, or 7) gets the client jar
// appended last. A profile library of only "group:artifact:version" maps to
// group/with/slashes/artifact/version/artifact-version.jar; a fourth part is appended as
// "-classifier", and a fifth is ignored. A two-part name, a non-object entry and a non-string path
// add nothing of their own. Rules that cannot be read leave the library in. Missing jars are all
// listed in one detail, comma-separated and in classpath order, while libraries that the rules
// leave out are not listed. A path that climbs out of "libraries" is refused even when no such
// file exists, and an absolute path gets its own error code.
INSTANTIATE_TEST_SUITE_P(
    Cases, Classpath,
    testing::Values(
        ClasspathCase{"SharedArtifactIsTakenOnceAtTheVanillaPosition",
                      {"libraries/a/a.jar", "libraries/b/b.jar", "versions/1.21.1/1.21.1.jar"},
                      {library("a/a.jar"), library("b/b.jar")},
                      R"({"libraries":[{"downloads":{"artifact":{"path":"b/b.jar"}}},{"name":"x:y"}]})",
                      {"libraries/a/a.jar", "libraries/b/b.jar", "versions/1.21.1/1.21.1.jar"}},
        ClasspathCase{"PathsDifferingOnlyInCaseCountOnce",
                      {"libraries/a/Lib.jar"},
                      {library("a/Lib.jar")},
                      R"({"inheritsFrom":"1.21.1","libraries":[{"downloads":{"artifact":{"path":"a/lib.jar"}}}]})",
                      {"libraries/a/Lib.jar"}},
        // The launcher's one lower-casing: the full mapping takes "İ" to "i" and a combining dot.
        ClasspathCase{"PathsEqualUnderTheFullLowerCaseMappingCountOnce",
                      {"libraries/a/\u0130.jar", "libraries/a/i\u0307.jar"},
                      {library("a/\u0130.jar")},
                      R"({"inheritsFrom":"1.21.1","libraries":[{"downloads":{"artifact":{"path":"a/i\u0307.jar"}}}]})",
                      {"libraries/a/\u0130.jar"}},
        ClasspathCase{"TwoVersionsOfOneArtifactAreBothTaken",
                      {"libraries/g/a/1/a-1.jar", "libraries/g/a/2/a-2.jar"},
                      {library("g/a/1/a-1.jar"), library("g/a/2/a-2.jar")},
                      R"({"inheritsFrom":"1.21.1"})",
                      {"libraries/g/a/1/a-1.jar", "libraries/g/a/2/a-2.jar"}},
        ClasspathCase{
            "NameOnlyCoordinatesWithAndWithoutClassifier",
            {"libraries/org/example/lib/1.0/lib-1.0.jar", "libraries/org/example/lib/1.0/lib-1.0-natives.jar"},
            {},
            R"({"inheritsFrom":"1.21.1","libraries":[{"name":"org.example:lib:1.0"},
                          {"name":"org.example:lib:1.0:natives:ignored"},{"name":"org.example:lib"},
                          {"downloads":{"artifact":{"path":7}},"name":"org.example:lib:1.0"}, "not an object"]})",
            {"libraries/org/example/lib/1.0/lib-1.0.jar", "libraries/org/example/lib/1.0/lib-1.0-natives.jar"}},
        ClasspathCase{"RulesDecideForThisMachineAndUnreadableRulesAreIgnored",
                      {"libraries/mac.jar", "libraries/pmac.jar", "libraries/odd.jar", "libraries/all.jar"},
                      {library("mac.jar", {kOnlyOnMac}), library("all.jar")},
                      R"({"inheritsFrom":"1.21.1","libraries":[
                          {"rules":[{"action":"allow","os":{"name":"osx"}}],"name":"x:pmac:1","downloads":{"artifact":{"path":"pmac.jar"}}},
                          {"rules":"odd","downloads":{"artifact":{"path":"odd.jar"}}}]})",
                      {"libraries/all.jar", "libraries/odd.jar"}},
        ClasspathCase{"ClientJarComesLast",
                      {"libraries/a.jar", "libraries/b.jar", "versions/1.21.1/1.21.1.jar"},
                      {library("a.jar"), library("b.jar")},
                      R"({"inheritsFrom":7})",
                      {"libraries/a.jar", "libraries/b.jar", "versions/1.21.1/1.21.1.jar"}},
        // A game started without them used to fail in Java, far from the cause.
        ClasspathCase{"MissingFilesAreNamed",
                      {"libraries/b.jar"},
                      {library("a.jar"), library("b.jar"), library("mac.jar", {kOnlyOnMac})},
                      R"({"libraries":[{"name":"org.example:lib:1.0"},{"downloads":{"artifact":{"path":"a.jar"}}}]})",
                      {},
                      "GAME_FILE_MISSING",
                      "libraries/a.jar, libraries/org/example/lib/1.0/lib-1.0.jar, versions/1.21.1/1.21.1.jar"},
        ClasspathCase{"ProfileThatInheritsLeavesOutTheClientJar",
                      {"libraries/b.jar", "versions/1.21.1/1.21.1.jar"},
                      {library("b.jar")},
                      R"({"inheritsFrom":"1.21.1"})",
                      {"libraries/b.jar"}},
        ClasspathCase{"ClimbingPathStopsEvenWhenTheFileIsMissing",
                      {"libraries/a.jar"},
                      {library("a.jar")},
                      R"({"libraries":[{"downloads":{"artifact":{"path":"x/../../evil.jar"}}}]})",
                      {},
                      "PATH_TRAVERSAL"},
        ClasspathCase{"AbsolutePathStops", {"libraries/a.jar"}, {library("/etc/a.jar")}, R"({})", {}, "UNSAFE_PATH"},
        ClasspathCase{"NothingListed", {"libraries/a.jar"}, {}, R"({"inheritsFrom":"1.21.1"})", {}, "EMPTY_CLASSPATH"}),
    [](const testing::TestParamInfo<ClasspathCase>& info) { return std::string(info.param.name); });

TEST(Classpath, EmptyClasspathErrorTexts) {
  test::TempDir game;
  // A default version with an inheriting profile lists no library and adds no client jar, so
  // nothing is on the classpath.
  auto result = classpath(game.path(), minecraft::MinecraftVersion{}, nlohmann::json{{"inheritsFrom", "1.21.1"}});
  ASSERT_FALSE(result);
  // Compares the whole error, code and user-facing message together, through the test_error
  // helper.
  EXPECT_EQ(result.error(), test_error("EMPTY_CLASSPATH", "Не удалось построить classpath Minecraft"));
}

TEST(Classpath, TextJoinsWithColons) {
  // Entries are joined with ':' and no separator is added at either end. An empty list gives an
  // empty string.
  EXPECT_EQ(classpath_text({"/a/b.jar", "/c.jar"}), "/a/b.jar:/c.jar");
  EXPECT_EQ(classpath_text({}), "");
}

}  // namespace
}  // namespace kyv::launcher
