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
      // Any text that does not open a range is such a version, as written, blanks included: a
      // placeholder left in, a broken range, a range after a blank.
      {"0.0.12,)", true},
      {"${minecraft_version_range}", true},
      {" [1.20,1.21)", true},
      // A list of no range holds no version; "[]" holds only the empty version.
      {"", false},
      {"[]", false},
      // Bounds are ordered as Maven orders versions: "a" without a digit after it is no alpha.
      {"[1.21.1a,]", false},
      {"[1.21.1a1,]", true},
      {"[1.21,1.21.x]", false},
      {"[1.21.x,1.22)", true},
      {"[1.21.1-pre1,)", false},
      {"[1.21.1,1.21.1.0]", true},
      {"[ 1.21 , 1.22 )", true},
      // Unions: only a range after one with an upper bound must start at or above that bound.
      {"[1.20,),[1.21,)", true},
      {"(,1.21),(1.21,)", true},
      {"[1.21,1.22),", true},
      // What the loader refuses.
      {"[1.21", std::nullopt},
      {"(1.21.1)", std::nullopt},
      {"[1.21.1)", std::nullopt},
      {"(1.21.1]", std::nullopt},
      {"[1.22,1.21]", std::nullopt},
      {"[1.21,1.22),[1.20,)", std::nullopt},
      {"[1.20,1.21),1.21.1", std::nullopt},
      {"[1.21,1.22)x", std::nullopt},
      {"[1.21,1.22),,[1.23,)", std::nullopt},
      // Identical boundaries, the empty ones included; a single version is written "[1.21.1]".
      {"[1.21.1,1.21.1]", std::nullopt},
      {"(1.21.1,1.21.1)", std::nullopt},
      {"[,]", std::nullopt},
      {"(,]", std::nullopt},
      {"(,)", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(range_contains(c.range, "1.21.1"), c.holds) << c.range;
  }
}

// Maven's answers, from the version order it documents (and its own tests): tokens split at ".",
// "-" and where digits and letters meet (that transition counts as "-"; "_" and "+" are letters),
// "-" opening a sub-list; trailing null values (0, "", "ga", "final", "release") dropped at each
// level; "alpha" < "beta" < "milestone" < "rc" = "cr" < "snapshot" < "" < "sp" < other
// qualifiers in text order, "a", "b" and "m" standing for the first three only with a digit right
// after; and ".qualifier" < "-qualifier" < "-number" < ".number".
TEST(VersionRange, ComparesPairsAsMavenDoes) {
  struct Case {
    std::string a;
    std::string b;
    int order;  // the sign of a against b
  };
  const std::vector<Case> cases = {
      // Maven's documented examples.
      {"1", "1.1", -1},
      {"1-snapshot", "1", -1},
      {"1", "1-sp", -1},
      {"1-foo2", "1-foo10", -1},
      {"1-foo", "1-1", -1},
      {"1-1", "1.1", -1},
      {"1.ga", "1", 0},
      {"1-ga", "1", 0},
      {"1-0", "1", 0},
      {"1.0", "1", 0},
      {"1-sp", "1-ga", 1},
      {"1-sp.1", "1-ga.1", 1},
      {"1-sp-1", "1-1", -1},
      {"1-a1", "1-alpha-1", 0},
      {"1release", "1", 0},
      {"1final", "1", 0},
      {"1cr", "1rc", 0},
      {"1a", "1-a", 0},
      {"1.0.0x", "1-x", 0},
      {"1X", "1x", 0},
      {"2-1", "2.0.a", -1},
      {"2.0.a", "2.0.0.a", -1},
      {"2.1-c", "2.1-1", -1},
      {"2.1-1", "2.1.0.1", -1},
      {"11.m11", "11", -1},
      {"11", "11.a", -1},
      {"11.a", "11b", -1},
      {"1-0.alpha", "1", -1},
      // Versions mods write.
      {"1.21.1", "1.21.1a", -1},
      {"1.21.1a1", "1.21.1", -1},
      {"1.21.1-b", "1.21.1", 1},
      {"1.21.1", "1.21.1-1", -1},
      {"1.21.1-1", "1.21.1.1", -1},
      {"1.21.1.0", "1.21.1.final", 0},
      {"1.21.1-release", "1.21.1", 0},
      {"1.21.1.GA", "1.21.1", 0},
      {"1.21.1", "1.21.1_01", -1},
      {"1.21.1_01", "1.21.1.1", -1},
      {"1.21.1", "1.21.1+build.3", -1},
      {"1.21.1+build.3", "1.21.1.1", -1},
      {"1.21", "1.21.x", -1},
      {"1.21.x", "1.21.1", -1},
      {"1.21.x", "1.21-rc1", -1},
      {"1.21.1-pre1", "1.21.1", 1},
      {"1.21.1-rc1", "1.21.1", -1},
      {"1.21.1-SNAPSHOT", "1.21.1", -1},
      {"1.21.1-m2", "1.21.1-rc1", -1},
      {"1.21.1-beta", "1.21.1-beta.1", -1},
      {"1.21.10", "1.21.2", 1},
      {"1.21.01", "1.21.1", 0},
      // Ten digits and more make a wider number, ordered after every narrower one.
      {"1.0.1", "1.0000000000.1", -1},
      {"1.21.1.0000000000", "1.21.1", 0},
      {"1.99999999999", "1.999999999", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " against " << c.b;
    EXPECT_EQ(compare_versions(c.b, c.a), -c.order) << c.b << " against " << c.a;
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
