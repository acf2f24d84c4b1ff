/*
 * Tests ensure_disk_space. It picks, from a table of mounted volumes, the one whose mount point is
 * the longest leading part of the target path, compared component by component. It refuses with
 * INSUFFICIENT_SPACE when that volume's free bytes fall below the requirement. A path on no listed
 * volume passes, and a folder not yet made is judged by its nearest existing ancestor. The last
 * test uses the machine's real mount table.
 */
#include "neoforge/disk_space.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace kyv::neoforge {
namespace {

namespace fs = std::filesystem;
using Volumes = std::vector<platform::MountedVolume>;

// 4 × 1024³ bytes, the requirement that each case sits on one side or the other of.
constexpr std::uint64_t k4GiB = 4'294'967'296;

TEST(EnsureDiskSpace, ChoosesTheVolumeThatHoldsThePath) {
  test::TempDir dir;
  const auto root = dir.path();
  const auto games = root / "Volumes/Games";
  for (const auto* folder : {"Volumes/Games/kyv", "Volumes/GameData/x"}) fs::create_directories(root / folder);
  struct Case {
    std::string name;
    fs::path path;
    Volumes volumes;
    bool passes;
  };
  // Volumes are {mount point, free bytes}. Among equally long matches the later entry decides.
  // "Volumes/Game" is a string prefix of "Volumes/GameData" but not a whole component, so the
  // root's 4 GiB decides there.
  const std::vector<Case> cases = {
      {"exactly enough", games / "kyv", {{root, 0}, {games, k4GiB}}, true},
      {"one byte short", games / "kyv", {{root, k4GiB * 2}, {games, k4GiB - 1}}, false},
      {"not a leading part by component",
       root / "Volumes/GameData/x",
       {{root, k4GiB}, {root / "Volumes/Game", 0}},
       true},
      {"the later of two equally long wins", games / "kyv", {{games, 0}, {root, 0}, {games, k4GiB}}, true},
      {"the later of two equally long loses", games / "kyv", {{games, k4GiB}, {games, 1}}, false},
      {"no volume matches", games / "kyv", {{root / "elsewhere", 0}}, true},
      {"the mount point itself", games, {{root, k4GiB}, {games, 5}}, false},
  };
  for (const auto& c : cases) {
    const auto result = ensure_disk_space(c.path, k4GiB, c.volumes);
    EXPECT_EQ(result.has_value(), c.passes) << c.name;
    if (!result) {
      EXPECT_EQ(result.error(), LauncherError("INSUFFICIENT_SPACE", "Недостаточно свободного места для установки")
                                    .with_detail_str("требуется не менее 4 ГБ")
                                    .with_recommendation("Освободите место или выберите другую папку."));
    }
  }
}

TEST(EnsureDiskSpace, AFolderNotYetMadeIsJudgedByItsNearestExistingAncestor) {
  test::TempDir dir;
  fs::create_directories(dir / "data");
  const auto game = dir / "data" / "instance" / "deeper";
  // The volume table names the ancestor that exists and a sibling folder that would match the
  // path as written but is not on its way.
  const Volumes volumes = {{dir / "data", 10}, {dir / "data" / "instance", k4GiB}};
  // "instance" does not exist yet, so "data" with 10 bytes decides and the check fails. Once the
  // path is made, the 4 GiB volume decides.
  EXPECT_FALSE(ensure_disk_space(game, k4GiB, volumes).has_value());
  fs::create_directories(game);
  EXPECT_TRUE(ensure_disk_space(game, k4GiB, volumes).has_value());
}

TEST(MountedVolumes, ListsTheRootWithItsSpace) {
  const auto volumes = platform::mounted_volumes();
  ASSERT_FALSE(volumes.empty());
  // Passing no table makes ensure_disk_space read the real one, where no volume has UINT64_MAX
  // bytes free.
  EXPECT_TRUE(std::any_of(volumes.begin(), volumes.end(), [](const auto& v) { return v.mount_point == "/"; }));
  // A requirement no disk meets is refused on the real table.
  EXPECT_FALSE(ensure_disk_space("/", UINT64_MAX).has_value());
}

}  // namespace
}  // namespace kyv::neoforge
