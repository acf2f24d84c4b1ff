#include "downloads/verified_record.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <xxhash.h>

namespace kyv::downloads {
namespace {

constexpr std::string_view kMagic = "KYVVERIF";
constexpr std::size_t kHeaderBytes = 8 + 4 + 4 + 8;          // magic, version, entry count, written
constexpr std::size_t kFixedEntryBytes = 1 + 8 * 5 + 1 + 4;  // kind, identity, digest and path lengths
// The record carries its table and ends with an XXH3 (64 bits) of everything before it, as hex:
// a record cut or damaged never reads as a valid one, and a fresh launcher builds nothing.
constexpr std::size_t kChecksumBytes = 16;

// The running XXH3 of a record's bytes.
class Xxh3 {
 public:
  Xxh3() : state_(XXH3_createState()) {
    if (!state_) throw std::bad_alloc();
    (void)XXH3_64bits_reset(state_.get());
  }
  void update(std::string_view bytes) { (void)XXH3_64bits_update(state_.get(), bytes.data(), bytes.size()); }
  [[nodiscard]] std::string hex() const { return fmt::format("{:016x}", XXH3_64bits_digest(state_.get())); }

 private:
  struct Free {
    void operator()(XXH3_state_t* state) const { (void)XXH3_freeState(state); }
  };
  std::unique_ptr<XXH3_state_t, Free> state_;
};

std::size_t digest_bytes(HashKind kind) { return kind == HashKind::sha1 ? 20 : 32; }

// The little-endian number of `sizeof(T)` bytes at `at`.
template <class T>
T load_le(const char* at) {
  T v;
  std::memcpy(&v, at, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

// The hash a path and kind are found by. The record's table is laid out by it, so it is the same
// on every machine and in every build: eight bytes at a time, little-endian, each mixed in.
std::uint64_t record_hash(std::string_view path, HashKind kind) {
  constexpr std::uint64_t kMix = 0xff51afd7ed558ccdULL;
  std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ path.size() ^ (kind == HashKind::sha1 ? 0 : 0xc2b2ae3d27d4eb4fULL);
  std::size_t i = 0;
  for (; i + 8 <= path.size(); i += 8) {
    h = (h ^ load_le<std::uint64_t>(path.data() + i)) * kMix;
    h ^= h >> 32;
  }
  std::uint64_t tail = 0;
  for (std::size_t k = 0; i + k < path.size(); ++k) {
    tail |= std::uint64_t{static_cast<unsigned char>(path[i + k])} << (8 * k);
  }
  h = (h ^ tail) * kMix;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// The table's slots for `count` entries: at most half of them taken.
std::uint64_t slots_for(std::uint64_t count) {
  std::uint64_t slots = 16;
  while (slots < 2 * count) slots *= 2;
  return slots;
}

std::uint64_t table_bytes(std::uint64_t count) { return 4 * count + 8 * slots_for(count); }

// A taken slot: the hash's upper half over 1 + the entry's place (never 0).
std::uint64_t slot_value(std::uint64_t hash, std::size_t place) {
  return (hash & 0xffffffff00000000ULL) | (static_cast<std::uint64_t>(place) + 1);
}
std::size_t place_in(std::uint64_t slot) { return static_cast<std::size_t>(slot & 0xffffffffULL) - 1; }

bool lower_hex_of(std::string_view text, HashKind kind) {
  if (text.size() != digest_bytes(kind) * 2) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

int nibble(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

std::string checksum_of(std::string_view bytes) {
  return fmt::format("{:016x}", XXH3_64bits(bytes.data(), bytes.size()));
}

// Reads the fields of a record in order; any read past the end leaves it failed.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}

  std::optional<std::string_view> take(std::size_t n) {
    if (rest_.size() < n) return std::nullopt;
    auto piece = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return piece;
  }
  template <class T>
  std::optional<T> number() {
    auto piece = take(sizeof(T));
    if (!piece) return std::nullopt;
    return load_le<T>(piece->data());
  }
  [[nodiscard]] bool empty() const { return rest_.empty(); }
  [[nodiscard]] std::size_t left() const { return rest_.size(); }

 private:
  std::string_view rest_;
};

std::optional<VerifiedEntry> read_entry(Reader& in) {
  const auto kind_byte = in.number<std::uint8_t>();
  if (!kind_byte || *kind_byte > 1) return std::nullopt;
  VerifiedEntry entry;
  entry.kind = *kind_byte == 0 ? HashKind::sha1 : HashKind::sha256;
  const auto device = in.number<std::uint64_t>();
  const auto inode = in.number<std::uint64_t>();
  const auto size = in.number<std::uint64_t>();
  const auto modified = in.number<std::uint64_t>();
  const auto changed = in.number<std::uint64_t>();
  const auto digest_length = in.number<std::uint8_t>();
  if (!changed || !digest_length || *digest_length != digest_bytes(entry.kind)) return std::nullopt;
  const auto digest = in.take(*digest_length);
  const auto path_length = in.number<std::uint32_t>();
  if (!digest || !path_length || *path_length == 0) return std::nullopt;
  const auto path = in.take(*path_length);
  if (!path || path->find('\0') != std::string_view::npos) return std::nullopt;
  entry.identity = {static_cast<dev_t>(*device), static_cast<ino_t>(*inode), *size,
                    static_cast<std::int64_t>(*modified), static_cast<std::int64_t>(*changed)};
  entry.digest_bytes = *digest;
  entry.path = *path;
  return entry;
}

}  // namespace

bool digest_bytes_of(std::string_view lower_hex, HashKind kind, std::span<char> out) {
  if (!lower_hex_of(lower_hex, kind) || out.size() < digest_bytes(kind)) return false;
  for (std::size_t i = 0; i < digest_bytes(kind); ++i) {
    out[i] = static_cast<char>(nibble(lower_hex[2 * i]) * 16 + nibble(lower_hex[2 * i + 1]));
  }
  return true;
}

namespace {

// The record's bytes on their way to the sink: gathered into pieces, each digested for the
// checksum as it goes. Keeps the sink's first error and sends nothing after it.
class RecordOut {
 public:
  explicit RecordOut(const common::ContentSink& sink) : sink_(sink) { piece_.reserve(kPieceBytes + kChecksumBytes); }

  void put(std::string_view bytes) {
    if (piece_.size() + bytes.size() > kPieceBytes) flush();
    piece_.append(bytes);
  }
  void put_u8(std::uint8_t v) { put_le(v, 1); }
  void put_u32(std::uint32_t v) { put_le(v, 4); }
  void put_u64(std::uint64_t v) { put_le(v, 8); }

  // Sends what is gathered; the checksum covers everything sent so far.
  void flush() {
    checksum_.update(piece_);
    if (!error_ && !piece_.empty()) error_ = sink_(piece_);
    piece_.clear();
  }
  // The last piece, followed by the checksum of everything before it: a small record is one write.
  std::error_code finish() && {
    checksum_.update(piece_);
    piece_.append(checksum_.hex());
    if (!error_) error_ = sink_(piece_);
    return error_;
  }

 private:
  static constexpr std::size_t kPieceBytes = 64 * 1024;
  void put_le(std::uint64_t v, int bytes) {
    char out[8];
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    put(std::string_view(out, static_cast<std::size_t>(bytes)));
  }

  const common::ContentSink& sink_;
  std::string piece_;
  Xxh3 checksum_;
  std::error_code error_;
};

bool writable(const VerifiedEntry& entry) {
  return entry.digest_bytes.size() == digest_bytes(entry.kind) && !entry.path.empty() &&
         entry.path.size() <= std::numeric_limits<std::uint32_t>::max();
}

std::size_t entry_bytes(const VerifiedEntry& entry) {
  return kFixedEntryBytes + entry.digest_bytes.size() + entry.path.size();
}

}  // namespace

std::error_code write_verified_record(const RecordEntries& entries, std::int64_t written_ns,
                                      const common::ContentSink& sink) {
  // Which entries fit is decided the same way in both passes: in order, while the record with its
  // table (at most 36 bytes an entry, and the smallest table) stays within its cap.
  const auto fitting = [&entries](const std::function<void(const VerifiedEntry&)>& take) {
    std::size_t total = kHeaderBytes + kChecksumBytes + table_bytes(0);
    entries([&](const VerifiedEntry& entry) {
      if (!writable(entry) || total + entry_bytes(entry) + 36 > kMaxVerifiedRecordBytes) return;
      total += entry_bytes(entry) + 36;
      take(entry);
    });
  };
  // The first pass: each entry's hash and size, and which ones a later entry for the same path
  // and kind replaces.
  struct Listed {
    std::string_view path;
    HashKind kind;
    std::uint64_t hash;
    std::uint32_t bytes;
    bool replaced = false;
  };
  std::vector<Listed> listed;
  fitting([&listed](const VerifiedEntry& entry) {
    listed.push_back(
        {entry.path, entry.kind, record_hash(entry.path, entry.kind), static_cast<std::uint32_t>(entry_bytes(entry))});
  });
  // The slots, filled in order: with nothing replaced, each entry's place is its turn, and the
  // table that found the replaced ones is the record's own.
  std::vector<std::uint64_t> slots(slots_for(listed.size()), 0);
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t slot = listed[i].hash & mask;; slot = (slot + 1) & mask) {
      if (slots[slot] == 0) {
        slots[slot] = slot_value(listed[i].hash, i);
        break;
      }
      auto& earlier = listed[place_in(slots[slot])];
      if (earlier.hash == listed[i].hash && earlier.path == listed[i].path && earlier.kind == listed[i].kind) {
        earlier.replaced = true;
        slots[slot] = slot_value(listed[i].hash, i);
        break;
      }
    }
  }
  // Each kept entry's offset; and, when some were replaced, the slots again by the kept ones' places.
  std::vector<std::uint32_t> offsets;
  std::uint32_t offset = 0;
  for (const auto& entry : listed) {
    if (entry.replaced) continue;
    offsets.push_back(offset);
    offset += entry.bytes;
  }
  const auto count = static_cast<std::uint32_t>(offsets.size());
  if (count != listed.size()) {
    slots.assign(slots_for(count), 0);
    const std::size_t mask = slots.size() - 1;
    std::size_t place = 0;
    for (const auto& entry : listed) {
      if (entry.replaced) continue;
      std::size_t slot = entry.hash & mask;
      while (slots[slot] != 0) slot = (slot + 1) & mask;
      slots[slot] = slot_value(entry.hash, place++);
    }
  }

  RecordOut out(sink);
  out.put(kMagic);
  out.put_u32(kVerifiedRecordVersion);
  out.put_u32(count);
  out.put_u64(static_cast<std::uint64_t>(written_ns));
  for (const auto at : offsets) out.put_u32(at);
  for (const auto slot : slots) out.put_u64(slot);
  std::size_t i = 0;
  fitting([&out, &listed, &i](const VerifiedEntry& entry) {
    if (listed[i++].replaced) return;
    out.put_u8(entry.kind == HashKind::sha1 ? 0 : 1);
    out.put_u64(static_cast<std::uint64_t>(entry.identity.device));
    out.put_u64(static_cast<std::uint64_t>(entry.identity.inode));
    out.put_u64(entry.identity.size);
    out.put_u64(static_cast<std::uint64_t>(entry.identity.modified_ns));
    out.put_u64(static_cast<std::uint64_t>(entry.identity.changed_ns));
    out.put_u8(static_cast<std::uint8_t>(entry.digest_bytes.size()));
    out.put(entry.digest_bytes);
    out.put_u32(static_cast<std::uint32_t>(entry.path.size()));
    out.put(entry.path);
  });
  return std::move(out).finish();
}

std::string encode_verified_record(std::span<const VerifiedFile> files, std::int64_t written_ns) {
  std::string bytes;
  const auto entries = [files](const std::function<void(const VerifiedEntry&)>& take) {
    char digest[32];
    for (const auto& file : files) {
      if (!digest_bytes_of(file.digest, file.kind, digest)) continue;
      take({file.path, file.kind, file.identity, std::string_view(digest, digest_bytes(file.kind))});
    }
  };
  (void)write_verified_record(entries, written_ns, [&bytes](std::string_view piece) {
    bytes.append(piece);
    return std::error_code();
  });
  return bytes;
}

std::string digest_text(std::string_view digest_bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(digest_bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < digest_bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(digest_bytes[i]);
    text[2 * i] = kHex[b >> 4];
    text[2 * i + 1] = kHex[b & 0xf];
  }
  return text;
}

namespace {

// A record's framing as its header tells it: the entries (every byte between the header and the
// checksum), their number and the moment; with the checksum still to compare.
struct SoundRecord {
  std::string_view table;
  std::string_view entries;
  std::uint32_t count = 0;
  std::int64_t written_ns = 0;
  std::string_view body;      // what the checksum covers
  std::string_view checksum;  // as written
};

std::expected<SoundRecord, std::string> frame_of(std::string_view bytes) {
  if (bytes.size() > kMaxVerifiedRecordBytes) {
    return std::unexpected(fmt::format("larger than {} bytes", kMaxVerifiedRecordBytes));
  }
  if (bytes.size() < kHeaderBytes || bytes.substr(0, kMagic.size()) != kMagic) {
    return std::unexpected("not a record of verified files");
  }
  Reader header(bytes.substr(kMagic.size(), kHeaderBytes - kMagic.size()));
  const auto version = header.number<std::uint32_t>();
  const auto entries = header.number<std::uint32_t>();
  const auto written = header.number<std::uint64_t>();
  if (*version != kVerifiedRecordVersion) return std::unexpected(fmt::format("record version {}", *version));
  if (bytes.size() < kHeaderBytes + kChecksumBytes) return std::unexpected("damaged (cut short)");
  const auto body = bytes.substr(0, bytes.size() - kChecksumBytes);
  const std::uint64_t table = table_bytes(*entries);
  if (table > body.size() - kHeaderBytes) return std::unexpected("damaged (entry count)");
  return SoundRecord{body.substr(kHeaderBytes, table),
                     body.substr(kHeaderBytes + table),
                     *entries,
                     static_cast<std::int64_t>(*written),
                     body,
                     bytes.substr(body.size())};
}

// Why the record's checksum or its entry count cannot be right, if they cannot.
std::optional<std::string> damage_of(const SoundRecord& frame) {
  if (checksum_of(frame.body) != frame.checksum) return "damaged (checksum mismatch)";
  // Each entry takes at least its fixed fields, so a count beyond that is a lie.
  if (frame.count > frame.entries.size() / kFixedEntryBytes) return "damaged (entry count)";
  return std::nullopt;
}

std::expected<SoundRecord, std::string> check_record(std::string_view bytes) {
  auto frame = frame_of(bytes);
  if (!frame) return frame;
  if (auto damage = damage_of(*frame)) return std::unexpected(*damage);
  return frame;
}

// Hands each entry of a sound record to `take` with its offset within the entries, in one pass:
// or why one of them cannot be read.
template <class Take>
std::optional<std::string> read_entries(const SoundRecord& sound, Take&& take) {
  Reader in(sound.entries);
  for (std::uint32_t i = 0; i < sound.count; ++i) {
    const auto offset = static_cast<std::uint32_t>(sound.entries.size() - in.left());
    const auto entry = read_entry(in);
    if (!entry) return fmt::format("damaged (entry {})", i + 1);
    take(*entry, offset);
  }
  if (!in.empty()) return "damaged (bytes after the last entry)";
  return std::nullopt;
}

}  // namespace

bool of_an_earlier_version(std::string_view record) {
  if (record.size() < kHeaderBytes || record.substr(0, kMagic.size()) != kMagic) return false;
  return load_le<std::uint32_t>(record.data() + kMagic.size()) < kVerifiedRecordVersion;
}

std::expected<RecordedFiles, std::string> RecordedFiles::read(common::SealedCopy record, std::size_t limit) {
  const auto sound = check_record(record.bytes());
  if (!sound) return std::unexpected(sound.error());
  if (sound->count > limit) return std::unexpected(fmt::format("more than {} entries", limit));
  // The record's own table: nothing to build, and each entry is read with every check as it is
  // looked up.
  RecordedFiles files;
  files.written_ns_ = sound->written_ns;
  files.entries_ = sound->entries;
  files.table_ = sound->table;
  files.count_ = sound->count;
  files.slot_count_ = slots_for(sound->count);
  files.record_ = std::move(record);
  return files;
}

std::uint32_t RecordedFiles::offset_at(std::size_t place) const {
  return load_le<std::uint32_t>(table_.data() + 4 * place);
}

std::uint64_t RecordedFiles::slot_at(std::size_t slot) const {
  return load_le<std::uint64_t>(table_.data() + 4 * count_ + 8 * slot);
}

std::optional<std::size_t> RecordedFiles::find(std::string_view path, HashKind kind) const {
  if (size() == 0) return std::nullopt;
  const auto hash = record_hash(path, kind);
  const std::size_t mask = slot_count() - 1;
  // Never more probes than slots: a table made by hand may have no free one.
  std::size_t slot = hash & mask;
  for (std::size_t probes = 0; probes < slot_count(); ++probes, slot = (slot + 1) & mask) {
    const std::uint64_t held = slot_at(slot);
    if (held == 0) return std::nullopt;
    if ((held >> 32) != (hash >> 32) || place_in(held) >= size()) continue;
    const auto listed = entry(place_in(held));
    if (listed && listed->path == path && listed->kind == kind) return place_in(held);
  }
  return std::nullopt;
}

std::optional<VerifiedEntry> RecordedFiles::entry(std::size_t place) const {
  const auto offset = offset_at(place);
  if (offset >= entries_.size()) return std::nullopt;
  Reader in(entries_.substr(offset));
  return read_entry(in);
}

std::expected<std::vector<VerifiedFile>, std::string> decode_verified_record(std::string_view bytes) {
  const auto sound = check_record(bytes);
  if (!sound) return std::unexpected(sound.error());
  std::vector<VerifiedFile> files;
  files.reserve(sound->count);
  const auto damaged = read_entries(*sound, [&files](const VerifiedEntry& entry, std::uint32_t) {
    files.push_back({std::string(entry.path), entry.kind, entry.identity, digest_text(entry.digest_bytes)});
  });
  if (damaged) return std::unexpected(*damaged);
  return files;
}

}  // namespace kyv::downloads
