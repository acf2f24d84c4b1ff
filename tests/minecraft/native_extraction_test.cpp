/*
 * Tests extract_natives, which unpacks a list of native jars in order into one folder. Each test
 * writes uncompressed zips into the fixture's TempDir and compares the regular files that end up
 * under the natives folder. The cases cover which entries are written (manifest, folder and
 * excluded entries), later jars overwriting earlier ones, refusal of names or links leading
 * outside the folder, and errors for unreadable, missing or corrupted archives. SetUp creates the
 * natives folder before each test.
 */
#include "minecraft/native_extraction.hpp"

#include <gtest/gtest.h>

#include <set>

#include "temp_dir.hpp"
#include "zip_writer.hpp"

namespace kyv::minecraft {
namespace {

namespace fs = std::filesystem;
using kyv::test::read_file;
using kyv::test::TempDir;
using kyv::test::write_file;
using kyv::test::ZipEntry;

// Every file below `root`, as relative paths.
std::set<std::string> files_below(const fs::path& root) {
  // Only regular files are collected, so folders made for nested entries do not show. A set
  // compares results regardless of order.
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) out.insert(fs::relative(entry.path(), root).string());
  }
  return out;
}

class NativeExtraction : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(natives); }

  fs::path jar(const std::string& name, const std::vector<ZipEntry>& entries) {
    const auto path = dir / name;
    // Packing::store writes entries uncompressed, so an entry's bytes appear verbatim in the jar;
    // BrokenInput relies on this to damage one.
    kyv::test::write_zip(path, entries, kyv::test::Packing::store);
    return path;
  }

  Result<void> extract(const std::vector<NativeJar>& jars) { return extract_natives(jars, natives); }

  TempDir dir;
  // Declared after dir so that dir is already built when this path is joined onto it.
  fs::path natives = dir / "natives";
};

// An empty list succeeds even though the target folder does not exist.
TEST_F(NativeExtraction, EmptyListOpensNothing) { EXPECT_TRUE(extract_natives({}, dir / "missing-folder")); }

TEST_F(NativeExtraction, WritesOnlyTheFilesItShould) {
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
    std::vector<std::string> exclude;
    std::set<std::string> written;
  } cases[] = {
      {"manifest and folder entries skipped",
       {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0"}, {"sub/", "", true}, {"liblwjgl.so", "elf"}},
       {},
       {"liblwjgl.so"}},
      {"backslash counts as a slash for the prefix test",
       {{"META-INF\\SIGN.SF", "sig"}, {"meta-inf/lower.txt", "kept"}},
       {},
       {"meta-inf/lower.txt"}},
      {"exclude prefixes", {{"docs/readme.txt", "r"}, {"docs\\a.txt", "a"}, {"doc.txt", "d"}}, {"docs/"}, {"doc.txt"}},
      {"empty prefix excludes everything", {{"a.so", "a"}, {"b/c.so", "c"}}, {""}, {}},
      {"nested folders created", {{"macos/x64/libx.dylib", "x"}}, {}, {"macos/x64/libx.dylib"}},
      {"a name that climbs back stays inside", {{"a/../libb.so", "b"}}, {}, {"libb.so"}},
      {"trailing backslash is a folder", {{"folder\\", ""}, {"f.so", "f"}}, {}, {"f.so"}},
  };
  // Each case starts from an emptied folder. Prefix tests treat a backslash as a slash but are
  // case-sensitive, so "meta-inf/" is kept. "docs/" excludes "docs\\a.txt" but not "doc.txt", and
  // an empty prefix matches every name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(natives);
    fs::create_directories(natives);
    const auto done = extract({{jar("case.jar", c.entries), c.exclude}});
    ASSERT_TRUE(done) << done.error().message << " " << done.error().detail.value_or("");
    EXPECT_EQ(files_below(natives), c.written);
  }
}

TEST_F(NativeExtraction, ClimbingBackMakesTheFoldersOnTheWay) {
  ASSERT_TRUE(extract({{jar("climb.jar", {{"a/../libb.so", "b"}}), {}}}));
  EXPECT_EQ(read_file(natives / "libb.so"), "b");
  EXPECT_TRUE(fs::is_directory(natives / "a"));
}

