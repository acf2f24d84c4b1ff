// Digests, expected-digest comparison and the checks of files already on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "digest_of.hpp"
#include "downloads/digest.hpp"
#include "downloads/digest_cache.hpp"
#include "downloads/file_check.hpp"
#include "platform/file_identity.hpp"
#include "temp_dir.hpp"

namespace kyv::downloads {
namespace {

using test::digest_of;
using test::TempDir;
using test::write_file;

TEST(HashState, KnownVectorsInLowerCaseHex) {
  // Well-known SHA-1 and SHA-256 vectors for empty input and "abc", written in lower-case hex.
  EXPECT_EQ(digest_of(HashKind::sha1, ""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(digest_of(HashKind::sha1, "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(digest_of(HashKind::sha256, ""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(digest_of(HashKind::sha256, "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(HashState, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
  std::string data;
  // 300000 bytes of a varied pattern ((i * 7919) & 0xff), so no piece looks like any other.
  for (int i = 0; i < 300000; ++i) data.push_back(static_cast<char>((i * 7919) & 0xff));
  for (const auto kind : {HashKind::sha1, HashKind::sha256}) {
    HashState state(kind);
    std::size_t at = 0;
    // Piece sizes run 0, 1, 3, 7, 15, … (each 2n+1): an empty update, then pieces growing past any
    // block size; the last piece is cut to what remains.
    for (std::size_t piece = 0; at < data.size(); piece = piece * 2 + 1) {
      const auto n = std::min(piece, data.size() - at);
      state.update(std::string_view(data).substr(at, n));
      at += n;
    }
    // finish consumes the state, hence the move.
    EXPECT_EQ(std::move(state).finish(), digest_of(kind, data));
  }
}

// Only ASCII letter case is ignored; a leading or trailing space, a missing digit, a different
// digit or an empty expected digest fails.
TEST(ExpectedHash, ComparesIgnoringAsciiCaseOnly) {
  const std::string computed = "a9993e364706816aba3e25717850c26c9cd0d89d";
  struct Case {
    std::string expected;
    bool matches;
  } cases[] = {
      {"a9993e364706816aba3e25717850c26c9cd0d89d", true},
      {"A9993E364706816ABA3E25717850C26C9CD0D89D", true},
      {" a9993e364706816aba3e25717850c26c9cd0d89d", false},
      {"a9993e364706816aba3e25717850c26c9cd0d89d ", false},
      {"a9993e364706816aba3e25717850c26c9cd0d89", false},
      {"a9993e364706816aba3e25717850c26c9cd0d89e", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(ExpectedHash::sha1(c.expected).matches(computed), c.matches);
  }
}

TEST(ValidSha256Hex, AcceptsExactlySixtyFourHexDigits) {
  const std::string mixed = "E3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852B855";
  // A valid digest is returned as given, with its mixed case kept.
  EXPECT_EQ(valid_sha256_hex(mixed), mixed);
  const std::string refused[] = {mixed.substr(1), mixed + "0", mixed.substr(0, 63) + "g", mixed.substr(0, 63) + " ",
                                 ""};
  for (const auto& text : refused) {
    SCOPED_TRACE(text);
    EXPECT_EQ(valid_sha256_hex(text), std::nullopt);
  }
  EXPECT_EQ(valid_sha256_hex(std::nullopt), std::nullopt);
}

TEST(HashFile, FileLargerThanOneBufferAndEmptyFile) {
  TempDir dir;
  // 300 KiB plus 17 bytes, so the file spans more than one read buffer and ends on an odd tail.
  std::string data(300 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
  write_file(dir / "big.bin", data);
  write_file(dir / "empty.bin", "");
  EXPECT_EQ(hash_file(dir / "big.bin", HashKind::sha256).value(), digest_of(HashKind::sha256, data));
  EXPECT_EQ(hash_file(dir / "empty.bin", HashKind::sha1).value(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(VerifyFile, OutcomesAndTheirRecords) {
  TempDir dir;
  write_file(dir / "abc", "abc");
  write_file(dir / "empty", "");
  const auto abc = ExpectedHash::sha1("A9993E364706816ABA3E25717850C26C9CD0D89D");
  const auto empty = ExpectedHash::sha256("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  struct Case {
    const char* name;
    std::string file;
    std::optional<std::uint64_t> size;
    ExpectedHash expected;
    std::string code;  // empty: success
    std::string message;
  } cases[] = {
      {"matches, size given", "abc", 3, abc, "", ""},
      {"matches, no size", "abc", std::nullopt, abc, "", ""},
      {"empty file, size 0", "empty", 0, empty, "", ""},
      {"other size", "abc", 4, abc, "SIZE_MISMATCH", "Размер файла не совпадает"},
      {"other digest", "abc", 3, ExpectedHash::sha1(std::string(40, '0')), "HASH_MISMATCH",
       "Контрольная сумма файла не совпадает"},
      {"sha-256 expected of a sha-1 length", "abc", 3, ExpectedHash::sha256(abc.hex), "HASH_MISMATCH",
       "Контрольная сумма файла не совпадает"},
      {"missing, size given", "missing", 3, abc, "IO_ERROR", "Не удалось прочитать размер файла"},
      {"missing, no size", "missing", std::nullopt, abc, "IO_ERROR", "Не удалось прочитать файл для проверки"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The size is checked before the digest: a wrong size gives SIZE_MISMATCH, and a missing file
    // fails at the size step when a size is given and at reading otherwise, each with its own
    // message.
    const auto result = verify_file(dir / c.file, c.size, c.expected);
    if (c.code.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error().code;
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_EQ(result.error().message, c.message);
    // Mismatch errors carry no detail or recommendation and are not retryable; IO errors are not
    // held to this.
    if (c.code != "IO_ERROR") {
      EXPECT_EQ(result.error().detail, std::nullopt);
      EXPECT_EQ(result.error().recommendation, std::nullopt);
      EXPECT_FALSE(result.error().retryable);
    }
  }
  EXPECT_EQ(test::read_file(dir / "abc"), "abc");  // only read, never changed
}

// A FIFO or a device where a game file belongs is refused at once, never read for ever.
TEST(HashFile, FifoOrDeviceInPlaceOfTheFileIsRefused) {
  test::TempDir dir;
  // A named pipe with no writer would block any read, and /dev/zero never ends, so both must be
  // refused as files that cannot be read.
  ASSERT_EQ(::mkfifo((dir / "pipe.jar").c_str(), 0644), 0);
  for (const auto& path : {dir / "pipe.jar", std::filesystem::path("/dev/zero")}) {
    SCOPED_TRACE(path.string());
    const auto digest = hash_file(path, HashKind::sha1);
    ASSERT_FALSE(digest.has_value());
    EXPECT_EQ(digest.error().code, "IO_ERROR");
    EXPECT_EQ(digest.error().message, "Не удалось прочитать файл для проверки");
    // With no size and no cache, verify_file fails as well; the expected "x" is never compared.
    EXPECT_FALSE(verify_file(path, std::nullopt, ExpectedHash{HashKind::sha1, "x"}, nullptr).has_value());
  }
}

TEST(VerifyFile, FolderInPlaceOfTheFileIsAReadError) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  const auto result = verify_file(dir / "folder", std::nullopt, ExpectedHash::sha1(std::string(40, '0')));
  ASSERT_FALSE(result.has_value());
  // A folder fails at computing the digest, with a different message from a missing file.
  EXPECT_EQ(result.error().message, "Не удалось вычислить контрольную сумму");
}

TEST(DigestCache, KeepsEachKindApartAndReadsAgainAfterClear) {
  TempDir dir;
  const auto file = dir / "f";
  write_file(file, "abc");
  // An hour on: the file's stamps are long settled.
  DigestCache cache([] { return std::chrono::system_clock::now() + std::chrono::hours(1); });
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(cache.digest(file, HashKind::sha1).value(), digest_of(HashKind::sha1, "abc"));
    EXPECT_EQ(cache.digest(file, HashKind::sha256).value(), digest_of(HashKind::sha256, "abc"));
  }
  // Each kind was read once in the first pass and served from the cache in the second: 2 readings.
  EXPECT_EQ(cache.fresh_readings(), 2u);
  cache.clear();
  // After clear, verify_file reads the SHA-1 digest again through the cache it is given: 3.
  EXPECT_TRUE(verify_file(file, 3, ExpectedHash::sha1(digest_of(HashKind::sha1, "abc")), &cache));
  EXPECT_EQ(cache.fresh_readings(), 3u);

  // As without a cache: the size first, and a file of another size is never read.
  EXPECT_EQ(verify_file(file, 4, ExpectedHash::sha1(digest_of(HashKind::sha1, "abc")), &cache).error().code,
            "SIZE_MISMATCH");
  EXPECT_EQ(verify_file(file, 3, ExpectedHash::sha1(std::string(40, '0')), &cache).error().code, "HASH_MISMATCH");
  // Still 3: the size mismatch reads nothing, and the digest mismatch reuses the cached SHA-1.
  EXPECT_EQ(cache.fresh_readings(), 3u);
  // A failure says nothing about the bytes and is asked again.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(cache.digest(dir / "missing", HashKind::sha1).error().code, "IO_ERROR");
  // Each failed digest of the missing file counts as a fresh reading and is not kept: 3 + 2 = 5.
  EXPECT_EQ(cache.fresh_readings(), 5u);
}

// The caller's look at a file and the reading are apart: a file rewritten or replaced in between
// is read as it is then, and what was read is not kept under the identity the caller saw, nor
// under any other (the next check reads it again).
TEST(DigestCache, AFileChangedBetweenTheLookAndTheReadingIsNotKept) {
  enum class Change { rewritten_in_place, replaced_by_another };
  for (const auto change : {Change::rewritten_in_place, Change::replaced_by_another}) {
    SCOPED_TRACE(change == Change::rewritten_in_place ? "rewritten in place" : "replaced by another");
    TempDir dir;
    const auto file = dir / "f";
    write_file(file, "abc");
    DigestCache cache([] { return std::chrono::system_clock::now() + std::chrono::hours(1); });
    // The identity seen before the change, given to digest as what the caller looked at.
    const auto seen = platform::file_identity(file).value();
    if (change == Change::rewritten_in_place) {
      write_file(file, "wxyz");
    } else {
      write_file(dir / "g", "wxyz");
      std::filesystem::rename(dir / "g", file);
    }
    EXPECT_EQ(cache.digest(file, HashKind::sha1, seen).value(), digest_of(HashKind::sha1, "wxyz"));
    // The new bytes are not stored under the identity the caller saw.
    EXPECT_FALSE(cache.holds(file.native(), seen, HashKind::sha1, digest_of(HashKind::sha1, "wxyz")));
    const auto now = platform::file_identity(file).value();
    // Nor are they stored under the identity now on disk, so the next call reads the file again.
    EXPECT_FALSE(cache.holds(file.native(), now, HashKind::sha1, digest_of(HashKind::sha1, "wxyz")));
    EXPECT_EQ(cache.digest(file, HashKind::sha1, now).value(), digest_of(HashKind::sha1, "wxyz"));
    // Both digest calls read the file: 2 readings.
    EXPECT_EQ(cache.fresh_readings(), 2u);
  }
}

}  // namespace
}  // namespace kyv::downloads
