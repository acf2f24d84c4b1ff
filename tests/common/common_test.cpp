#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <vector>

#include <fmt/format.h>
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
  ASSERT_FALSE(replace_file_durably(dir / "a.json", "{\"имя\": 1}\n"));
  EXPECT_EQ(read_text_file(dir / "a.json"), "{\"имя\": 1}\n");

  test::write_file(dir / "bad.json", "\xff\xfe");
  EXPECT_EQ(read_text_file(dir / "bad.json").error(), std::make_error_code(std::errc::illegal_byte_sequence));
  EXPECT_EQ(read_regular_file(dir / "bad.json"), "\xff\xfe");
  EXPECT_EQ(read_text_file(dir / "missing.json").error().value(), ENOENT);
  EXPECT_EQ(read_text_file(dir.path()).error(), std::make_error_code(std::errc::is_a_directory));
  // A folder where the file belongs cannot be written over.
  EXPECT_TRUE(replace_file_durably(dir.path(), "x"));
}

TEST(Files, ReadsOnlyRegularFilesAndNeverBlocks) {
  test::TempDir dir;
  // A FIFO with no writer would hold a blocking open for ever; it answers at once instead.
  ASSERT_EQ(::mkfifo((dir / "fml.toml").c_str(), 0600), 0);
  test::write_file(dir / "big.json", std::string(100, 'x'));
  std::filesystem::create_symlink(dir / "big.json", dir / "link.json");

  struct Case {
    std::filesystem::path path;
    ReadOptions options;
    std::error_code expected;
  };
  const Case cases[] = {
      {dir / "fml.toml", {}, FileError::not_regular_file},
      {"/dev/null", {}, FileError::not_regular_file},
      {"/dev/zero", {.max_bytes = 10}, FileError::not_regular_file},
      {dir / "big.json", {.max_bytes = 99}, FileError::too_large},
      {dir / "link.json", {.follow_links = false}, std::error_code(ELOOP, std::system_category())},
  };
  // The sealed copy answers every refusal as the reading does.
  for (const auto& c : cases) {
    const auto read = read_regular_file(c.path, c.options);
    ASSERT_FALSE(read.has_value()) << c.path;
    EXPECT_EQ(read.error(), c.expected) << c.path;
    const auto copy = sealed_copy(c.path, c.options);
    ASSERT_FALSE(copy.has_value()) << c.path;
    EXPECT_EQ(copy.error(), c.expected) << c.path;
  }
  EXPECT_EQ(sealed_copy(dir / "missing.bin").error().value(), ENOENT);
  EXPECT_EQ(sealed_copy(dir.path()).error(), std::make_error_code(std::errc::is_a_directory));
  EXPECT_EQ(read_regular_file(dir / "big.json", {.max_bytes = 100})->size(), 100u);
  EXPECT_EQ(read_regular_file(dir / "link.json")->size(), 100u);
}

TEST(Files, ASealedCopyKeepsItsBytesWhateverBecomesOfTheFile) {
  test::TempDir dir;
  // Past one page, with a NUL and bytes that are no UTF-8: a record is binary.
  std::string bytes(3 * 4096 + 17, 'r');
  bytes[5] = '\0';
  bytes[4096] = '\xff';
  test::write_file(dir / "record.bin", bytes);
  test::write_file(dir / "empty.bin", "");

  auto copy = sealed_copy(dir / "record.bin", {.max_bytes = bytes.size()});
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->bytes(), bytes);
  // Cut in place and written over by another writer, then replaced through a rename.
  ::truncate((dir / "record.bin").c_str(), 0);
  test::write_file(dir / "record.bin", "older");
  EXPECT_EQ(copy->bytes(), bytes);
  ASSERT_FALSE(replace_file_durably(dir / "record.bin", "new"));
  EXPECT_EQ(copy->bytes(), bytes);
  // Moved, the bytes go with the new owner.
  SealedCopy owner = std::move(*copy);
  EXPECT_EQ(owner.bytes(), bytes);
  EXPECT_TRUE(copy->bytes().empty());
  EXPECT_EQ(sealed_copy(dir / "record.bin")->bytes(), "new");

  const auto empty = sealed_copy(dir / "empty.bin");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->bytes().empty());
  EXPECT_EQ(make_error_code(FileError::too_large), std::errc::file_too_large);
  EXPECT_EQ(make_error_code(FileError::not_regular_file).message(), "Not a regular file");
}

