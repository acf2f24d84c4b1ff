#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

#include "common/ascii.hpp"
#include "common/files.hpp"
#include "temp_dir.hpp"

namespace kyv::common {
namespace {

TEST(AsciiLower, FoldsOnlyAsciiLetters) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"HTTPS", "https"},
      {"Authorization", "authorization"},
      {"a-Z_0@[`{", "a-z_0@[`{"},
      // Non-ASCII letters keep their bytes: "ЁЛКА" and "Ä" are not protocol text.
      {"\xD0\x81\xD0\x9B\xC3\x84", "\xD0\x81\xD0\x9B\xC3\x84"},
  };
  for (const auto& c : cases) EXPECT_EQ(ascii_lower(c.in), c.out) << c.in;
  static_assert(ascii_lower('Q') == 'q' && ascii_lower('[') == '[');
}

TEST(Files, ReadsWholeUtf8FilesAndRefusesOthers) {
  test::TempDir dir;
  ASSERT_FALSE(write_text_file(dir / "a.json", "{\"имя\": 1}\n"));
  EXPECT_EQ(read_text_file(dir / "a.json"), "{\"имя\": 1}\n");

  test::write_file(dir / "bad.json", "\xff\xfe");
  EXPECT_EQ(read_text_file(dir / "bad.json").error(), std::make_error_code(std::errc::illegal_byte_sequence));
  EXPECT_EQ(read_text_file(dir / "missing.json").error().value(), ENOENT);
  EXPECT_EQ(read_text_file(dir.path()).error(), std::make_error_code(std::errc::is_a_directory));
  // A folder where the file belongs cannot be written over.
  EXPECT_TRUE(write_text_file(dir.path(), "x"));
}

TEST(Files, PartNamesStayBesideTheirTarget) {
  const std::filesystem::path target = "/data/settings.json";
  std::set<std::filesystem::path> seen;
  for (int i = 0; i < 100; ++i) {
    const auto part = unique_part_path(target);
    EXPECT_EQ(part.parent_path(), target.parent_path());
    EXPECT_TRUE(part.filename().string().starts_with("settings.json."));
    EXPECT_EQ(part.extension(), ".part");
    seen.insert(part);
  }
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_EQ(part_path("/g/libraries/lib.jar"), "/g/libraries/lib.jar.part");
  EXPECT_EQ(part_path(std::string("/g/bad\xff.jar")), "/g/download.part");
}

}  // namespace
}  // namespace kyv::common
