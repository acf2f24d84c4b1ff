/*
 * Exercises the launcher log: creation, what each write puts in the file and in the in-memory list
 * of recent lines, and how both hold up against odd files and many threads. Creation makes the
 * folder, leaves the file for the first write, moves an oversized file to launcher.log.1 and moves
 * a non-regular entry to launcher.log.bad. Each write formats one time-stamped, level-tagged line,
 * masks tokens in it, and cuts it to one bound in memory and a larger one in the file. The file
 * moves aside before it grows past its bound. Most tests use a fixed clock, so whole lines can be
 * compared.
 */
#include "logging/launcher_log.hpp"

#include <gtest/gtest.h>

#include <date/date.h>
#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.hpp"
#include "temp_dir.hpp"

namespace kyv::logging {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using test::read_file;
using test::TempDir;
using test::write_file;

// 2025-04-01T09:15:30.042999Z: the microseconds must be cut, not rounded.
constexpr auto kAprilFirst = date::sys_days{date::year{2025} / 4 / 1} + 9h + 15min + 30s + 42999us;

// Every call returns the same instant, so every line carries the same time stamp and lines can be
// compared whole.
Clock fixed_clock(system_clock::time_point at) {
  return [at] { return at; };
}

// A failed create becomes a test failure and a null pointer; callers ASSERT_TRUE before using the
// log.
std::shared_ptr<LauncherLog> make_log(const fs::path& folder, Clock clock = fixed_clock(kAprilFirst)) {
  auto log = LauncherLog::create(folder, std::move(clock));
  EXPECT_TRUE(log.has_value()) << (log ? "" : log.error().message);
  return log ? *log : nullptr;
}

// std::getline drops the final line feed without adding an empty entry, while a line feed inside a
// message yields two entries.
std::vector<std::string> file_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The folder and its parents are made at once, but the file appears only with the first write;
// with nothing written, recent() is empty.
TEST(LauncherLogCreate, MakesTheFolderButNotTheFile) {
  TempDir tmp;
  auto log = make_log(tmp / "data/logs");
  ASSERT_TRUE(log);
  EXPECT_TRUE(fs::is_directory(tmp / "data/logs"));
  EXPECT_EQ(log->path(), tmp / "data/logs/launcher.log");
  EXPECT_FALSE(fs::exists(log->path()));
  EXPECT_TRUE(log->recent().empty());
  // An existing folder is fine.
  EXPECT_TRUE(LauncherLog::create(tmp / "data/logs").has_value());
}

// A regular file named data stops the folder from being made; the failure is an I/O error marked
// retryable and carries detail.
TEST(LauncherLogCreate, FailsWhereAFileStandsInTheWay) {
  TempDir tmp;
  write_file(tmp / "data", "not a folder");
  auto log = LauncherLog::create(tmp / "data/logs");
  ASSERT_FALSE(log.has_value());
  EXPECT_EQ(log.error().code, "IO_ERROR");
  EXPECT_EQ(log.error().message, "Не удалось создать папку логов");
  EXPECT_TRUE(log.error().retryable);
  EXPECT_TRUE(log.error().detail.has_value());
}

// The file moves aside at creation only when it is strictly larger than kRotateAboveBytes; the
// older .1 is then replaced.
TEST(LauncherLogCreate, MovesAFileLargerThanItsBoundAsideKeepingOne) {
  struct Case {
    const char* name;
    std::uintmax_t size;
    bool moved;
  } cases[] = {
      {"empty", 0, false},
      {"exactly at the bound", kRotateAboveBytes, false},
      {"one byte more", kRotateAboveBytes + 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    fs::create_directories(tmp / "logs");
    write_file(tmp / "logs/launcher.log.1", "older log");
    write_file(tmp / "logs/launcher.log", "");
    // Padding with zero bytes gives the exact size without writing content.
    fs::resize_file(tmp / "logs/launcher.log", c.size);
    auto log = make_log(tmp / "logs");
    ASSERT_TRUE(log);
    if (c.moved) {
      EXPECT_EQ(log->rotated_bytes(), c.size);
      EXPECT_FALSE(fs::exists(tmp / "logs/launcher.log"));
      EXPECT_EQ(fs::file_size(tmp / "logs/launcher.log.1"), c.size);  // the older one is replaced
    } else {
      EXPECT_EQ(log->rotated_bytes(), std::nullopt);
      EXPECT_EQ(fs::file_size(tmp / "logs/launcher.log"), c.size);
      EXPECT_EQ(read_file(tmp / "logs/launcher.log.1"), "older log");
    }
    log->write(LogLevel::kInfo, "next");
    // A file at the bound is moved aside by the line that would grow it past.
    const bool moved_by_the_line = !c.moved && c.size > 0;
    // The new line is 37 bytes: the 24-character time stamp, a space, [INFO], a space, next and
    // the line feed, 24 + 1 + 6 + 1 + 4 + 1. In the empty case the file grows from 0 to 37; in the
    // moved and the at-the-bound cases it starts anew at 37.
    EXPECT_EQ(fs::file_size(tmp / "logs/launcher.log"), (c.moved || moved_by_the_line ? 0 : c.size) + 37);
    if (moved_by_the_line) {
      // The file at the bound took the place of the older log.
      EXPECT_EQ(fs::file_size(tmp / "logs/launcher.log.1"), c.size);
    }
  }
}

// What stands in the log file's place and is no regular file is moved aside at creation, and the
// log begins anew: nothing is written through a link, and no write waits on a FIFO.
TEST(LauncherLogCreate, MovesWhatIsNoRegularFileAsideAndBeginsANewLog) {
  struct Case {
    const char* name;
    // make builds the non-regular entry at the log's path; kind is the word set_aside() begins its
    // message with.
    std::function<void(const fs::path& log, const fs::path& elsewhere)> make;
    std::string kind;
  } cases[] = {
      {"a link to a file", [](const fs::path& log, const fs::path& elsewhere) { fs::create_symlink(elsewhere, log); },
       "A link"},
      {"a dangling link", [](const fs::path& log, const fs::path&) { fs::create_symlink("/nowhere/at/all", log); },
       "A link"},
      {"a FIFO", [](const fs::path& log, const fs::path&) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }, "A FIFO"},
      {"a folder", [](const fs::path& log, const fs::path&) { fs::create_directories(log / "inner"); }, "A folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    fs::create_directories(tmp / "logs");
    write_file(tmp / "logs/launcher.log.bad", "an older one");
    write_file(tmp / "elsewhere.txt", "the player's file\n");
    c.make(tmp / "logs/launcher.log", tmp / "elsewhere.txt");
    auto log = make_log(tmp / "logs");
    ASSERT_TRUE(log);
    // set_aside() reports what was moved, so the launcher can say so.
    EXPECT_EQ(log->set_aside(), c.kind + " stood in place of launcher.log: moved to launcher.log.bad, a new log begun");
    // symlink_status inspects a link itself, not its target. The regular .bad written before is
    // now the moved entry, so an older .bad is replaced.
    EXPECT_NE(fs::symlink_status(tmp / "logs/launcher.log.bad").type(), fs::file_type::regular);
    log->write(LogLevel::kGame, "<Griefer> the chat line");
    // The new file holds only the new line.
    EXPECT_EQ(read_file(tmp / "logs/launcher.log"), "2025-04-01T09:15:30.042Z [GAME] <Griefer> the chat line\n");
    // The file a link pointed to is untouched.
    EXPECT_EQ(read_file(tmp / "elsewhere.txt"), "the player's file\n");
  }
  // A regular file stays.
  TempDir tmp;
  write_file(tmp / "logs/launcher.log", "earlier\n");
  auto log = make_log(tmp / "logs");
  ASSERT_TRUE(log);
  // A regular file is no reason to set anything aside, and its content stays.
  EXPECT_EQ(log->set_aside(), std::nullopt);
  EXPECT_EQ(read_file(tmp / "logs/launcher.log"), "earlier\n");
}

// All levels share the clock; only the bracketed tag differs. Memory keeps lines without their
// line feed, while the file ends each with one.
TEST(LauncherLogWrite, LineHoldsUtcMillisecondsLevelAndMessage) {
  struct Case {
    LogLevel level;
    const char* line;
  } cases[] = {
      {LogLevel::kInfo, "2025-04-01T09:15:30.042Z [INFO] KYV TALMA Launcher 0.3.5 initialized"},
      {LogLevel::kWarn, "2025-04-01T09:15:30.042Z [WARN] KYV TALMA Launcher 0.3.5 initialized"},
      {LogLevel::kError, "2025-04-01T09:15:30.042Z [ERROR] KYV TALMA Launcher 0.3.5 initialized"},
      {LogLevel::kGame, "2025-04-01T09:15:30.042Z [GAME] KYV TALMA Launcher 0.3.5 initialized"},
      {LogLevel::kGameErr, "2025-04-01T09:15:30.042Z [GAME-ERR] KYV TALMA Launcher 0.3.5 initialized"},
  };
  TempDir tmp;
  auto log = make_log(tmp / "logs");
  ASSERT_TRUE(log);
  std::string expected_file;
  for (const auto& c : cases) {
    log->write(c.level, "KYV TALMA Launcher 0.3.5 initialized");
    expected_file += std::string(c.line) + "\n";
  }
  std::vector<std::string> expected_recent;
  for (const auto& c : cases) expected_recent.emplace_back(c.line);
  EXPECT_EQ(log->recent(), expected_recent);
  EXPECT_EQ(read_file(log->path()), expected_file);
}

TEST(LauncherLogWrite, TimeIsAlwaysThreeFractionalDigitsInUtc) {
  struct Case {
    system_clock::time_point at;
    const char* prefix;
  } cases[] = {
      {date::sys_days{date::year{2025} / 4 / 1} + 9h, "2025-04-01T09:00:00.000Z"},
      {date::sys_days{date::year{1999} / 12 / 31} + 23h + 59min + 59s + 999ms + 999us, "1999-12-31T23:59:59.999Z"},
      {date::sys_days{date::year{2024} / 2 / 29} + 7ms, "2024-02-29T00:00:00.007Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    TempDir tmp;
    auto log = make_log(tmp / "logs", fixed_clock(c.at));
    ASSERT_TRUE(log);
    log->write(LogLevel::kInfo, "x");
    EXPECT_EQ(log->recent().at(0), fmt::format("{} [INFO] x", c.prefix));
  }
}

TEST(LauncherLogWrite, KeepsTheLast500LinesOldestFirstAndTheFileWhole) {
  TempDir tmp;
  auto log = make_log(tmp / "logs");
  ASSERT_TRUE(log);
  for (int i = 0; i < 501; ++i) log->write(LogLevel::kInfo, fmt::format("line {}", i));
  auto recent = log->recent();
  ASSERT_EQ(recent.size(), 500u);
  EXPECT_EQ(recent.front(), "2025-04-01T09:15:30.042Z [INFO] line 1");
  EXPECT_EQ(recent.back(), "2025-04-01T09:15:30.042Z [INFO] line 500");
  EXPECT_EQ(file_lines(log->path()).size(), 501u);

  // Round the ring several more times: order stays oldest first.
  for (int i = 501; i < 1734; ++i) log->write(LogLevel::kInfo, fmt::format("line {}", i));
  // With 1734 lines written in all, the ring holds the last 500: 1734 − 500 = 1234 up to 1733.
  recent = log->recent();
  ASSERT_EQ(recent.size(), 500u);
  for (std::size_t i = 0; i < recent.size(); ++i) {
    ASSERT_EQ(recent[i], fmt::format("2025-04-01T09:15:30.042Z [INFO] line {}", 1234 + i));
  }
}

// One huge game line must not grow the launcher's memory or the page's snapshot: memory keeps a
// cut copy with a visible marker, the file the whole line.
TEST(LauncherLogWrite, LongLinesAreCutInMemoryAndFileAndTheRecentLinesBoundedInBytes) {
  TempDir tmp;
  auto log = make_log(tmp / "logs");
  ASSERT_TRUE(log);
  // A 24-character time stamp, a space, [GAME] and a space make 32 bytes before each message.
  const std::string prefix = "2025-04-01T09:15:30.042Z [GAME] ";
  struct Case {
    std::string name;
    std::string message;
    std::string kept;  // empty: the line as written
  };
  const std::string big(1024 * 1024, 'x');
  // "ж" is two bytes: a cut in its middle steps back to the character's start.
  const std::string cyrillic = std::string(kKeptLineBytes - prefix.size() - 1, 'a') + "жжж";
  // A line of exactly kKeptLineBytes, time stamp included, is kept whole. One byte more keeps the
  // first kKeptLineBytes and adds the marker. The marker always counts the whole line, time stamp
  // included.
  const std::vector<Case> cases = {
      {"a line at the bound", std::string(kKeptLineBytes - prefix.size(), 'y'), ""},
      {"one byte over", std::string(kKeptLineBytes - prefix.size() + 1, 'y'),
       prefix + std::string(kKeptLineBytes - prefix.size(), 'y') +
           fmt::format("… [line cut, {} bytes in all]", kKeptLineBytes + 1)},
      {"1 MiB", big,
       prefix + big.substr(0, kKeptLineBytes - prefix.size()) +
           fmt::format("… [line cut, {} bytes in all]", prefix.size() + big.size())},
      {"cut inside a character", cyrillic,
       prefix + cyrillic.substr(0, kKeptLineBytes - prefix.size() - 1) +
           fmt::format("… [line cut, {} bytes in all]", prefix.size() + cyrillic.size())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log->write(LogLevel::kGame, c.message);
    EXPECT_EQ(log->recent().back(), c.kept.empty() ? prefix + c.message : c.kept);
    // The file keeps more of a long line, and cuts it the same way past its own bound.
    const std::string whole = prefix + c.message;
    // The expectation holds either way: a line up to kLargestRecordBytes is written whole, and a
    // longer one is cut at that byte count with the same marker.
    EXPECT_EQ(file_lines(log->path()).back(),
              whole.size() <= kLargestRecordBytes
                  ? whole
                  : whole.substr(0, kLargestRecordBytes) + fmt::format("… [line cut, {} bytes in all]", whole.size()));
  }

  // 500 lines of 4 KiB are more than the snapshot may carry: only the newest that fit, in order.
  const std::string long_line(2 * kKeptLineBytes, 'w');
  // Each line is twice the kept bound, so each kept copy is a full cut line with a marker, and the
  // byte limit is reached before the ring's 500.
  for (int i = 0; i < 500; ++i) log->write(LogLevel::kGame, fmt::format("{:04} {}", i, long_line));
  const auto recent = log->recent();
  std::size_t bytes = 0;
  for (const auto& line : recent) bytes += line.size();
  EXPECT_LE(bytes, kRecentBytesLimit);
  // The total is within one more cut line (kKeptLineBytes plus 64 bytes for the marker) of the
  // limit, so the ring fills as far as the limit allows.
  EXPECT_GT(bytes + kKeptLineBytes + 64, kRecentBytesLimit);
  ASSERT_FALSE(recent.empty());
  EXPECT_EQ(recent.back().substr(prefix.size(), 4), "0499");
  EXPECT_EQ(recent.front().substr(prefix.size(), 4), fmt::format("{:04}", 500 - recent.size()));
}

TEST(LauncherLogWrite, MasksSecretsInFileAndMemory) {
  TempDir tmp;
  auto log = make_log(tmp / "logs");
  ASSERT_TRUE(log);
  // Everything after Authorization: is masked, not only the token.
  log->write(LogLevel::kGameErr, "Authorization: Bearer eyJhbGciOi.s3cr3t");
  log->write(LogLevel::kInfo, R"(reply {"access_token":"s3cr3t","refresh_token":"s3cr3t"})");
  const std::vector<std::string> expected = {
      "2025-04-01T09:15:30.042Z [GAME-ERR] Authorization: <redacted>",
      R"(2025-04-01T09:15:30.042Z [INFO] reply {"access_token":"<redacted>","refresh_token":"<redacted>"})",
  };
  EXPECT_EQ(log->recent(), expected);
  // The same masked text reaches memory and the file.
  EXPECT_EQ(file_lines(log->path()), expected);
  EXPECT_EQ(read_file(log->path()).find("s3cr3t"), std::string::npos);
}

TEST(LauncherLogWrite, LineFeedInAMessageIsOneEntryAndTwoFileLines) {
  TempDir tmp;
  auto log = make_log(tmp / "logs");
  ASSERT_TRUE(log);
  log->write(LogLevel::kGame, "first\nsecond");
  // The line feed stays inside one recent entry, while the file ends it with its own line feed.
  EXPECT_EQ(log->recent(), std::vector<std::string>{"2025-04-01T09:15:30.042Z [GAME] first\nsecond"});
  EXPECT_EQ(read_file(log->path()), "2025-04-01T09:15:30.042Z [GAME] first\nsecond\n");
}

TEST(LauncherLogWrite, DeletedFileIsCreatedAgainByTheNextLine) {
  TempDir tmp;
  auto log = make_log(tmp / "logs");
  ASSERT_TRUE(log);
  log->write(LogLevel::kInfo, "before");
  ASSERT_TRUE(fs::remove(log->path()));
  log->write(LogLevel::kInfo, "after");
  // Only the line written after removal is in the new file; memory still has both.
  EXPECT_EQ(read_file(log->path()), "2025-04-01T09:15:30.042Z [INFO] after\n");
  EXPECT_EQ(log->recent().size(), 2u);
}

TEST(LauncherLogWrite, UnwritableFileStillAnswersAndKeepsLines) {
  // Run as root in CI, so the failure comes from structure, not permissions.
  TempDir tmp;
  auto blocked_file = make_log(tmp / "a");
  ASSERT_TRUE(blocked_file);
  // A folder at the file's path makes the write fail even for root.
  fs::create_directory(blocked_file->path());  // "launcher.log" is a folder
  blocked_file->write(LogLevel::kInfo, "kept");
  EXPECT_EQ(blocked_file->recent(), std::vector<std::string>{"2025-04-01T09:15:30.042Z [INFO] kept"});

  // A removed logs folder is not made again; lines reach memory only until it is back.
  auto removed = make_log(tmp / "b/logs");
  ASSERT_TRUE(removed);
  fs::remove_all(tmp / "b/logs");
  removed->write(LogLevel::kWarn, "memory only");
  // A write does not make the folder again.
  EXPECT_FALSE(fs::exists(tmp / "b/logs"));
  fs::create_directory(tmp / "b/logs");
  removed->write(LogLevel::kWarn, "back");
  // Once the folder is back the next write makes the file, and the memory-only line is not in it.
  EXPECT_EQ(read_file(removed->path()), "2025-04-01T09:15:30.042Z [WARN] back\n");
  EXPECT_EQ(removed->recent().size(), 2u);

  // A file standing where the folder was.
  auto replaced = make_log(tmp / "c/logs");
  ASSERT_TRUE(replaced);
  fs::remove_all(tmp / "c/logs");
  write_file(tmp / "c/logs", "");
  replaced->write(LogLevel::kError, "still answers");
  // With a regular file where the folder was, the write still returns and the line is kept.
  EXPECT_EQ(replaced->recent().size(), 1u);
}

// A link or a FIFO put in the log's place while the launcher runs gets nothing and holds nothing
// up: the line reaches memory only.
TEST(LauncherLogWrite, ALinkOrFifoPutInPlaceLaterIsNeitherWrittenThroughNorWaitedOn) {
  TempDir tmp;
  auto log = make_log(tmp / "logs");
  ASSERT_TRUE(log);
  write_file(tmp / "elsewhere.txt", "the player's file\n");
  // The link appears after creation, so only the write itself can refuse to follow it.
  fs::create_symlink(tmp / "elsewhere.txt", log->path());
  log->write(LogLevel::kGame, "through the link?");
  EXPECT_EQ(read_file(tmp / "elsewhere.txt"), "the player's file\n");
  EXPECT_EQ(log->recent().size(), 1u);

  fs::remove(log->path());
  ASSERT_EQ(::mkfifo(log->path().c_str(), 0600), 0);
  // Without a reader, opening a FIFO for writing without O_NONBLOCK blocks. With a reader, a write
  // would go through, so the reader checks that no byte arrived.
  for (const bool with_reader : {false, true}) {
    SCOPED_TRACE(with_reader ? "a reader on the FIFO" : "no reader");
    // O_NONBLOCK lets the reader open without waiting for a writer.
    const common::UniqueFd reader(with_reader ? ::open(log->path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1);
    // The write runs on its own thread, so a blocked write shows as a timeout instead of hanging
    // the test.
    auto written = std::async(std::launch::async, [&log] { log->write(LogLevel::kGame, "into the FIFO?"); });
    const bool answered = written.wait_for(60s) == std::future_status::ready;
    EXPECT_TRUE(answered) << "a write waits on the FIFO";
    if (!answered) {
      // Let the stuck write go before the test ends.
      const common::UniqueFd release(::open(log->path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
      written.wait();
    }
    if (with_reader) {
      char byte = 0;
      // With no data, read returns 0 when no writer is open or -1 when one is; any byte read means
      // a line went in.
      EXPECT_LE(::read(reader.get(), &byte, 1), 0) << "a line went into the FIFO";
    }
  }
  // The link write and both FIFO writes still reach memory.
  EXPECT_EQ(log->recent().size(), 3u);
}

// Lines longer than a record may be (a message of hundreds of megabytes): each is cut in the file
// too, and the file moves aside before it grows past its bound, one earlier file kept.
TEST(LauncherLogWrite, LongLinesAreCutInTheFileAndTheFileMovesAsideAtItsBound) {
  TempDir tmp;
  auto log = make_log(tmp / "logs");
  ASSERT_TRUE(log);
  const std::string huge(kLargestRecordBytes + 1024 * 1024, 'x');
  const std::string prefix = "2025-04-01T09:15:30.042Z [GAME] ";
  // Each write is cut to kLargestRecordBytes plus the marker; three such lines force the file to
  // move aside to stay within its bound.
  for (int i = 0; i < 3; ++i) log->write(LogLevel::kGame, huge);
  for (const auto* name : {"launcher.log", "launcher.log.1"}) {
    SCOPED_TRACE(name);
    const auto path = tmp / "logs" / name;
    EXPECT_LE(fs::file_size(path), kRotateAboveBytes);
    // The time stamp counts toward the record bound, so the message keeps kLargestRecordBytes
    // minus the 32-byte time stamp.
    const std::string cut = prefix + huge.substr(0, kLargestRecordBytes - prefix.size()) +
                            fmt::format("… [line cut, {} bytes in all]", prefix.size() + huge.size());
    const auto lines = file_lines(path);
    EXPECT_FALSE(lines.empty());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), cut), static_cast<std::ptrdiff_t>(lines.size()));
  }
  // Nothing but the two files.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "logs"), fs::directory_iterator()), 2);
}

TEST(LauncherLogWrite, ConcurrentWritersNeverSplitALine) {
  TempDir tmp;
  auto shared = make_log(tmp / "logs");
  ASSERT_TRUE(shared);
  const std::string payload(3000, 'x');  // longer than a stdio buffer line
  std::vector<std::thread> writers;
  // Eight threads of 100 writes give the 800 file lines checked below.
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&shared, &payload, t] {
      for (int i = 0; i < 100; ++i) shared->write(LogLevel::kGame, fmt::format("{}-{} {}", t, i, payload));
    });
  }
  for (auto& w : writers) w.join();
  const auto lines = file_lines(shared->path());
  ASSERT_EQ(lines.size(), 800u);
  for (const auto& line : lines) {
    // A line broken into by another thread would lose either its time stamp at the start or the
    // whole payload at the end.
    ASSERT_TRUE(line.starts_with("2025-04-01T09:15:30.042Z [GAME] ")) << line.substr(0, 60);
    ASSERT_TRUE(line.ends_with(payload));
  }
  const auto recent = shared->recent();
  ASSERT_FALSE(recent.empty());
  // The recent lines must be whole too.
  for (const auto& line : recent) ASSERT_TRUE(line.ends_with(payload)) << line.substr(0, 60);
}

}  // namespace
}  // namespace kyv::logging
