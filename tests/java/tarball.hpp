/*
 * Turns a list of TarEntry values into tar.gz bytes so the extraction tests control every header
 * field, hostile names and modes included. The small constructors fix each entry's kind and
 * default mode. tar_gz writes the entries in order into one in-memory buffer and returns the bytes
 * used. runtime_entries gives a typical runtime layout with bin/java at index 2 and lib/modules
 * last.
 */
#pragma once
// Runtime archives made in the test: a gzip-compressed tar written with libarchive, entries named
// exactly as given (hostile names included).
#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kyv::java::testing {

struct TarEntry {
  enum class Kind { file, folder, symlink, hardlink, fifo };
  Kind kind = Kind::file;
  std::string path;
  std::string data;  // file contents, or the link target
  unsigned mode = 0644;
};

inline TarEntry file(std::string path, std::string data, unsigned mode = 0644) {
  return {TarEntry::Kind::file, std::move(path), std::move(data), mode};
}
inline TarEntry folder(std::string path, unsigned mode = 0755) {
  return {TarEntry::Kind::folder, std::move(path), "", mode};
}
inline TarEntry symlink(std::string path, std::string target) {
  // Symlinks get mode 0777, so mode checks see full permissions on the link itself.
  return {TarEntry::Kind::symlink, std::move(path), std::move(target), 0777};
}
// The target is a path inside the archive, stored as the link name. The entry carries no data.
inline TarEntry hardlink(std::string path, std::string target) {
  return {TarEntry::Kind::hardlink, std::move(path), std::move(target), 0644};
}

inline std::string tar_gz(const std::vector<TarEntry>& entries) {
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
  archive_write_add_filter_gzip(a.get());
  archive_write_set_format_pax_restricted(a.get());
  // The compressed archive must fit in 16 MiB. used receives the number of bytes libarchive has
  // written into the buffer.
  std::vector<char> buffer(16 * 1024 * 1024);
  size_t used = 0;
  EXPECT_EQ(archive_write_open_memory(a.get(), buffer.data(), buffer.size(), &used), ARCHIVE_OK);
  for (const auto& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.path.c_str());
    archive_entry_set_perm(entry.get(), e.mode);
    switch (e.kind) {
      case TarEntry::Kind::file:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.data.size()));
        break;
      case TarEntry::Kind::folder:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case TarEntry::Kind::symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), e.data.c_str());
        break;
      case TarEntry::Kind::hardlink:
        // A hard link is written as a regular-file header with a link name and no size, so it
        // carries no contents.
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), e.data.c_str());
        break;
      case TarEntry::Kind::fifo:
        archive_entry_set_filetype(entry.get(), AE_IFIFO);
        break;
    }
    EXPECT_EQ(archive_write_header(a.get(), entry.get()), ARCHIVE_OK) << e.path;
    // Data is written only for regular files. An empty file skips the call, since the header
    // already says size 0.
    if (e.kind == TarEntry::Kind::file && !e.data.empty()) {
      EXPECT_EQ(archive_write_data(a.get(), e.data.data(), e.data.size()), static_cast<la_ssize_t>(e.data.size()));
    }
  }
  EXPECT_EQ(archive_write_close(a.get()), ARCHIVE_OK);
  // Only the bytes written are returned, not the whole 16 MiB buffer.
  return std::string(buffer.data(), used);
}

// A runtime archive the way the vendor lays it out: one top folder with bin/java in it.
inline std::vector<TarEntry> runtime_entries(const std::string& java_script) {
  // bin/java is the third entry (index 2) and lib/modules is the last. Tests edit the entries at
  // those positions directly, so reordering this list changes what they modify.
  return {folder("jdk-21.0.5+11-jre/"),
          folder("jdk-21.0.5+11-jre/bin/"),
          file("jdk-21.0.5+11-jre/bin/java", java_script, 0755),
          file("jdk-21.0.5+11-jre/release", "JAVA_VERSION=\"21.0.5\"\n"),
          folder("jdk-21.0.5+11-jre/lib/"),
          file("jdk-21.0.5+11-jre/lib/modules", std::string(200'000, 'm'))};
}

}  // namespace kyv::java::testing
