/*
 * Tests extract_java_tar_gz by building gzip tar archives in memory, unpacking them into a
 * temporary staging folder, and checking what lands on disk. Most cases go through unpack, which
 * first writes a victim file into a sibling outside folder so that refused archives can be shown
 * to change nothing beyond the destination. Table-driven tests build a fresh Unpacked per case
 * under SCOPED_TRACE, so a failing assertion names its case. Error cases check the returned code,
 * message and retryable flag, and every call passes kNoBound so the size limit never trips.
 */
#include "java/runtime_archive.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tarball.hpp"
#include "temp_dir.hpp"

namespace kyv::java {
namespace {

namespace fs = std::filesystem;
using testing::file;
using testing::folder;
using testing::hardlink;
using testing::symlink;
using testing::TarEntry;

// These tests are not about the bound on what an archive unpacks to.
constexpr std::uint64_t kNoBound = UINT64_MAX;

// Uses lstat, not stat, so a symlink's own mode is read rather than its target's. Masking with
// 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits: a
// regular executable at 0100755 gives 0755. A failed lstat is reported, and the zeroed struct then
// yields 0.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Holds one temporary folder and the extraction result for it. unpack returns it through
// unique_ptr, so the folder stays alive as long as the test keeps the pointer.
struct Unpacked {
  test::TempDir dir;
  fs::path dest() const { return dir / "staging"; }
  fs::path outside() const { return dir / "outside"; }
  Result<void> result;
};

// Unpacks the entries into <tmp>/staging, beside a folder <tmp>/outside that must stay untouched.
// A link target "OUTSIDE" stands for that folder's path, known only once it exists.
std::unique_ptr<Unpacked> unpack(std::vector<TarEntry> entries) {
  auto u = std::make_unique<Unpacked>();
  fs::create_directories(u->dest());
  fs::create_directories(u->outside());
  test::write_file(u->outside() / "victim", "original");
  for (auto& e : entries) {
    // Only an entry whose data is exactly "OUTSIDE" is rewritten; for a symlink that data is the
    // link target. entries is taken by value, so the caller's vector keeps the placeholder.
    if (e.data == "OUTSIDE") e.data = u->outside().string();
  }
  test::write_file(u->dir / "runtime.tar.gz", testing::tar_gz(entries));
  // The result is stored rather than asserted, so refusal tests can inspect the error and success
  // tests can check the files.
  u->result = extract_java_tar_gz(u->dir / "runtime.tar.gz", u->dest(), kNoBound);
  return u;
}

TEST(ExtractJavaTarGz, UnpacksTheRuntimeWithItsPermissionBits) {
  auto u = unpack(testing::runtime_entries("#!/bin/sh\necho java\n"));
  ASSERT_TRUE(u->result.has_value()) << u->result.error().detail.value_or("");
  const auto java = u->dest() / "jdk-21.0.5+11-jre/bin/java";
  EXPECT_EQ(test::read_file(java), "#!/bin/sh\necho java\n");
  EXPECT_EQ(mode_of(java), 0755u);
  EXPECT_EQ(mode_of(u->dest() / "jdk-21.0.5+11-jre/release"), 0644u);
  EXPECT_EQ(fs::file_size(u->dest() / "jdk-21.0.5+11-jre/lib/modules"), 200'000u);
}

TEST(ExtractJavaTarGz, PlacesEveryEntryBelowTheDestination) {
  struct Case {
    const char* name;
    std::vector<TarEntry> entries;
    const char* expected_file;  // relative to the destination
  } cases[] = {
      {"absolute entry path", {file("/jdk/bin/java", "x")}, "jdk/bin/java"},
      {"dot components", {file("./jdk/./bin//java", "x")}, "jdk/bin/java"},
      {"parents made without folder entries", {file("a/b/c/java", "x")}, "a/b/c/java"},
      {"link inside the folder is followed",
       {folder("jdk/bin/"), symlink("jdk/current", "bin"), file("jdk/current/java", "x")},
       "jdk/bin/java"},
      {"hard link inside the folder",
       {file("jdk/bin/java", "x", 0755), hardlink("jdk/java-copy", "jdk/bin/java")},
       "jdk/java-copy"},
      {"device-like entries are skipped",
       {TarEntry{TarEntry::Kind::fifo, "jdk/pipe", "", 0644}, file("jdk/f", "x")},
       "jdk/f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto u = unpack(c.entries);
    ASSERT_TRUE(u->result.has_value()) << u->result.error().detail.value_or("");
    EXPECT_EQ(test::read_file(u->dest() / c.expected_file), "x");
    // Checked in every case, not only the fifo one, since no case may create jdk/pipe.
    EXPECT_FALSE(fs::exists(u->dest() / "jdk/pipe"));
  }
}

TEST(ExtractJavaTarGz, RefusesEntriesThatLeaveTheDestination) {
  struct Case {
    const char* name;
    std::vector<TarEntry> entries;
    const char* code;
    const char* message;
  } cases[] = {
      {"leading ../",
       {file("jdk/release", "r"), file("../x", "x")},
       "JAVA_PATH_TRAVERSAL",
       "Архив Java содержит опасный путь"},
      {".. in the middle",
       {file("jdk/release", "r"), file("jdk/../../outside/x", "x")},
       "JAVA_PATH_TRAVERSAL",
       "Архив Java содержит опасный путь"},
      {"hard link with ..",
       {file("jdk/release", "r"), hardlink("jdk/h", "../outside/victim")},
       "JAVA_PATH_TRAVERSAL",
       "Архив Java содержит опасный путь"},
      {"write through an absolute link",
       {file("jdk/release", "r"), symlink("jdk/out", "OUTSIDE"), file("jdk/out/victim", "overwritten")},
       "INVALID_JAVA_ENTRY",
       "Не удалось распаковать архив Java"},
      {"write through a relative link",
       {file("jdk/release", "r"), symlink("jdk/up", "../../outside"), file("jdk/up/victim", "overwritten")},
       "INVALID_JAVA_ENTRY",
       "Не удалось распаковать архив Java"},
      {"folder replaced by a link, then written through",
       {file("jdk/release", "r"), folder("jdk/d/"), symlink("jdk/d", "OUTSIDE"), file("jdk/d/victim", "overwritten")},
       "INVALID_JAVA_ENTRY",
       "Не удалось распаковать архив Java"},
      {"hard link to a system file",
       {file("jdk/release", "r"), hardlink("jdk/passwd", "/etc/passwd")},
       "INVALID_JAVA_ENTRY",
       "Не удалось распаковать архив Java"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto u = unpack(c.entries);
    const auto& result = u->result;
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_FALSE(result.error().retryable);
    // What came before stays; nothing appears or changes outside.
    EXPECT_EQ(test::read_file(u->dest() / "jdk/release"), "r");
    EXPECT_EQ(test::read_file(u->outside() / "victim"), "original");
    // u->dir / "x" is where "../x" would land if it were resolved from staging.
    EXPECT_FALSE(fs::exists(u->dir / "x"));
    EXPECT_FALSE(fs::exists(u->outside() / "x"));
  }
}

// The archive holds a symlink and then a regular file at the same path. The later file must
// replace the link, not write through it into victim, which lives in a separate TempDir outside
// the unpack folder.
TEST(ExtractJavaTarGz, ReplacesALinkInsteadOfWritingThroughIt) {
  test::TempDir scratch;
  const auto victim = scratch / "victim";
  test::write_file(victim, "original");
  auto u = unpack({symlink("jdk/bin/java", victim.string()), file("jdk/bin/java", "runtime", 0755)});
  ASSERT_TRUE(u->result.has_value()) << u->result.error().detail.value_or("");
  EXPECT_EQ(test::read_file(victim), "original");
  EXPECT_FALSE(fs::is_symlink(u->dest() / "jdk/bin/java"));
  EXPECT_EQ(test::read_file(u->dest() / "jdk/bin/java"), "runtime");
}

TEST(ExtractJavaTarGz, DropsSetUserSetGroupAndStickyBits) {
  auto u = unpack({folder("jdk/", 01777), file("jdk/suid", "x", 04755), file("jdk/sgid", "x", 02755)});
  ASSERT_TRUE(u->result.has_value());
  // The 01777 folder comes back as 0777, so only the sticky bit is dropped and the other bits
  // stay.
  EXPECT_EQ(mode_of(u->dest() / "jdk"), 0777u);
  EXPECT_EQ(mode_of(u->dest() / "jdk/suid"), 0755u);
  EXPECT_EQ(mode_of(u->dest() / "jdk/sgid"), 0755u);
}

TEST(ExtractJavaTarGz, UnpacksIntoTheRealFolderWhenTheDestinationIsALink) {
  test::TempDir dir;
  fs::create_directories(dir / "real");
  // staging is a link to real. The link must survive, and the files must land in real.
  fs::create_directory_symlink(dir / "real", dir / "staging");
  test::write_file(dir / "runtime.tar.gz", testing::tar_gz({file("jdk/bin/java", "x")}));
  ASSERT_TRUE(extract_java_tar_gz(dir / "runtime.tar.gz", dir / "staging", kNoBound).has_value());
  EXPECT_TRUE(fs::is_symlink(dir / "staging"));
  EXPECT_EQ(test::read_file(dir / "real/jdk/bin/java"), "x");
}

TEST(ExtractJavaTarGz, ReportsDamagedOrMissingArchives) {
  test::TempDir dir;
  const std::string good = testing::tar_gz(testing::runtime_entries("#!/bin/sh\n"));
  // The first half of a valid archive, so the gzip stream ends partway through an entry.
  test::write_file(dir / "truncated.tar.gz", good.substr(0, good.size() / 2));
  test::write_file(dir / "garbage.tar.gz", "this is not an archive at all, not even close");
  fs::create_directories(dir / "dest");
  for (const char* name : {"truncated.tar.gz", "garbage.tar.gz"}) {
    SCOPED_TRACE(name);
    auto result = extract_java_tar_gz(dir / name, dir / "dest", kNoBound);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "INVALID_JAVA_ENTRY");
    EXPECT_EQ(result.error().message, "Не удалось прочитать архив Java");
    EXPECT_TRUE(result.error().detail.has_value());
  }
  // A missing file gives IO_ERROR, while a damaged one gives INVALID_JAVA_ENTRY with a detail.
  auto missing = extract_java_tar_gz(dir / "missing.tar.gz", dir / "dest", kNoBound);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "IO_ERROR");
  EXPECT_EQ(missing.error().message, "Не удалось открыть архив Java");
}

}  // namespace
}  // namespace kyv::java
