#include "neoforge/disk_space.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace kyv::neoforge {
namespace {

namespace fs = std::filesystem;
using Volumes = std::vector<platform::MountedVolume>;

constexpr std::uint64_t k4GiB = 4'294'967'296;

TEST(EnsureDiskSpace, ChoosesTheVolumeThatHoldsThePath) {
  struct Case {
    std::string name;
    fs::path path;
    Volumes volumes;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"exactly enough", "/Volumes/Games/kyv", {{"/", 0}, {"/Volumes/Games", k4GiB}}, true},
      {"one byte short", "/Volumes/Games/kyv", {{"/", k4GiB * 2}, {"/Volumes/Games", k4GiB - 1}}, false},
      {"not a leading part by component", "/Volumes/GameData/x", {{"/", k4GiB}, {"/Volumes/Game", 0}}, true},
      {"the later of two equally long wins",
       "/Volumes/Games/kyv",
       {{"/Volumes/Games", 0}, {"/", 0}, {"/Volumes/Games", k4GiB}},
       true},
      {"the later of two equally long loses",
       "/Volumes/Games/kyv",
       {{"/Volumes/Games", k4GiB}, {"/Volumes/Games", 1}},
       false},
      {"no volume matches", "relative/folder", {{"/", 0}}, true},
      {"mount point itself", "/Volumes/Games", {{"/", k4GiB}, {"/Volumes/Games", 5}}, false},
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
  EXPECT_FALSE(ensure_disk_space(game, k4GiB, volumes).has_value());
  fs::create_directories(game);
  EXPECT_TRUE(ensure_disk_space(game, k4GiB, volumes).has_value());
}

TEST(MountedVolumes, ListsTheRootWithItsSpace) {
  const auto volumes = platform::mounted_volumes();
  ASSERT_FALSE(volumes.empty());
  EXPECT_TRUE(std::any_of(volumes.begin(), volumes.end(), [](const auto& v) { return v.mount_point == "/"; }));
  // A requirement no disk meets is refused on the real table.
  EXPECT_FALSE(ensure_disk_space("/", UINT64_MAX).has_value());
}

}  // namespace
}  // namespace kyv::neoforge
