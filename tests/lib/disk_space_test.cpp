#include "lib/disk_space.hpp"

#include <gtest/gtest.h>

#include <map>

#include "platform/volumes.hpp"
#include "temp_dir.hpp"
#include "test_error.hpp"

namespace kyv::lib {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t k4GiB = 4'294'967'296;

// Answers only for the folders it knows; any other path asked for fails the test, the way a hung
// mount elsewhere on the machine would have held the check up.
struct KnownFolders {
  std::map<fs::path, std::optional<std::uint64_t>> space;
  std::vector<fs::path> asked;

  std::optional<std::uint64_t> operator()(const fs::path& path) {
    asked.push_back(path);
    const auto it = space.find(path);
    if (it == space.end()) {
      ADD_FAILURE() << "asked about a path off the game folder's way: " << path;
      return std::nullopt;
    }
    return it->second;
  }
};

TEST(EnsureDiskSpace, AsksOnlyTheFileSystemOfTheNearestExistingFolder) {
  test::TempDir dir;
  fs::create_directories(dir / "data");
  fs::create_directories(dir / "elsewhere");
  fs::create_symlink(dir / "elsewhere", dir / "data" / "linked");
  fs::create_symlink(dir / "gone", dir / "data" / "dangling");
  struct Case {
    std::string name;
    fs::path game;
    fs::path asked;
    std::optional<std::uint64_t> space;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"exactly enough", dir / "data", dir / "data", k4GiB, true},
      {"one byte short", dir / "data", dir / "data", k4GiB - 1, false},
      {"a folder not yet made", dir / "data" / "instance" / "deeper", dir / "data", 10, false},
      {"a link is followed, not passed over", dir / "data" / "linked" / "instance", dir / "data" / "linked", 10, false},
      {"a dangling link counts as missing", dir / "data" / "dangling" / "instance", dir / "data", k4GiB, true},
      {"the file system will not say", dir / "data", dir / "data", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KnownFolders probe{{{c.asked, c.space}}, {}};
    const auto result = ensure_disk_space(c.game, k4GiB, std::ref(probe));
    EXPECT_EQ(probe.asked, std::vector<fs::path>{c.asked});
    EXPECT_EQ(result.has_value(), c.passes);
    if (!result) {
      EXPECT_EQ(result.error(), test_error("INSUFFICIENT_SPACE", "Недостаточно свободного места для установки")
                                    .with_detail_str("требуется не менее 4 ГБ")
                                    .with_recommendation("Освободите место или выберите другую папку."));
    }
  }
}

TEST(EnsureDiskSpace, JudgesTheFileSystemALinkLeadsTo) {
  test::TempDir dir;
  ASSERT_TRUE(platform::available_bytes(dir.path()).has_value());
  EXPECT_TRUE(ensure_disk_space(dir / "instance", 1, platform::available_bytes).has_value());
  // /proc has no space at all: a game folder linked there is refused although the folder that
  // holds the link has room.
  fs::create_symlink("/proc/self", dir / "proc-link");
  EXPECT_FALSE(ensure_disk_space(dir / "proc-link" / "instance", 1, platform::available_bytes).has_value());
  // A requirement no disk meets is refused.
  EXPECT_FALSE(ensure_disk_space(dir.path(), UINT64_MAX, platform::available_bytes).has_value());
}

}  // namespace
}  // namespace kyv::lib
