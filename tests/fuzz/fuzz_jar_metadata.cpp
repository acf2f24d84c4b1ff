// The mod jar metadata reader on any description text, packed as the jar's
// "META-INF/neoforge.mods.toml" the way a player's jar brings it.
#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mods/jar_metadata.hpp"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path jar = fs::temp_directory_path() / ("kyv-fuzz-jar-" + std::to_string(::getpid()) + ".jar");
  std::vector<char> bytes(size + 64 * 1024 + 1024);
  std::size_t used = 0;
  archive* zip = archive_write_new();
  archive_write_set_format_zip(zip);
  archive_write_set_options(zip, "zip:compression=store");
  if (archive_write_open_memory(zip, bytes.data(), bytes.size(), &used) != ARCHIVE_OK) std::abort();
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "META-INF/neoforge.mods.toml");
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  archive_entry_set_size(entry, static_cast<la_int64_t>(size));
  if (archive_write_header(zip, entry) != ARCHIVE_OK) std::abort();
  if (size > 0 && archive_write_data(zip, data, size) != static_cast<la_ssize_t>(size)) std::abort();
  archive_entry_free(entry);
  archive_write_close(zip);
  archive_write_free(zip);
  std::ofstream(jar, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(used));
  (void)kyv::mods::inspect_jar_sync(jar);
  return 0;
}
