// The durable record of verified files: what a launcher started later trusts without reading, what
// it must catch, and what happens to a record it cannot use.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/files.hpp"
#include "common/unique_fd.hpp"
#include "digest_of.hpp"
#include "downloads/digest.hpp"
#include "downloads/digest_cache.hpp"
#include "downloads/file_check.hpp"
#include "downloads/verified_record.hpp"
#include "platform/file_identity.hpp"
#include "temp_dir.hpp"

namespace kyv::downloads {
namespace {

namespace fs = std::filesystem;
using test::digest_of;
using test::read_file;
using test::TempDir;
using test::write_file;

constexpr std::string_view kContent = "the original bytes of a library jar";

// An hour on: every stamp written by the test is long settled, so what is read is kept. Each test
// that changes a file first waits for the file system's clock to pass the stamps it recorded.
std::chrono::system_clock::time_point an_hour_on() { return std::chrono::system_clock::now() + std::chrono::hours(1); }

std::int64_t nanoseconds_of(std::chrono::system_clock::time_point moment) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(moment.time_since_epoch()).count();
}

struct stat stat_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st;
}

// Returns once a file written now gets a change time after the file's: a write that followed in
// the same kernel tick would not show, and the launcher never trusts such fresh stamps.
void wait_for_a_later_stamp(const fs::path& file) {
  const auto changed = platform::file_identity(file)->changed_ns;
  const auto probe = file.parent_path() / "probe";
  for (;;) {
    write_file(probe, "x");
    if (platform::file_identity(probe)->changed_ns > changed) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  fs::remove(probe);
}

void set_times(const fs::path& path, const struct stat& like) {
  const timespec times[2] = {like.st_atim, like.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct Launcher {
  std::vector<std::string> warnings;
  std::vector<std::string> infos;
  DigestCache cache;

  explicit Launcher(const fs::path& record, common::FileSystemCalls* calls = nullptr,
                    DigestCache::Clock clock = an_hour_on)
      : cache({.file = record,
               .warn = [this](std::string_view line) { warnings.emplace_back(line); },
               .info = [this](std::string_view line) { infos.emplace_back(line); },
               .calls = calls},
              std::move(clock)) {}
};

// A file checked by one launcher, which wrote its record and ended.
struct Checked {
  TempDir dir;
  fs::path file = dir / "game" / "lib.jar";
  fs::path record = dir / "data" / kVerifiedRecordName;
  ExpectedHash expected = ExpectedHash::sha1(digest_of(HashKind::sha1, kContent));

  Checked() {
    fs::create_directories(file.parent_path());
    write_file(file, kContent);
    Launcher first(record);
    EXPECT_TRUE(verify_file(file, kContent.size(), expected, &first.cache));
    first.cache.save();
    EXPECT_TRUE(fs::exists(record));
  }
};

TEST(VerifiedRecord, AFreshLauncherTrustsAnUnchangedFileWithoutReadingIt) {
  for (const std::optional<std::uint64_t> size :
       {std::optional<std::uint64_t>(kContent.size()), std::optional<std::uint64_t>()}) {
    Checked checked;
    Launcher next(checked.record);
    EXPECT_TRUE(verify_file(checked.file, size, checked.expected, &next.cache));
    EXPECT_EQ(next.cache.fresh_readings(), 0u);
    EXPECT_TRUE(next.warnings.empty());
    // A wrong digest is told from the record too: the record holds what the file is, not a verdict.
    EXPECT_EQ(verify_file(checked.file, size, ExpectedHash::sha1(std::string(40, '0')), &next.cache).error().code,
              "HASH_MISMATCH");
    EXPECT_EQ(next.cache.fresh_readings(), 0u);
  }
}

TEST(VerifiedRecord, AFreshLauncherCatchesEveryChangeOfTheFile) {
  struct Case {
    const char* change;
    std::function<void(const fs::path&)> apply;
    const char* code_with_size;
  } cases[] = {
      {"rewritten with the same size and its times put back",
       [](const fs::path& file) {
         const auto before = stat_of(file);
         write_file(file, "THE ORIGINAL bytes of a library jar");
         set_times(file, before);
         const auto after = stat_of(file);
         // Only the change time tells: same inode, size and modification time.
         ASSERT_EQ(after.st_ino, before.st_ino);
         ASSERT_EQ(after.st_size, before.st_size);
         ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
         ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
       },
       "HASH_MISMATCH"},
      {"replaced by a new file of the same size and times",
       [](const fs::path& file) {
         const auto before = stat_of(file);
         const auto other = file.parent_path() / "lib.jar.new";
         write_file(other, "THE ORIGINAL bytes of a library jar");
         set_times(other, before);
         fs::rename(other, file);
         ASSERT_NE(stat_of(file).st_ino, before.st_ino);
       },
       "HASH_MISMATCH"},
      {"cut short", [](const fs::path& file) { fs::resize_file(file, kContent.size() - 3); }, "SIZE_MISMATCH"},
  };
  for (const auto& c : cases) {
    for (const bool with_size : {true, false}) {
      SCOPED_TRACE(std::string(c.change) + (with_size ? ", size known" : ", size unknown"));
      Checked checked;
      wait_for_a_later_stamp(checked.file);
      c.apply(checked.file);
      Launcher next(checked.record);
      const auto size = with_size ? std::optional<std::uint64_t>(kContent.size()) : std::nullopt;
      const auto result = verify_file(checked.file, size, checked.expected, &next.cache);
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().code, with_size ? c.code_with_size : "HASH_MISMATCH");
      EXPECT_TRUE(next.warnings.empty());
    }
  }
}

std::uint32_t entry_count_of(std::string_view record) {
  std::uint32_t count = 0;
  for (int i = 0; i < 4; ++i) count |= std::uint32_t{static_cast<unsigned char>(record[12 + i])} << (8 * i);
  return count;
}

// The bytes of a record's table: each entry's offset, then twice as many slots as entries or more
// (at least 16), eight bytes each.
std::size_t table_bytes_of(std::string_view record) {
  const std::uint32_t count = entry_count_of(record);
  std::size_t slots = 16;
  while (slots < 2 * std::size_t{count}) slots *= 2;
  return 4 * std::size_t{count} + 8 * slots;
}

// The record's body (all but its checksum, an XXH3 as hex) changed by `change`, and sealed with a
// fresh checksum: a record made by hand.
std::string rewritten(std::string record, const std::function<void(std::string&)>& change) {
  std::string body = record.substr(0, record.size() - 16);
  change(body);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(XXH3_64bits(body.data(), body.size())));
  return body + hex;
}

// The record with another version in its header; its checksum is not looked at.
std::string with_version(std::string record, std::uint32_t version) {
  for (int i = 0; i < 4; ++i) record[8 + i] = static_cast<char>((version >> (8 * i)) & 0xff);
  return record;
}

// A launcher upgraded from an earlier release (version 1, whose entries lack the moment they were
// written) reads its files once more, says so in one INFO line rather than a warning of damage,
// and writes the current version. Versions 2 and 3 were never released, and are rebuilt the same way.
TEST(VerifiedRecord, AnEarlierReleasesRecordIsRebuiltOnce) {
  for (const std::uint32_t version : {1u, 2u, 3u}) {
    SCOPED_TRACE(version);
    Checked checked;
    write_file(checked.record, with_version(read_file(checked.record), version));
    {
      Launcher upgraded(checked.record);
      EXPECT_TRUE(verify_file(checked.file, kContent.size(), checked.expected, &upgraded.cache));
      EXPECT_EQ(upgraded.cache.fresh_readings(), 1u);
      EXPECT_TRUE(upgraded.warnings.empty()) << upgraded.warnings[0];
      EXPECT_EQ(upgraded.infos, std::vector<std::string>{"Record of verified files " + checked.record.string() +
                                                         " is an earlier release's: rebuilt once"});
      upgraded.cache.save();
    }
    EXPECT_EQ(read_file(checked.record).substr(8, 4), std::string("\x04\0\0\0", 4));
    Launcher next(checked.record);
    EXPECT_TRUE(verify_file(checked.file, kContent.size(), checked.expected, &next.cache));
    EXPECT_EQ(next.cache.fresh_readings(), 0u);
    EXPECT_TRUE(next.warnings.empty());
    EXPECT_TRUE(next.infos.empty());
  }
}

// A record whose table was made by hand, with a checksum that fits: whatever its table says, a
// look-up ends, reads nothing outside the record and vouches for no file its entries do not name
// as they are. The file is then read.
TEST(VerifiedRecord, ARecordWhoseTableWasMadeByHandVouchesForNothingWrong) {
  const auto slots_start = [](const std::string& body) { return 24 + 4 * std::size_t{entry_count_of(body)}; };
  const auto slot_count = [&](const std::string& body) { return (24 + table_bytes_of(body) - slots_start(body)) / 8; };
  const auto set_u64 = [](std::string& body, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) body[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  struct Case {
    const char* name;
    std::function<void(std::string&)> change;
  } cases[] = {
      {"every slot taken, by places past the entries",
       [&](std::string& body) {
         for (std::size_t i = 0; i < slot_count(body); ++i) set_u64(body, slots_start(body) + 8 * i, ~0ULL);
       }},
      {"the entry's offset past the entries",
       [](std::string& body) {
         for (int i = 0; i < 4; ++i) body[24 + i] = static_cast<char>(0xff);
       }},
      {"the entry's offset in the middle of it", [](std::string& body) { body[24] = 9; }},
      {"the entry's path holding a NUL", [](std::string& body) { body[body.size() - 3] = '\0'; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Checked checked;
    write_file(checked.record, rewritten(read_file(checked.record), c.change));
    Launcher next(checked.record);
    EXPECT_TRUE(verify_file(checked.file, kContent.size(), checked.expected, &next.cache));
    EXPECT_EQ(next.cache.fresh_readings(), 1u);
    next.cache.forget_below(checked.dir / "game");
    next.cache.save();
  }
  // Left alone, the same record vouches for the file.
  Checked checked;
  write_file(checked.record, rewritten(read_file(checked.record), [](std::string&) {}));
  Launcher next(checked.record);
  EXPECT_TRUE(verify_file(checked.file, kContent.size(), checked.expected, &next.cache));
  EXPECT_EQ(next.cache.fresh_readings(), 0u);
}

TEST(VerifiedRecord, ARecordThatCannotBeUsedIsIgnoredWithOneWarningAndReplaced) {
  const auto valid = [] {
    Checked checked;
    return read_file(checked.record);
  }();
  std::string flipped = valid;
  flipped[40] = static_cast<char>(flipped[40] ^ 1);
  struct Case {
    const char* name;
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"empty", "", "not a record of verified files"},
      {"another program's JSON", R"({"files":[{"path":"/game/lib.jar","sha1":"00"}]})",
       "not a record of verified files"},
      {"cut short", valid.substr(0, valid.size() - 10), "damaged"},
      {"one bit flipped", flipped, "damaged (checksum mismatch)"},
      {"a later version", with_version(valid, kVerifiedRecordVersion + 1),
       "record version " + std::to_string(kVerifiedRecordVersion + 1)},
      {"oversize", valid + std::string(kMaxVerifiedRecordBytes, '\0'), "larger than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Checked checked;
    write_file(checked.record, c.bytes);
    Launcher next(checked.record);
    // Nothing in it is trusted: the file is read.
    EXPECT_TRUE(verify_file(checked.file, kContent.size(), checked.expected, &next.cache));
    EXPECT_TRUE(verify_file(checked.file, kContent.size(), checked.expected, &next.cache));
    EXPECT_EQ(next.cache.fresh_readings(), 1u);
    ASSERT_EQ(next.warnings.size(), 1u);
    EXPECT_NE(next.warnings[0].find("ignored and will be replaced"), std::string::npos) << next.warnings[0];
    EXPECT_NE(next.warnings[0].find(c.reason), std::string::npos) << next.warnings[0];

    next.cache.save();
    const auto replaced = decode_verified_record(read_file(checked.record));
    ASSERT_TRUE(replaced.has_value()) << replaced.error();
    ASSERT_EQ(replaced->size(), 1u);
    EXPECT_EQ((*replaced)[0].path, checked.file.native());
    EXPECT_EQ((*replaced)[0].digest, checked.expected.hex);
    EXPECT_EQ((*replaced)[0].identity, platform::file_identity(checked.file));
  }
}

// A file written just before its recording (a download put in place) and rewritten within the
// same second with its times put back: a file system with whole-second stamps, or one whose
// stamps lag a tick, leaves the identity as it was recorded. The record was written within the
// margin of the file's stamps, so the next start reads the file again, however often the record
// is written again meanwhile. The launcher leaves such an entry out of its record; a record that
// holds it all the same (a save that raced the learning) is not trusted with it either.
TEST(VerifiedRecord, AFileChangedWithinTheStampGranularityOfItsRecordingIsReadAgain) {
  enum class Later { nothing, the_same_launcher_saves_again, a_later_launcher_saves_again };
  struct Case {
    const char* name;
    bool identity_left_as_recorded;
    bool record_holds_it;
    Later later;
  } cases[] = {
      {"rewritten after its recording", false, false, Later::nothing},
      {"its identity left as recorded", true, false, Later::nothing},
      {"its identity left as recorded, the same launcher saving later", true, false,
       Later::the_same_launcher_saves_again},
      {"its identity left as recorded, in the record", true, true, Later::nothing},
      {"its identity left as recorded, in the record, a later launcher saving", true, true,
       Later::a_later_launcher_saves_again},
  };
  const std::string_view rewritten = "THE ORIGINAL bytes of a library jar";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir / "game" / "lib.jar";
    const auto other = dir / "game" / "other.jar";
    const auto record = dir / "data" / kVerifiedRecordName;
    write_file(file, kContent);
    write_file(other, "another library");
    const auto written = stat_of(file);
    const auto rewrite = [&] {
      write_file(file, rewritten);
      set_times(file, written);
    };
    if (c.identity_left_as_recorded) rewrite();
    // The launcher's clock: 10 ms past the file's change time when it records it.
    std::int64_t moment = platform::file_identity(file)->changed_ns + 10'000'000;
    Launcher first(record, nullptr, [&moment] {
      return std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(moment)));
    });
    const auto learnt = platform::file_identity(file).value();
    first.cache.learn_written(file, HashKind::sha1, digest_of(HashKind::sha1, kContent));
    first.cache.save();
    if (c.record_holds_it) {
      const VerifiedFile entry{file.native(), HashKind::sha1, learnt, digest_of(HashKind::sha1, kContent)};
      write_file(record, encode_verified_record({&entry, 1}, moment));
    }
    if (!c.identity_left_as_recorded) rewrite();
    if (c.later == Later::the_same_launcher_saves_again) {
      moment = nanoseconds_of(an_hour_on());
      ASSERT_TRUE(first.cache.digest(other, HashKind::sha1));
      first.cache.save();
    } else if (c.later == Later::a_later_launcher_saves_again) {
      Launcher later(record);
      ASSERT_TRUE(later.cache.digest(other, HashKind::sha1));
      later.cache.save();
    }

    // The first launcher's own reading of what it left out, once the stamps settle by its clock.
    first.cache.finish_saving();

    Launcher next(record);
    const auto checked =
        verify_file(file, kContent.size(), ExpectedHash::sha1(digest_of(HashKind::sha1, kContent)), &next.cache);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().code, "HASH_MISMATCH");
    // Read again by the next start; or already by the first launcher, whose clock went past the
    // stamps' margin, and recorded as what it now holds.
    EXPECT_EQ(next.cache.fresh_readings(), c.later == Later::the_same_launcher_saves_again ? 0u : 1u);
    EXPECT_TRUE(next.warnings.empty());
  }
}

