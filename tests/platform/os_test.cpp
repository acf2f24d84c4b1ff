/*
 * Checks which data folder an environment yields: an absolute, non-empty XDG_DATA_HOME wins even
 * without HOME, otherwise HOME's .local/share is used, and with neither usable there is none. Also
 * checks that a snapshot of the process environment sees variables set in it.
 */
#include "platform/os.hpp"

#include <gtest/gtest.h>

namespace kyv::platform {
namespace {

TEST(DataFolder, FollowsXdgDataHomeThenHome) {
  struct Case {
    const char* name;
    std::map<std::string, std::string, std::less<>> vars;
    std::optional<std::filesystem::path> expected;
  } cases[] = {
      {"xdg wins", {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}}, "/data/KYV TALMA Launcher"},
      {"home fallback", {{"HOME", "/home/u"}}, "/home/u/.local/share/KYV TALMA Launcher"},
      {"relative xdg ignored",
       {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel"}},
       "/home/u/.local/share/KYV TALMA Launcher"},
      {"empty xdg ignored", {{"HOME", "/home/u"}, {"XDG_DATA_HOME", ""}}, "/home/u/.local/share/KYV TALMA Launcher"},
      {"no home", {}, std::nullopt},
      {"empty home", {{"HOME", ""}}, std::nullopt},
      {"xdg without home", {{"XDG_DATA_HOME", "/data"}}, "/data/KYV TALMA Launcher"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds its own Environment from the map, so the real process variables never
    // affect the result.
    EXPECT_EQ(data_folder(Environment(c.vars)), c.expected);
  }
}

TEST(Environment, ProcessSnapshotSeesThisProcess) {
  const auto env = Environment::from_process();
  // Assumes the test runner sets PATH.
  EXPECT_TRUE(env.get("PATH").has_value());
  EXPECT_FALSE(env.get("KYV_SURELY_UNSET_VARIABLE").has_value());
}

}  // namespace
}  // namespace kyv::platform
