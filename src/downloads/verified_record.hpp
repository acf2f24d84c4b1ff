#pragma once
// The durable record of files whose digest was read while they stood unchanged: each file's
// identity (device, inode, size, modification and change times in nanoseconds) and its digest. A
// launcher started later counts a file whose identity has not moved since as checked without
// reading it; the change time catches a rewrite whose other stamps were put back, since no program
// can set it.
//
// The format is our own: a magic text, a version, the moment it was written, the table the entries
// are found by, the entries, and an XXH3 of all that, so a record cut short, damaged or written by
// something else never reads as a valid one.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/files.hpp"
#include "downloads/digest.hpp"
#include "platform/file_identity.hpp"

namespace kyv::downloads {

// The record's file name in the launcher's data folder.
inline constexpr std::string_view kVerifiedRecordName = "verified-files.bin";
inline constexpr std::uint32_t kVerifiedRecordVersion = 4;
// A record past this size is not read (nor written): some 200,000 entries of game-folder paths.
inline constexpr std::size_t kMaxVerifiedRecordBytes = 32 * 1024 * 1024;

struct VerifiedFile {
  std::string path;  // the path's own bytes (std::filesystem::path::native())
  HashKind kind = HashKind::sha1;
  platform::FileIdentity identity;
  std::string digest;  // lower-case hex of the kind's length

  friend bool operator==(const VerifiedFile&, const VerifiedFile&) = default;
};

// The record's bytes, written at `written_ns` (wall clock, nanoseconds since the epoch). Entries
// whose digest is not lower-case hex of their kind's length are left out; so are those that would
// take the record past kMaxVerifiedRecordBytes.
[[nodiscard]] std::string encode_verified_record(std::span<const VerifiedFile> files, std::int64_t written_ns);

// The entries of a record, or why it cannot be used (a short English text for the log).
[[nodiscard]] std::expected<std::vector<VerifiedFile>, std::string> decode_verified_record(std::string_view bytes);

// One entry as it lies in a record: the views point into the record's bytes, and the digest is
// the digest's own bytes rather than its text.
struct VerifiedEntry {
  std::string_view path;
  HashKind kind = HashKind::sha1;
  platform::FileIdentity identity;
  std::string_view digest_bytes;
};

// Hands every entry to write to `take`, in order. Called twice; it must name the same entries in
// the same order both times, their paths lying where they lay the first time.
using RecordEntries = std::function<void(const std::function<void(const VerifiedEntry&)>& take)>;

// The record of `entries` as encode_verified_record writes it, streamed through `sink` in pieces
// of about 64 KiB, so it is never held whole; an entry whose digest is not of its kind's length
// is left out, and of two entries for one path and kind the later is kept. The record carries the
// table its entries are found by, so a launcher reading it builds none. Answers the sink's first
// error.
[[nodiscard]] std::error_code write_verified_record(const RecordEntries& entries, std::int64_t written_ns,
                                                    const common::ContentSink& sink);

// The bytes of a digest written as lower-case hex of the kind's length, into `out`; false, and
// nothing written, for any other text.
[[nodiscard]] bool digest_bytes_of(std::string_view lower_hex, HashKind kind, std::span<char> out);

// Whether `record` is a record of verified files of an earlier version (an earlier release's: its
// entries lack what this one checks, so it is rebuilt, not read).
[[nodiscard]] bool of_an_earlier_version(std::string_view record);

// A usable record's entries, found by path and kind where they lie in its bytes: a record of tens
// of thousands of files is read without a copy of any entry (on a busy machine the fresh memory of
// such a copy cost more than all the rest of the reading). Holds the record's bytes while it lives.
class RecordedFiles {
 public:
  // The record's entries, up to `limit` distinct paths per kind in all (a record that holds more is
  // refused). Or why the record cannot be used.
  [[nodiscard]] static std::expected<RecordedFiles, std::string> read(common::SealedCopy record, std::size_t limit);

  // The number of places, each of a distinct entry.
  [[nodiscard]] std::size_t size() const { return count_; }
  // When the record was written (wall clock, nanoseconds since the epoch).
  [[nodiscard]] std::int64_t written_ns() const { return written_ns_; }
  // The place of the entry for the path and kind, if there is one.
  [[nodiscard]] std::optional<std::size_t> find(std::string_view path, HashKind kind) const;
  // The entry at `place` (below size()); its views point into the record. None when the record's
  // own table names no sound entry there (a record made by hand: its entries are read as they
  // are looked up, not when it is read).
  [[nodiscard]] std::optional<VerifiedEntry> entry(std::size_t place) const;

 private:
  RecordedFiles() = default;
  [[nodiscard]] std::uint32_t offset_at(std::size_t place) const;
  [[nodiscard]] std::uint64_t slot_at(std::size_t slot) const;
  [[nodiscard]] std::size_t slot_count() const { return slot_count_; }

  common::SealedCopy record_;
  std::int64_t written_ns_ = 0;
  std::string_view entries_;  // the entries' bytes within the record
  // The table as the record carries it: each place's offset within entries_, then the slots, as
  // little-endian numbers. Open addressing by path and kind: a slot holds the hash's upper half over
  // 1 + the entry's place, 0 when free; an entry is only read when its hash's half matches.
  std::string_view table_;
  std::size_t count_ = 0;
  std::size_t slot_count_ = 0;
};

// Lower-case hex of a digest's bytes.
[[nodiscard]] std::string digest_text(std::string_view digest_bytes);

}  // namespace kyv::downloads
