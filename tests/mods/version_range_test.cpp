#include "mods/version_range.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kyv::mods {
namespace {

TEST(VersionRange, HoldsTheGameVersionAsTheLoaderReadsIt) {
  struct Case {
    std::string range;
    std::optional<bool> holds;  // none: a range the loader refuses
  };
  const std::vector<Case> cases = {
      {"[1.21.1]", true},
      {"[1.21]", false},
      {"[1.21,1.22)", true},
      {"[1.21.1, 1.22)", true},
      {"(1.21.1,1.22)", false},
      {"[1.21,1.21.1)", false},
      {"[1.21,1.21.1]", true},
      {"(,1.21.1]", true},
      {"(,1.21.1)", false},
      {"[1.20.2,)", true},
      {"[1.21.2,)", false},
      {"[1.21.10,)", false},
      {"[1.20,1.21)", false},
      {"[1.21.0,1.21.1]", true},
      {"[1.21-rc1,1.21.1]", true},
      {"[1.21.1-rc1,)", true},
      {"[1.21.1.1,)", false},
      // Unions: any of the ranges.
      {"[1.20,1.20.6],[1.21,1.21.1]", true},
      {"[1.19,1.20), [1.21.2,)", false},
      // A bare version only recommends; the loader takes any version.
      {"*", true},
      {"1.20.4", true},
      // What the loader refuses.
      {"", std::nullopt},
      {"0.0.12,)", std::nullopt},
      {"[1.21", std::nullopt},
      {"(1.21.1)", std::nullopt},
      {"[1.22,1.21]", std::nullopt},
      {"[1.21,1.22),[1.20,)", std::nullopt},
      {"[1.20,1.21),1.21.1", std::nullopt},
      {"${minecraft_version_range}", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(range_contains(c.range, "1.21.1"), c.holds) << c.range;
  }
}

TEST(VersionRange, OrdersVersionsAsMavenDoes) {
  const std::vector<std::string> ascending = {"1.20", "1.20.4", "1.21-alpha", "1.21-beta-2", "1.21-rc1",
                                              "1.21", "1.21.1", "1.21.2",     "1.21.10",     "1.22"};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_LT(compare_versions(ascending[i], ascending[i + 1]), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(compare_versions(ascending[i + 1], ascending[i]), 0) << ascending[i + 1] << " > " << ascending[i];
  }
  EXPECT_EQ(compare_versions("1.21", "1.21.0"), 0);
  EXPECT_EQ(compare_versions("1.21.01", "1.21.1"), 0);
  EXPECT_EQ(compare_versions("1.21-final", "1.21"), 0);
}

}  // namespace
}  // namespace kyv::mods