// Forwards to the real calls and writes down each one, so the order of a replace can be read
// back; `fail_write` makes the write fail with that errno.
class RecordingCalls final : public FileSystemCalls {
 public:
  std::vector<std::string> log;
  int fail_write = 0;
  int open(const char* path, int flags, mode_t mode) override {
    const int fd = real().open(path, flags, mode);
    log.push_back(fmt::format("open {}", (flags & O_DIRECTORY) != 0 ? "folder" : "file"));
    kinds[fd] = (flags & O_DIRECTORY) != 0 ? "folder" : "file";
    return fd;
  }
  ssize_t write(int fd, const void* bytes, std::size_t size) override {
    log.push_back("write " + kinds[fd]);
    if (fail_write != 0) {
      errno = fail_write;
      return -1;
    }
    return real().write(fd, bytes, size);
  }
  int fsync(int fd) override {
    log.push_back("fsync " + kinds[fd]);
    return real().fsync(fd);
  }
  int close(int fd) override {
    log.push_back("close " + kinds[fd]);
    return real().close(fd);
  }
  int rename(const char* from, const char* to) override {
    log.push_back("rename");
    return real().rename(from, to);
  }
  int unlink(const char* path) override {
    log.push_back("unlink");
    return real().unlink(path);
  }

 private:
  static FileSystemCalls& real() { return system_file_calls(); }
  std::map<int, std::string> kinds;
};

TEST(Files, ReplaceFlushesTheFileThenRenamesThenFlushesTheFolder) {
  test::TempDir dir;
  test::write_file(dir / "settings.json", "old");
  RecordingCalls calls;
  ASSERT_FALSE(replace_file_durably(dir / "settings.json", "new", {.calls = &calls}));
  EXPECT_EQ(calls.log, (std::vector<std::string>{"open file", "write file", "fsync file", "close file", "rename",
                                                 "open folder", "fsync folder", "close folder"}));
  EXPECT_EQ(test::read_file(dir / "settings.json"), "new");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(Files, FailedReplaceKeepsTheOldFileAndTheRealCause) {
  test::TempDir dir;
  test::write_file(dir / "settings.json", "old");
  RecordingCalls calls;
  calls.fail_write = ENOSPC;
  ReplaceStage stage = ReplaceStage::apply;
  const auto ec = replace_file_durably(dir / "settings.json", "new", {.calls = &calls, .failed_stage = &stage});
  EXPECT_EQ(ec.message(), "No space left on device");
  EXPECT_EQ(stage, ReplaceStage::write);
  EXPECT_EQ(calls.log, (std::vector<std::string>{"open file", "write file", "close file", "unlink"}));
  EXPECT_EQ(test::read_file(dir / "settings.json"), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "the temporary file stays";

  // A folder in the target's place: written, but it cannot take that place.
  std::filesystem::create_directories(dir / "account.json" / "x");
  EXPECT_TRUE(replace_file_durably(dir / "account.json", "new", {.failed_stage = &stage}));
  EXPECT_EQ(stage, ReplaceStage::apply);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2) << "the temporary file stays";
}

TEST(Files, ReplaceNeverWritesThroughALink) {
  test::TempDir dir;
  test::write_file(dir / "outside.json", "theirs");
  // A link (dangling or not) where the record belongs is replaced by the record itself.
  std::filesystem::create_symlink(dir / "outside.json", dir / "launcher_profiles.json");
  std::filesystem::create_symlink(dir / "nowhere" / "x.json", dir / "dangling.json");
  ASSERT_FALSE(replace_file_durably(dir / "launcher_profiles.json", "ours"));
  ASSERT_FALSE(replace_file_durably(dir / "dangling.json", "ours"));
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "launcher_profiles.json"));
  EXPECT_EQ(test::read_file(dir / "launcher_profiles.json"), "ours");
  EXPECT_EQ(test::read_file(dir / "outside.json"), "theirs");
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
  EXPECT_EQ(test::read_file(dir / "dangling.json"), "ours");
}

