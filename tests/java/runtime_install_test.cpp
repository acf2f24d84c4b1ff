#include "java/runtime_install.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tarball.hpp"
#include "temp_dir.hpp"

namespace kyv::java {
namespace {

namespace fs = std::filesystem;
using testing::file;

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

}  // namespace
}  // namespace kyv::java
