#include "java/runtime_install.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "own_disk.hpp"
#include "tarball.hpp"
#include "temp_dir.hpp"

namespace kyv::java {
namespace {

namespace fs = std::filesystem;
using testing::file;
using testing::folder;

struct RuntimeFolder {
  test::TempDir dir;
  fs::path runtime() const { return dir / "runtime"; }
  fs::path archive() const { return runtime() / "temurin-21.tar.gz"; }
  void write_archive(const std::vector<testing::TarEntry>& entries) const {
    fs::create_directories(runtime());
    test::write_file(archive(), testing::tar_gz(entries));
  }
};

TEST(UnpackRuntime, UnpacksIntoACleanStagingFolderAndMakesJavaExecutable) {
  RuntimeFolder r;
  auto entries = testing::runtime_entries("#!/bin/sh\n");
  entries[2].mode = 0600;  // bin/java without execute bits
  r.write_archive(entries);
  test::write_file(r.runtime() / "java-21.staging/leftover-from-last-time", "x");

  auto relative = unpack_runtime(r.runtime(), r.archive());
  ASSERT_TRUE(relative.has_value()) << relative.error().message;
  EXPECT_EQ(*relative, fs::path("jdk-21.0.5+11-jre/bin/java"));
  EXPECT_FALSE(fs::exists(r.runtime() / "java-21.staging/leftover-from-last-time"));
  struct stat st {};
  ASSERT_EQ(::stat((r.runtime() / "java-21.staging" / *relative).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST(UnpackRuntime, FailsWithoutTouchingTheInstalledRuntime) {
  struct Case {
    const char* name;
    std::vector<testing::TarEntry> entries;
    const char* code;
  } cases[] = {
      {"no java in the archive", {file("jdk/bin/javac", "x"), file("jdk/release", "r")}, "JAVA_EXECUTABLE_MISSING"},
      // Used to be made executable and taken as the runtime's program.
      {"a file named java outside bin",
       {file("jdk/lib/java", "x"), file("jdk/release", "r")},
       "JAVA_EXECUTABLE_MISSING"},
      {"entry leaving the folder", {file("jdk/release", "r"), file("../x", "x")}, "JAVA_PATH_TRAVERSAL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeFolder r;
    r.write_archive(c.entries);
    test::write_file(r.runtime() / "java-21/jdk/bin/java", "installed");
    auto result = unpack_runtime(r.runtime(), r.archive());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_EQ(test::read_file(r.runtime() / "java-21/jdk/bin/java"), "installed");
    EXPECT_TRUE(fs::exists(r.archive()));
    // Entries before the failure stay in staging for the next attempt to clear.
    EXPECT_TRUE(fs::exists(r.runtime() / "java-21.staging/jdk"));
  }
}

// A runtime laid out as the vendor's, its 40 MiB lib/modules (and the files after it) larger than
// what is left on the drive. The writer used to pad every file it could not write with zeros and
// answer success: a runtime of zeros was swapped in.
TEST(UnpackRuntime, ADriveThatFillsUpIsAnErrorNamingTheFolder) {
  RuntimeFolder r;
  fs::create_directories(r.runtime());
  auto entries = testing::runtime_entries("#!/bin/sh\n");
  entries.back().data = std::string(40 * 1024 * 1024, 'm');
  entries.push_back(file("jdk-21.0.5+11-jre/lib/jvm.cfg", "-server KNOWN\n"));
  entries.push_back(file("jdk-21.0.5+11-jre/LICENSE", "GPLv2 with the Classpath Exception\n"));
  const auto archive = testing::tar_gz(entries);
  const auto run = test::on_own_disk(r.runtime(), 16 * 1024 * 1024, [&]() -> std::string {
    std::ofstream(r.archive(), std::ios::binary) << archive;
    auto result = unpack_runtime(r.runtime(), r.archive());
    if (result) return "unpacked";
    return fmt::format("{}|{}|{}", result.error().code, result.error().message, result.error().detail.value_or(""));
  });
  if (!run.mounted) GTEST_SKIP() << "no drive of its own: " << run.answer;
  EXPECT_EQ(run.answer, fmt::format("INSUFFICIENT_SPACE|Недостаточно свободного места для установки|не хватило места "
                                    "на диске для распаковки Java в {}",
                                    (r.runtime() / "java-21.staging").string()));
}

TEST(UnpackRuntime, TheProgramIsBinJavaWhateverElseIsNamedJava) {
  RuntimeFolder r;
  auto entries = testing::runtime_entries("#!/bin/sh\n");
  entries.insert(entries.begin(), {folder("jdk-21.0.5+11-jre/legal/"), file("jdk-21.0.5+11-jre/legal/java", "notice"),
                                   file("jdk-21.0.5+11-jre/lib/java", "data")});
  r.write_archive(entries);
  auto relative = unpack_runtime(r.runtime(), r.archive());
  ASSERT_TRUE(relative.has_value()) << relative.error().message;
  EXPECT_EQ(*relative, fs::path("jdk-21.0.5+11-jre/bin/java"));
  struct stat st {};
  ASSERT_EQ(::stat((r.runtime() / "java-21.staging/jdk-21.0.5+11-jre/lib/java").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "no other file is made executable";
}

// 8 MiB of zeros in an archive of some 8 KiB: refused as its entry comes, before any of it is
// written (the bound here is 1 MiB; a real one is many times a runtime's size).
TEST(UnpackRuntime, AnArchiveThatExpandsPastItsBoundIsRefusedBeforeItIsWritten) {
  RuntimeFolder r;
  auto entries = testing::runtime_entries("#!/bin/sh\n");
  entries.push_back(file("jdk-21.0.5+11-jre/lib/huge", std::string(8 * 1024 * 1024, '\0')));
  entries.push_back(file("jdk-21.0.5+11-jre/lib/after", "x"));
  r.write_archive(entries);
  ASSERT_LT(fs::file_size(r.archive()), 64u * 1024);

  auto result = unpack_runtime(r.runtime(), r.archive(), UnpackBound{.factor = 1, .floor = 1024 * 1024});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "JAVA_ARCHIVE_TOO_LARGE");
  EXPECT_EQ(result.error().message, "Архив Java распаковывается в слишком большой объём");
  EXPECT_EQ(result.error().detail, "больше 1 МБ после распаковки");
  EXPECT_TRUE(fs::exists(r.runtime() / "java-21.staging/jdk-21.0.5+11-jre/lib/modules"));
  EXPECT_FALSE(fs::exists(r.runtime() / "java-21.staging/jdk-21.0.5+11-jre/lib/huge"));
  EXPECT_FALSE(fs::exists(r.runtime() / "java-21.staging/jdk-21.0.5+11-jre/lib/after"));

  // The same archive within the default bound unpacks.
  ASSERT_TRUE(unpack_runtime(r.runtime(), r.archive()).has_value());
}

TEST(UnpackedBound, TakesARealRuntimeAndRefusesABomb) {
  constexpr std::uint64_t kMB = 1000 * 1000;
  // Temurin's JRE: some 50 MB packed, some 150 MB unpacked; a JDK some 200 and 350.
  EXPECT_GE(unpacked_bound(50 * kMB), 3 * 150 * kMB);
  EXPECT_GE(unpacked_bound(200 * kMB), 3 * 350 * kMB);
  // 6 MB that unpacked to 6 GiB.
  EXPECT_LT(unpacked_bound(6 * kMB), 6ull * 1024 * 1024 * 1024);
  EXPECT_EQ(unpacked_bound(UINT64_MAX / 2), UINT64_MAX);
}

TEST(UnpackRuntime, StagingFolderThatCannotBeMadeIsAnIoError) {
  test::TempDir dir;
  test::write_file(dir / "runtime", "a file where the folder should be");
  auto result = unpack_runtime(dir / "runtime", dir / "runtime/temurin-21.tar.gz");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "IO_ERROR");
  EXPECT_EQ(result.error().message, "Не удалось создать папку Java");
}

TEST(SwapInRuntime, ReplacesTheFormerRuntimeAndCleansUp) {
  RuntimeFolder r;
  test::write_file(r.archive(), "archive");
  test::write_file(r.runtime() / "java-21/old/bin/java", "old");
  test::write_file(r.runtime() / "java-21.previous/stale", "from an interrupted attempt");
  test::write_file(r.runtime() / "java-21.staging/new/bin/java", "new");

  auto java = swap_in_runtime(r.runtime(), "new/bin/java", r.archive());
  ASSERT_TRUE(java.has_value()) << java.error().message;
  EXPECT_EQ(*java, r.runtime() / "java-21/new/bin/java");
  EXPECT_EQ(test::read_file(*java), "new");
  EXPECT_FALSE(fs::exists(r.runtime() / "java-21/old"));
  EXPECT_FALSE(fs::exists(r.runtime() / "java-21.previous"));
  EXPECT_FALSE(fs::exists(r.runtime() / "java-21.staging"));
  EXPECT_FALSE(fs::exists(r.archive()));
}

TEST(SwapInRuntime, FailedMoveKeepsTheStagedRuntimeAndTheArchive) {
  RuntimeFolder r;
  test::write_file(r.archive(), "archive");
  test::write_file(r.runtime() / "java-21.staging/new/bin/java", "new");
  // A dangling link where the runtime folder belongs: a folder cannot be renamed onto it.
  fs::create_symlink(r.runtime() / "nowhere", r.runtime() / "java-21");

  auto java = swap_in_runtime(r.runtime(), "new/bin/java", r.archive());
  ASSERT_FALSE(java.has_value());
  EXPECT_EQ(java.error().code, "IO_ERROR");
  EXPECT_EQ(java.error().message, "Не удалось установить Java");
  EXPECT_TRUE(fs::exists(r.runtime() / "java-21.staging/new/bin/java"));
  EXPECT_TRUE(fs::exists(r.archive()));
}

TEST(SwapInRuntime, FailedMovePutsTheFormerRuntimeBack) {
  RuntimeFolder r;
  test::write_file(r.archive(), "archive");
  test::write_file(r.runtime() / "java-21/old/bin/java", "old");
  // Nothing staged: the move into place fails after the former runtime was set aside.

  auto java = swap_in_runtime(r.runtime(), "new/bin/java", r.archive());
  ASSERT_FALSE(java.has_value());
  EXPECT_EQ(java.error().code, "IO_ERROR");
  EXPECT_EQ(java.error().message, "Не удалось установить Java");
  EXPECT_EQ(test::read_file(r.runtime() / "java-21/old/bin/java"), "old");
  EXPECT_FALSE(fs::exists(r.runtime() / "java-21.previous"));
  EXPECT_TRUE(fs::exists(r.archive()));
}

// A launcher killed between the swap's two renames: the former runtime aside, none in its place.
TEST(RestoreInterruptedSwap, PutsTheFormerRuntimeBackOnlyWhenNoneIsInPlace) {
  RuntimeFolder r;
  test::write_file(r.runtime() / "java-21.previous/jdk/bin/java", "former");
  test::write_file(r.runtime() / "java-21.staging/jdk/bin/java", "unpacked, maybe not whole");
  EXPECT_TRUE(restore_interrupted_swap(r.runtime()));
  EXPECT_EQ(test::read_file(r.runtime() / "java-21/jdk/bin/java"), "former");
  EXPECT_FALSE(fs::exists(r.runtime() / "java-21.previous"));

  // Cut off after the second rename: the new runtime stays.
  test::write_file(r.runtime() / "java-21.previous/jdk/bin/java", "older");
  EXPECT_FALSE(restore_interrupted_swap(r.runtime()));
  EXPECT_EQ(test::read_file(r.runtime() / "java-21/jdk/bin/java"), "former");

  test::TempDir empty;
  EXPECT_FALSE(restore_interrupted_swap(empty.path()));
}

}  // namespace
}  // namespace kyv::java
