// The reader of the record of verified files on any record of the current version whose checksum
// fits, as one made by hand would: its own table is trusted for nothing, so every look-up ends,
// stays within the record and finds only entries that name what was looked for.
#include <xxhash.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "common/files.hpp"
#include "downloads/verified_record.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& record_file() {
  static const fs::path file = [] {
    char pattern[] = "/tmp/kyv-fuzz-record-XXXXXX";
    return fs::path(::mkdtemp(pattern)) / "verified-files.bin";
  }();
  return file;
}

void look_up(const kyv::downloads::RecordedFiles& files, std::string_view path, kyv::downloads::HashKind kind) {
  const auto place = files.find(path, kind);
  if (!place) return;
  if (*place >= files.size()) std::abort();
  const auto entry = files.entry(*place);
  if (!entry || entry->path != path || entry->kind != kind) std::abort();
}

}  // namespace

// The input is the record after its magic and version: the entry count, the moment, the table and
// the entries. The checksum is made to fit.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string record = "KYVVERIF";
  record.append("\x04\0\0\0", 4);
  record.append(reinterpret_cast<const char*>(data), size);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(XXH3_64bits(record.data(), record.size())));
  record.append(hex);
  std::ofstream(record_file(), std::ios::binary | std::ios::trunc) << record;

  auto copy = kyv::common::sealed_copy(record_file(), {.max_bytes = kyv::downloads::kMaxVerifiedRecordBytes});
  if (!copy) return 0;
  const auto files = kyv::downloads::RecordedFiles::read(std::move(*copy), 65536);
  if (!files) return 0;
  for (std::size_t place = 0; place < files->size(); ++place) {
    const auto entry = files->entry(place);
    if (!entry) continue;
    look_up(*files, entry->path, entry->kind);
  }
  look_up(*files, "/game/lib.jar", kyv::downloads::HashKind::sha1);
  look_up(*files, "/game/lib.jar", kyv::downloads::HashKind::sha256);
  return 0;
}