// The files an install puts in place in its last moments are too fresh for the record it writes
// as it ends. The launcher reads them again once their stamps settle and saves them then, before
// it ends: the next start reads none of them, and a file changed as it was put in place (its
// times put back) is caught by that reading.
TEST(VerifiedRecord, AFilePutInPlaceJustBeforeTheSaveIsReadOnceSettledAndTheNextStartReadsNothing) {
  const auto wall_clock = [] { return std::chrono::system_clock::now(); };
  struct Case {
    const char* name;
    bool rewritten_with_its_times_put_back;
  } cases[] = {
      {"left as it was put in place", false},
      {"rewritten with its times put back as it was put in place", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir / "game" / "lib.jar";
    const auto record = dir / "data" / kVerifiedRecordName;
    write_file(file, kContent);
    std::optional<Launcher> first(std::in_place, record, nullptr, wall_clock);
    first->cache.learn_written(file, HashKind::sha1, digest_of(HashKind::sha1, kContent));
    if (c.rewritten_with_its_times_put_back) {
      const auto put = stat_of(file);
      write_file(file, "THE ORIGINAL bytes of a library jar");
      set_times(file, put);
    }
    first->cache.save();
    const auto saved = decode_verified_record(read_file(record));
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_TRUE(saved->empty());
    first.reset();

    Launcher next(record, nullptr, wall_clock);
    const auto checked =
        verify_file(file, kContent.size(), ExpectedHash::sha1(digest_of(HashKind::sha1, kContent)), &next.cache);
    if (c.rewritten_with_its_times_put_back) {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().code, "HASH_MISMATCH");
    } else {
      EXPECT_TRUE(checked.has_value());
      EXPECT_EQ(next.cache.fresh_readings(), 0u);
    }
    EXPECT_TRUE(next.warnings.empty());
  }
}

