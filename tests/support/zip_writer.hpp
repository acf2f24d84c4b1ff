/*
 * Writes a ZIP file through libarchive: it writes a header for each entry in the given order, then
 * that entry's bytes. Deflate or store is chosen once for the whole archive. Names are passed
 * through unchanged, so a test can include any path. Each libarchive step is checked with ASSERT,
 * which ends the function early when that step fails.
 */
#pragma once
// Builds ZIP archives (jars too) with exactly the entries a test needs, hostile names included.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kyv::test {

struct ZipEntry {
  std::string name;
  std::string content;
  bool folder = false;
};

// Stored entries keep their bytes findable (and damageable) in the file.
enum class Packing { deflate, store };

inline void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries,
                      Packing packing = Packing::deflate) {
  archive* zip = archive_write_new();
  ASSERT_EQ(archive_write_set_format_zip(zip), ARCHIVE_OK);
  ASSERT_EQ(
      archive_write_set_options(zip, packing == Packing::store ? "zip:compression=store" : "zip:compression=deflate"),
      ARCHIVE_OK);
  ASSERT_EQ(archive_write_open_filename(zip, path.c_str()), ARCHIVE_OK);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    // A folder entry gets the directory type and mode 0755, and a file gets mode 0644.
    archive_entry_set_filetype(entry, e.folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry, e.folder ? 0755 : 0644);
    // The header must carry the size before the data is written; a folder's empty content gives it
    // size 0.
    archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    ASSERT_EQ(archive_write_header(zip, entry), ARCHIVE_OK) << archive_error_string(zip);
    // Empty content writes no data, so the header alone makes an empty file or a folder.
    if (!e.content.empty()) {
      ASSERT_EQ(archive_write_data(zip, e.content.data(), e.content.size()), static_cast<la_ssize_t>(e.content.size()));
    }
    archive_entry_free(entry);
  }
  // Closing writes the central directory, and only after that is the file a complete ZIP.
  ASSERT_EQ(archive_write_close(zip), ARCHIVE_OK);
  archive_write_free(zip);
}

}  // namespace kyv::test
