/*
 * Checks safe_relative_path. Ordinary relative names are accepted and returned unchanged. Empty,
 * rooted, climbing and NUL-containing paths are refused with a fixed code, the input as detail, a
 * non-retryable flag and user texts chosen by the kind of refusal. Each case runs under
 * SCOPED_TRACE, so a failure names the input that caused it.
 */
#include "security/relative_path.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kyv::security {
namespace {

TEST(SafeRelativePath, OrdinaryNamesComeBackExactlyAsGiven) {
  // These names only look risky: dots inside a component, backslashes, a drive-like prefix,
  // doubled and trailing slashes. A "." after the first component ("a/./b", "a/.") passes here,
  // while a leading "." is refused in the next test.
  for (const char* text : {"mods/create-1.21.1.jar", "a/./b", "a//b", "a/b/", "a/.", "..x/y", "...", "x..", "a\\..\\b",
                           "C:/x", "net/neoforged/neoforge/21.1.238/neoforge-21.1.238-universal.jar"}) {
    SCOPED_TRACE(text);
    auto path = safe_relative_path(text);
    ASSERT_TRUE(path.has_value()) << path.error().code;
    // The comparison is byte for byte, so doubled slashes, "." components and trailing slashes
    // must survive in the returned path.
    EXPECT_EQ(path->native(), text);  // not normalised
  }
}

TEST(SafeRelativePath, RefusesEmptyRootedAndClimbingPaths) {
  // The NUL cases are built with an explicit length because a plain literal would end the
  // std::string at the first NUL, and the detail check would then compare the shortened text.
  struct Case {
    std::string path;
    const char* code;
  } cases[] = {
      {"", "UNSAFE_PATH"},
      {"/x", "UNSAFE_PATH"},
      {"//x", "UNSAFE_PATH"},
      {"/", "UNSAFE_PATH"},
      {"../x", "PATH_TRAVERSAL"},
      {"a/../b", "PATH_TRAVERSAL"},
      {"a/..", "PATH_TRAVERSAL"},
      {"a/../", "PATH_TRAVERSAL"},
      {"..", "PATH_TRAVERSAL"},
      {"./a", "PATH_TRAVERSAL"},
      {".", "PATH_TRAVERSAL"},
      {".//a", "PATH_TRAVERSAL"},
      {"mods//../../../.ssh/authorized_keys", "PATH_TRAVERSAL"},
      // The system ends a path at NUL: "a.jar\0/b.jar" opens as "a.jar", "net/\0" as the folder.
      {std::string("com/x/a.jar\0/b.jar", 18), "UNSAFE_PATH"},
      {std::string("net/\0", 5), "UNSAFE_PATH"},
      {std::string("\0", 1), "UNSAFE_PATH"},
      {std::string("a\0", 2), "UNSAFE_PATH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto path = safe_relative_path(c.path);
    ASSERT_FALSE(path.has_value());
    EXPECT_EQ(path.error().code, c.code);
    EXPECT_EQ(path.error().detail, c.path);  // empty, not absent, for the empty path
    EXPECT_FALSE(path.error().retryable);
  }
}

// Each refusal code carries its own message and recommendation: one pair for rooted paths, another
// for climbing ones.
TEST(SafeRelativePath, RefusalsCarryTheirUserTexts) {
  auto rooted = safe_relative_path("/etc/passwd");
  ASSERT_FALSE(rooted);
  EXPECT_EQ(rooted.error().message, "Недопустимый путь файла");
  EXPECT_EQ(rooted.error().recommendation, "Manifest должен содержать только относительные пути.");

  auto climbing = safe_relative_path("../x");
  ASSERT_FALSE(climbing);
  EXPECT_EQ(climbing.error().message, "Manifest содержит опасный путь");
  EXPECT_EQ(climbing.error().recommendation, "Удалите '..', корневые и служебные компоненты пути.");
}

}  // namespace
}  // namespace kyv::security