TEST(Files, ACopyIsWholeWithItsModeOrNothing) {
  test::TempDir dir;
  test::write_file(dir / "from.jar", "the bytes");
  std::filesystem::permissions(dir / "from.jar", std::filesystem::perms(0750));
  // What a copy cut off earlier left.
  test::write_file(part_path(dir / "to.jar"), "a longer copy cut short");
  std::filesystem::permissions(part_path(dir / "to.jar"), std::filesystem::perms(0600));
  ASSERT_FALSE(copy_file_durably(dir / "from.jar", dir / "to.jar"));
  EXPECT_EQ(test::read_file(dir / "to.jar"), "the bytes");
  EXPECT_EQ(std::filesystem::status(dir / "to.jar").permissions(), std::filesystem::perms(0750));
  EXPECT_EQ(test::read_file(dir / "from.jar"), "the bytes");
  EXPECT_FALSE(std::filesystem::exists(part_path(dir / "to.jar")));

  // A folder in the destination's place: the copy cannot take it, and leaves nothing beside it.
  std::filesystem::create_directories(dir / "taken.jar" / "x");
  EXPECT_EQ(copy_file_durably(dir / "from.jar", dir / "taken.jar"), std::errc::is_a_directory);
  EXPECT_FALSE(std::filesystem::exists(part_path(dir / "taken.jar")));
}

TEST(Files, EnsureFolderMakesParentsAndRefusesAFileInItsPlace) {
  test::TempDir dir;
  EXPECT_FALSE(ensure_folder(dir / "a" / "b"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b"));
  EXPECT_FALSE(ensure_folder(dir / "a" / "b"));
  test::write_file(dir / "file", "x");
  EXPECT_TRUE(ensure_folder(dir / "file"));
  EXPECT_TRUE(ensure_folder(dir / "file" / "sub"));
}

// Where no rename reaches, a move copies and then removes the original; an original that cannot be
// removed takes its copy away again, so the file stands where it was and nowhere else.
TEST(Files, AMoveWhereNoRenameReachesCopiesThenRemoves) {
  test::TempDir dir;
  const auto no_rename = [](const std::filesystem::path&, const std::filesystem::path&) {
    return std::make_error_code(std::errc::cross_device_link);
  };
  test::write_file(dir / "from.jar", "the bytes");
  EXPECT_FALSE(move_file(dir / "from.jar", dir / "to.jar", {.rename = no_rename, .remove = {}}));
  EXPECT_FALSE(std::filesystem::exists(dir / "from.jar"));
  EXPECT_EQ(test::read_file(dir / "to.jar"), "the bytes");

  const auto kept = [](const std::filesystem::path&) { return std::make_error_code(std::errc::permission_denied); };
  const auto failed = move_file(dir / "to.jar", dir / "back.jar", {.rename = no_rename, .remove = kept});
  EXPECT_EQ(failed, std::errc::permission_denied);
  EXPECT_EQ(test::read_file(dir / "to.jar"), "the bytes");
  EXPECT_FALSE(std::filesystem::exists(dir / "back.jar"));
  EXPECT_FALSE(std::filesystem::exists(part_path(dir / "back.jar")));
}

// The folder inside another is made or opened, never reached through a link in its place: a link
// answers as a link whatever it leads to, which O_DIRECTORY alone would call "not a directory".
TEST(Files, AnInnerFolderIsNeverALinkFollowed) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "elsewhere");
  std::filesystem::create_directories(dir / "there");
  test::write_file(dir / "file", "x");
  std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "link");
  std::filesystem::create_directory_symlink(dir / "nowhere", dir / "dangling");
  const auto parent = open_folder(dir.path());
  ASSERT_TRUE(parent.has_value());
  struct Case {
    std::string name;
    std::optional<std::errc> refused;
  } cases[] = {
      {"made", std::nullopt},
      {"there", std::nullopt},
      {"file", std::errc::not_a_directory},
      {"link", std::errc::too_many_symbolic_link_levels},
      {"dangling", std::errc::too_many_symbolic_link_levels},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = open_inner_folder(parent->get(), c.name);
    ASSERT_EQ(folder.has_value(), !c.refused);
    if (c.refused) {
      EXPECT_EQ(folder.error(), *c.refused);
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir / "made"));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
  EXPECT_EQ(open_folder(dir / "file").error(), std::errc::not_a_directory);
}