// A file's stamps vouch for it once they are older than the moment vouching for it by more than
// their granularity: a fraction of a second tells of fine stamps, whole seconds of coarse ones.
TEST(VerifiedRecord, StampsSettleByTheirGranularity) {
  constexpr std::int64_t second = 1'000'000'000, ms = 1'000'000;
  constexpr std::int64_t fine = 1'765'000'000 * second + 123'456'789;
  constexpr std::int64_t whole = 1'765'000'000 * second;
  struct Case {
    const char* name;
    std::int64_t modified, changed, moment;
    bool settled;
  } cases[] = {
      {"fine stamps, 150 ms before", fine, fine, fine + 150 * ms, true},
      {"fine stamps, 50 ms before", fine, fine, fine + 50 * ms, false},
      {"fine stamps, at the moment", fine, fine, fine, false},
      {"whole seconds, 2.5 s before", whole, whole, whole + 2'500 * ms, true},
      {"whole seconds, 1.5 s before", whole, whole, whole + 1'500 * ms, false},
      {"fine change time, whole modification time 1.5 s before", whole, whole + 1'400 * ms, whole + 1'500 * ms, false},
      {"an old file changed 50 ms before", whole - 3600 * second, fine, fine + 50 * ms, false},
      {"modified in the future", fine + 3600 * second, fine, fine + 150 * ms, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::FileIdentity identity{
        .device = 1, .inode = 2, .size = 3, .modified_ns = c.modified, .changed_ns = c.changed};
    EXPECT_EQ(DigestCache::settled_before(identity, c.moment), c.settled);
  }
}

// Restoring the data folder from a backup while the launcher runs cuts the record in place (cp
// opens the file with O_TRUNC). A launcher that has read its record keeps answering from what it
// read, and its next save puts a whole record back. In a child process: a launcher that faults on
// the cut record dies there, and the test sees how.
TEST(VerifiedRecord, ARecordCutInPlaceWhileTheLauncherRunsHarmsNothing) {
  const std::string older_backup = encode_verified_record({}, nanoseconds_of(an_hour_on()));
  struct Case {
    const char* name;
    std::string_view left;  // what the writer leaves in the file
  } cases[] = {
      {"emptied (: > verified-files.bin)", ""},
      {"an older, smaller backup copied over it", older_backup},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Checked checked;
    EXPECT_EXIT(
        {
          Launcher next(checked.record);
          next.cache.preload();
          const common::UniqueFd cut(::open(checked.record.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
          const bool written = cut.valid() && !common::write_all(cut.get(), c.left);
          const bool answered = verify_file(checked.file, kContent.size(), checked.expected, &next.cache).has_value();
          const bool unread = next.cache.fresh_readings() == 0;
          // Something learnt anew, so the save writes.
          next.cache.clear();
          const bool read_again = verify_file(checked.file, kContent.size(), checked.expected, &next.cache).has_value();
          next.cache.save();
          std::_Exit(written && answered && unread && read_again && next.warnings.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    const auto saved = decode_verified_record(read_file(checked.record));
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(saved->size(), 1u);
  }
}

// The real system calls; a test's own calls change some of them.
class RealCalls : public common::FileSystemCalls {
 public:
  int open(const char* path, int flags, mode_t mode) override { return real().open(path, flags, mode); }
  ssize_t write(int fd, const void* bytes, std::size_t size) override { return real().write(fd, bytes, size); }
  int fsync(int fd) override { return real().fsync(fd); }
  int close(int fd) override { return real().close(fd); }
  int rename(const char* from, const char* to) override { return real().rename(from, to); }
  int unlink(const char* path) override { return real().unlink(path); }

 private:
  static common::FileSystemCalls& real() { return common::system_file_calls(); }
};

// Forwards to the real calls and notes each one.
class NotedCalls final : public RealCalls {
 public:
  std::vector<std::string> noted;
  int fail_write = 0;
  int open(const char* path, int flags, mode_t mode) override {
    noted.push_back((flags & O_DIRECTORY) != 0 ? "open folder" : "open file");
    return RealCalls::open(path, flags, mode);
  }
  ssize_t write(int fd, const void* bytes, std::size_t size) override {
    noted.emplace_back("write");
    if (fail_write != 0) {
      errno = fail_write;
      return -1;
    }
    return RealCalls::write(fd, bytes, size);
  }
  int fsync(int fd) override {
    noted.emplace_back("fsync");
    return RealCalls::fsync(fd);
  }
  int rename(const char* from, const char* to) override {
    noted.emplace_back("rename");
    return RealCalls::rename(from, to);
  }
  int unlink(const char* path) override {
    noted.emplace_back("unlink");
    return RealCalls::unlink(path);
  }
};

// Two files, "a" and "b", and where a launcher's record of them goes.
struct TwoFiles {
  TempDir dir;
  fs::path a = dir / "a.jar";
  fs::path b = dir / "b.jar";
  fs::path record = dir / "data" / kVerifiedRecordName;

  TwoFiles() {
    write_file(a, "a");
    write_file(b, "b");
  }
};

TEST(VerifiedRecord, WrittenThroughTheDurableWriterOnlyWhenSomethingChanged) {
  const TwoFiles two;
  const auto& [a, b, record] = std::tie(two.a, two.b, two.record);
  NotedCalls calls;
  Launcher launcher(record, &calls);

  // Nothing learnt yet: nothing written.
  launcher.cache.save();
  EXPECT_TRUE(calls.noted.empty());
  EXPECT_FALSE(fs::exists(record));

  ASSERT_TRUE(launcher.cache.digest(a, HashKind::sha1));
  ASSERT_TRUE(launcher.cache.digest(b, HashKind::sha256));
  calls.fail_write = ENOSPC;
  launcher.cache.save();
  ASSERT_EQ(launcher.warnings.size(), 1u);
  EXPECT_NE(launcher.warnings[0].find("not written: No space left on device"), std::string::npos);
  EXPECT_FALSE(fs::exists(record));

  // The next save tries again.
  calls.fail_write = 0;
  calls.noted.clear();
  launcher.cache.save();
  EXPECT_EQ(calls.noted, (std::vector<std::string>{"open file", "write", "fsync", "rename", "open folder", "fsync"}));
  const auto files = decode_verified_record(read_file(record));
  ASSERT_TRUE(files.has_value()) << files.error();
  EXPECT_EQ(files->size(), 2u);

  // Unchanged since: nothing written.
  calls.noted.clear();
  ASSERT_TRUE(launcher.cache.digest(a, HashKind::sha1));
  launcher.cache.save();
  EXPECT_TRUE(calls.noted.empty());
  // A file that changed is read again and the record follows it.
  wait_for_a_later_stamp(a);
  write_file(a, "A");
  EXPECT_EQ(launcher.cache.digest(a, HashKind::sha1).value(), digest_of(HashKind::sha1, "A"));
  launcher.cache.save();
  EXPECT_FALSE(calls.noted.empty());
  Launcher next(record);
  EXPECT_EQ(next.cache.digest(a, HashKind::sha1).value(), digest_of(HashKind::sha1, "A"));
  EXPECT_EQ(next.cache.digest(b, HashKind::sha256).value(), digest_of(HashKind::sha256, "b"));
  EXPECT_EQ(next.cache.fresh_readings(), 0u);
}

// The real calls, but each flush waits until the test opens the gate: a slow disk.
class SlowDiskCalls final : public RealCalls {
 public:
  std::promise<void> gate;
  std::atomic<int> flushes_begun = 0;
  int fsync(int fd) override {
    flushes_begun += 1;
    opened_.wait();
    return RealCalls::fsync(fd);
  }

 private:
  std::shared_future<void> opened_ = gate.get_future().share();
};

// An operation's end does not wait for the disk: its save is made on the cache's own thread,
// every save asked for meanwhile is made, and a launcher that ends waits for all of them.
TEST(VerifiedRecord, AnOperationsSaveIsMadeBehindItAndFinishedBeforeTheLauncherEnds) {
  const TwoFiles two;
  const auto& [a, b, record] = std::tie(two.a, two.b, two.record);
  SlowDiskCalls disk;
  std::optional<Launcher> launcher(std::in_place, record, &disk);

  ASSERT_TRUE(launcher->cache.digest(a, HashKind::sha1));
  launcher->cache.save_soon();  // answers while the disk is held
  while (disk.flushes_begun == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(launcher->cache.digest(b, HashKind::sha1));
  launcher->cache.save_soon();
  EXPECT_FALSE(fs::exists(record));

  auto ended = std::async(std::launch::async, [&] { launcher.reset(); });
  EXPECT_EQ(ended.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "the launcher ended before its record was written";
  disk.gate.set_value();
  ended.get();

  Launcher next(record);
  EXPECT_EQ(next.cache.digest(a, HashKind::sha1).value(), digest_of(HashKind::sha1, "a"));
  EXPECT_EQ(next.cache.digest(b, HashKind::sha1).value(), digest_of(HashKind::sha1, "b"));
  EXPECT_EQ(next.cache.fresh_readings(), 0u);
  EXPECT_TRUE(next.warnings.empty());

  // Once the cache is ending, a save asked for is made at once.
  ASSERT_TRUE(next.cache.digest(a, HashKind::sha256));
  next.cache.finish_saving();
  next.cache.save_soon();
  Launcher last(record);
  EXPECT_EQ(last.cache.digest(a, HashKind::sha256).value(), digest_of(HashKind::sha256, "a"));
  EXPECT_EQ(last.cache.fresh_readings(), 0u);
}

TEST(VerifiedRecord, EntriesComeBackAsWrittenAndUnusableOnesAreLeftOut) {
  const platform::FileIdentity identity{.device = 0xfd01,
                                        .inode = 0x1234567890ULL,
                                        .size = 5'000'000'000ULL,
                                        .modified_ns = -1'500'000'000,
                                        .changed_ns = 1'765'000'000'123'456'789};
  const std::vector<VerifiedFile> files = {
      {"/game/libraries/a b/ü.jar", HashKind::sha1, identity, digest_of(HashKind::sha1, "a")},
      {"/game/mods/\xff\xfe.jar", HashKind::sha256, identity, digest_of(HashKind::sha256, "b")},
      // Not lower-case hex of the kind's length: left out.
      {"/game/upper.jar", HashKind::sha1, identity, "A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {"/game/short.jar", HashKind::sha256, identity, digest_of(HashKind::sha1, "c")},
  };
  const auto decoded = decode_verified_record(encode_verified_record(files, 0));
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(*decoded, (std::vector<VerifiedFile>{files[0], files[1]}));
}

// Three files checked by one launcher, which wrote its record and ended.
struct RecordedGame {
  TempDir dir;
  fs::path record = dir / "data" / kVerifiedRecordName;
  std::vector<fs::path> files = {dir / "game/mods/a.jar", dir / "game/modsextra/b.jar", dir / "game/c.jar"};

  RecordedGame() {
    for (const auto& file : files) {
      fs::create_directories(file.parent_path());
      write_file(file, file.filename().string());
    }
    Launcher first(record);
    for (const auto& file : files) EXPECT_TRUE(first.cache.digest(file, HashKind::sha1));
    first.cache.save();
  }

  // The files a launcher started now reads rather than takes from the record, each checked
  // against its content.
  std::vector<std::string> read_by_a_fresh_launcher() const {
    Launcher next(record);
    std::vector<std::string> read;
    for (const auto& file : files) {
      if (!fs::exists(file)) continue;
      const auto before = next.cache.fresh_readings();
      EXPECT_EQ(next.cache.digest(file, HashKind::sha1).value(), digest_of(HashKind::sha1, read_file(file)));
      if (next.cache.fresh_readings() != before) read.push_back(file.filename().string());
    }
    EXPECT_TRUE(next.warnings.empty());
    return read;
  }
};

TEST(VerifiedRecord, WhatALauncherForgetsOrLearnsOfRecordedFilesLastsInItsSave) {
  struct Case {
    const char* name;
    std::function<void(DigestCache&, const RecordedGame&)> act;
    std::vector<std::string> read_next;  // by the launcher after this one
    std::size_t entries;
  } cases[] = {
      {"nothing", [](DigestCache&, const RecordedGame&) {}, {}, 3},
      {"a check on request below game/mods",
       [](DigestCache& cache, const RecordedGame& game) { cache.forget_below(game.dir / "game/mods"); },
       {"a.jar"},
       2},
      {"a full check", [](DigestCache& cache, const RecordedGame&) { cache.clear(); }, {"a.jar", "b.jar", "c.jar"}, 0},
      {"a file rewritten, then read",
       [](DigestCache& cache, const RecordedGame& game) {
         wait_for_a_later_stamp(game.files[0]);
         write_file(game.files[0], "new a");
         EXPECT_EQ(cache.digest(game.files[0], HashKind::sha1).value(), digest_of(HashKind::sha1, "new a"));
         EXPECT_EQ(cache.fresh_readings(), 1u);
       },
       {},
       3},
      {"a file removed, then asked for",
       [](DigestCache& cache, const RecordedGame& game) {
         fs::remove(game.files[1]);
         EXPECT_FALSE(cache.digest(game.files[1], HashKind::sha1).has_value());
       },
       {},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedGame game;
    {
      Launcher launcher(game.record);
      c.act(launcher.cache, game);
      launcher.cache.save();
      EXPECT_TRUE(launcher.warnings.empty());
    }
    const auto entries = decode_verified_record(read_file(game.record));
    ASSERT_TRUE(entries.has_value()) << entries.error();
    EXPECT_EQ(entries->size(), c.entries);
    EXPECT_EQ(game.read_by_a_fresh_launcher(), c.read_next);
  }
}

TEST(VerifiedRecord, OfTwoEntriesForOneFileTheLaterHolds) {
  Checked checked;
  const auto current = decode_verified_record(read_file(checked.record)).value().at(0);
  auto stale = current;
  stale.identity.changed_ns -= 1'000'000'000;
  for (const bool current_last : {true, false}) {
    SCOPED_TRACE(current_last ? "the current entry last" : "the stale entry last");
    const std::vector<VerifiedFile> files =
        current_last ? std::vector<VerifiedFile>{stale, current} : std::vector<VerifiedFile>{current, stale};
    write_file(checked.record, encode_verified_record(files, nanoseconds_of(an_hour_on())));
    Launcher next(checked.record);
    EXPECT_TRUE(verify_file(checked.file, kContent.size(), checked.expected, &next.cache));
    EXPECT_EQ(next.cache.fresh_readings(), current_last ? 0u : 1u);
  }
}

TEST(VerifiedRecord, ACheckOnRequestForgetsOnlyTheFilesBelowItsFolder) {
  TempDir dir;
  fs::create_directories(dir / "game/mods");
  fs::create_directories(dir / "game/modsextra");
  for (const char* name : {"game/mods/a.jar", "game/modsextra/b.jar", "game/c.jar"}) write_file(dir / name, name);
  DigestCache cache(an_hour_on);
  for (const char* name : {"game/mods/a.jar", "game/modsextra/b.jar", "game/c.jar"}) {
    ASSERT_TRUE(cache.digest(dir / name, HashKind::sha1));
  }
  cache.forget_below(dir / "game/mods");
  for (const char* name : {"game/mods/a.jar", "game/modsextra/b.jar", "game/c.jar"}) {
    ASSERT_TRUE(cache.digest(dir / name, HashKind::sha1));
  }
  EXPECT_EQ(cache.fresh_readings(), 4u);
}

}  // namespace
}  // namespace kyv::downloads