TEST_F(NativeExtraction, ContentIsStreamedIntoPlace) {
  const std::string big(3 * 8192 + 17, 'q');
  // 100000 bytes against the 24593 bytes of big, which spans more than three 8192-byte blocks. An
  // exact match afterwards proves the old file was truncated.
  write_file(natives / "liba.so", std::string(100000, 'o'));  // longer, must be truncated
  ASSERT_TRUE(extract(
      {{jar("one.jar", {{"liba.so", big}, {"libb.so", "first"}}), {}}, {jar("two.jar", {{"libb.so", "second"}}), {}}}));
  EXPECT_EQ(read_file(natives / "liba.so"), big);
  EXPECT_EQ(read_file(natives / "libb.so"), "second");  // a later jar replaces an earlier file
}

// Each hostile name sits between two good entries, with a second jar after it. Extraction stops at
// that entry with no detail and no retry.
TEST_F(NativeExtraction, NamesLeavingTheFolderStopTheWork) {
  // The zip reader turns backslashes into slashes, so "..\\" climbs too.
  for (const std::string hostile : {"../libevil.so", "/tmp/kyv-libevil.so", "a/../../libevil.so", "..\\libevil.so"}) {
    SCOPED_TRACE(hostile);
    fs::remove_all(natives);
    fs::create_directories(natives);
    const auto first = jar("first.jar", {{"ok.so", "ok"}, {hostile, "evil"}, {"after.so", "x"}});
    const auto second = jar("second.jar", {{"second.so", "x"}});
    const auto done = extract({{first, {}}, {second, {}}});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().code, "NATIVE_PATH_TRAVERSAL");
    EXPECT_EQ(done.error().message, "Native-архив содержит опасный путь");
    EXPECT_FALSE(done.error().detail);
    EXPECT_FALSE(done.error().retryable);
    // What came before stays; nothing after it, and no later jar, is unpacked.
    EXPECT_EQ(files_below(natives), (std::set<std::string>{"ok.so"}));
    // dir is the natives folder's parent, where a single climb would land.
    EXPECT_FALSE(fs::exists(dir / "libevil.so"));
    EXPECT_FALSE(fs::exists("/tmp/kyv-libevil.so"));
  }
}

// A symlink inside natives points outside. Entries routed through it directly, through new
// subfolders, or after climbing must be refused.
TEST_F(NativeExtraction, LinksInsideTheFolderCannotCarryFilesOut) {
  const auto outside = dir / "outside";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, natives / "link");
  // Not even a folder is made through the link before the entry is refused.
  for (const std::string entry : {"link/libx.so", "link/made/by/jar/libx.so", "a/../link/deep/libx.so"}) {
    SCOPED_TRACE(entry);
    const auto done = extract({{jar("link.jar", {{entry, "x"}}), {}}});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().code, "NATIVE_PATH_TRAVERSAL");
    EXPECT_TRUE(fs::is_empty(outside));
  }

  // The folder itself may be reached through a link: files land in the real folder.
  fs::create_directory_symlink(natives, dir / "natives-link");
  ASSERT_TRUE(extract_natives(std::vector<NativeJar>{{jar("ok.jar", {{"libok.so", "ok"}}), {}}}, dir / "natives-link"));
  EXPECT_EQ(read_file(natives / "libok.so"), "ok");
}

TEST_F(NativeExtraction, BrokenInput) {
  // Three failures are checked. A non-zip gives INVALID_NATIVE_ARCHIVE with a detail, a missing
  // jar gives IO_ERROR, and a stored entry whose data no longer matches its CRC-32 gives a
  // retryable IO_ERROR.
  write_file(dir / "not-a-zip.jar", "this is plain text, not an archive");
  auto done = extract({{dir / "not-a-zip.jar", {}}});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code, "INVALID_NATIVE_ARCHIVE");
  EXPECT_EQ(done.error().message, "Некорректная native-библиотека");
  EXPECT_TRUE(done.error().detail);

  done = extract({{dir / "missing.jar", {}}});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code, "IO_ERROR");
  EXPECT_EQ(done.error().message, "Не удалось открыть native-библиотеку");

  // One byte of stored data changed: the CRC-32 no longer matches.
  const std::string payload = "PAYLOAD-" + std::string(5000, 'p');
  const auto damaged = jar("damaged.jar", {{"libd.so", payload}});
  std::string bytes = read_file(damaged);
  const auto at = bytes.find(payload);
  ASSERT_NE(at, std::string::npos);
  // Offset 100 lies past the 8-character prefix, inside the run of 'p's.
  bytes[at + 100] = 'X';
  write_file(damaged, bytes);
  done = extract({{damaged, {}}});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code, "IO_ERROR");
  EXPECT_EQ(done.error().message, "Не удалось извлечь native-файл");
  EXPECT_TRUE(done.error().retryable);
}

}  // namespace
}  // namespace kyv::minecraft