TEST(Files, APrivateFolderIsItsOwnersAloneAndAnExistingOneIsLeftAsItIs) {
  test::TempDir dir;
  const auto before = ::umask(022);
  EXPECT_FALSE(ensure_private_folder(dir / "parent" / "data"));
  EXPECT_EQ(std::filesystem::status(dir / "parent" / "data").permissions(), std::filesystem::perms(0700));
  EXPECT_EQ(std::filesystem::status(dir / "parent").permissions(), std::filesystem::perms(0755));
  std::filesystem::create_directory(dir / "shared");
  std::filesystem::permissions(dir / "shared", std::filesystem::perms(0755));
  EXPECT_FALSE(ensure_private_folder(dir / "shared"));
  EXPECT_EQ(std::filesystem::status(dir / "shared").permissions(), std::filesystem::perms(0755));
  test::write_file(dir / "file", "x");
  EXPECT_EQ(ensure_private_folder(dir / "file"), std::errc::not_a_directory);
  ::umask(before);
}

// Only the group's and others' bits go, and only from a regular file or folder of this user, named
// itself: a link there, a FIFO, another user's file or a missing one are left as they are.
TEST(Files, RestrictToOwnerTakesAwayOnlyOthersRightsOnTheOwnersOwnFiles) {
  test::TempDir dir;
  const auto mode = [](const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? fmt::format("{:04o}", info.st_mode & 07777) : "(missing)";
  };
  test::write_file(dir / "log", "x");
  test::write_file(dir / "private", "x");
  test::write_file(dir / "script", "x");
  test::write_file(dir / "theirs", "x");
  test::write_file(dir / "target", "x");
  std::filesystem::create_directories(dir / "folder");
  std::filesystem::create_directories(dir / "group-folder");
  std::filesystem::create_symlink(dir / "target", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  for (const auto& [name, bits] : std::map<std::string, unsigned>{{"log", 0644},
                                                                  {"private", 0600},
                                                                  {"script", 0775},
                                                                  {"theirs", 0644},
                                                                  {"target", 0644},
                                                                  {"folder", 0755},
                                                                  {"group-folder", 02775},
                                                                  {"fifo", 0644}}) {
    ASSERT_EQ(::chmod((dir / name).c_str(), bits), 0) << name;
  }
  // Another user's file, when this test may hand one over (it runs as root on the test machines).
  const bool handed_over = ::chown((dir / "theirs").c_str(), 65534, 65534) == 0;

  struct Row {
    std::string name;
    std::string after;
  } rows[] = {
      {"log", "0600"},    {"private", "0600"},      {"script", "0700"},
      {"folder", "0700"}, {"group-folder", "2700"}, {"link", mode(dir / "link")},
      {"fifo", "0644"},   {"missing", "(missing)"}, {"theirs", handed_over ? "0644" : "0600"},
  };
  for (const auto& row : rows) restrict_to_owner(dir / row.name);
  for (const auto& row : rows) EXPECT_EQ(mode(dir / row.name), row.after) << row.name;
  EXPECT_EQ(mode(dir / "target"), "0644") << "changed through the link";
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
