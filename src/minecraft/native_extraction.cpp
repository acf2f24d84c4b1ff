#include "minecraft/native_extraction.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <string_view>

#include "common/files.hpp"
#include "common/unique_fd.hpp"
#include "error/error_codes.hpp"

namespace kyv::minecraft {
namespace fs = std::filesystem;
using common::UniqueFd;

namespace {

std::error_code last_system_error() { return {errno, std::system_category()}; }

// Entries are copied through this much memory, whatever their size.
constexpr std::size_t kCopyBuffer = 8 * 1024;

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown archive error";
}

LauncherError invalid_archive(archive* a) {
  return listed_error("INVALID_NATIVE_ARCHIVE").with_detail_str(archive_text(a));
}

LauncherError invalid_entry(archive* a) {
  return listed_error("INVALID_NATIVE_ENTRY").with_detail_str(archive_text(a));
}

LauncherError path_traversal() { return listed_error("NATIVE_PATH_TRAVERSAL"); }

LauncherError copy_failed(std::string_view text) {
  return error::io_error("извлечь native-файл", {}).with_detail_str(text);
}

bool skipped(std::string_view stored, std::span<const std::string> exclude) {
  if (stored.ends_with('/') || stored.ends_with('\\')) return true;  // a folder entry
  std::string name(stored);
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name.starts_with("META-INF/")) return true;
  return std::any_of(exclude.begin(), exclude.end(),
                     [&](const std::string& prefix) { return name.starts_with(prefix); });
}

// Relative, and never climbing above its starting folder while its components are walked.
bool stays_inside(std::string_view name) {
  if (name.find('\0') != std::string_view::npos || name.starts_with('/')) return false;
  int depth = 0;
  while (!name.empty()) {
    const auto slash = name.find('/');
    const auto part = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (depth == 0) return false;
      --depth;
    } else {
      ++depth;
    }
  }
  return true;
}

bool within(const fs::path& root, const fs::path& path) {
  const auto& r = root.native();
  const auto& p = path.native();
  return p == r || (p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/');
}

Result<void> write_all(int fd, std::string_view bytes) {
  if (auto ec = common::write_all(fd, bytes)) return fail(error::io_error("извлечь native-файл", ec));
  return {};
}

// The entry's content into a new (or truncated) plain file. The zip reader checks the entry's
// CRC-32 once its end is reached.
// The folders of an entry's path, made one at a time below `root` as the path walks them (a name
// that climbs back still makes the folder it climbs out of). The folder is ours and fresh, but a
// link left in it must not carry a file, nor a folder, elsewhere: each step is checked before
// anything is made beyond it. `relative` never climbs above `root`.
Result<void> make_folders_inside(const fs::path& root, const fs::path& relative) {
  fs::path walked = root;
  for (const auto& part : relative) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      walked = walked.parent_path();
      continue;
    }
    walked /= part;
    std::error_code ec;
    const auto status = fs::symlink_status(walked, ec);
    if (status.type() == fs::file_type::not_found) {
      fs::create_directory(walked, ec);
    } else if (status.type() == fs::file_type::symlink) {
      const auto real = fs::canonical(walked, ec);
      if (!ec && !within(root, real)) return fail(path_traversal());
    }
    if (ec) return fail(error::io_error("создать папку native-файла", ec));
  }
  return {};
}

Result<void> unpack_entry(archive* zip, const fs::path& root, const std::string& stored) {
  const fs::path target = root / stored;
  if (auto made = make_folders_inside(root, fs::path(stored).parent_path()); !made) return made;
  std::error_code ec;
  const fs::path real_parent = fs::canonical(target.parent_path(), ec);
  if (ec) return fail(error::io_error("создать папку native-файла", ec));
  if (!within(root, real_parent)) return fail(path_traversal());

  UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!out.valid()) return fail(error::io_error("создать native-файл", last_system_error()));
  std::array<char, kCopyBuffer> buffer{};
  for (;;) {
    const la_ssize_t n = archive_read_data(zip, buffer.data(), buffer.size());
    if (n < 0) return fail(copy_failed(archive_text(zip)));
    if (n == 0) break;
    if (auto written = write_all(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n))); !written) {
      return written;
    }
  }
  // A delayed write error can surface only when the file is closed.
  if (::close(out.release()) != 0 && errno != EINTR) {
    return fail(error::io_error("извлечь native-файл", last_system_error()));
  }
  return {};
}

}  // namespace

Result<void> extract_native_jar(const fs::path& jar, const fs::path& natives_folder,
                                std::span<const std::string> exclude) {
  auto opened = common::open_regular_file(jar);
  if (!opened) return fail(error::io_error("открыть native-библиотеку", opened.error()));
  UniqueFd file = std::move(*opened);

  // Entry names are joined onto the real folder, so no link in the folder's own path moves them.
  std::error_code ec;
  const fs::path root = fs::canonical(natives_folder, ec);
  if (ec) return fail(error::io_error("создать папку native-файла", ec));

  const std::unique_ptr<archive, ArchiveFree> zip(archive_read_new());
  if (!zip)
    return fail(error::io_error("открыть native-библиотеку", std::make_error_code(std::errc::not_enough_memory)));
  // The seekable reader works from the central directory, as the jar's own index lists it.
  archive_read_support_format_zip_seekable(zip.get());
  if (archive_read_open_fd(zip.get(), file.get(), 64 * 1024) != ARCHIVE_OK) return fail(invalid_archive(zip.get()));

  for (bool first = true;; first = false) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(zip.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // The central directory is read with the first header.
    if (r < ARCHIVE_WARN) return fail(first ? invalid_archive(zip.get()) : invalid_entry(zip.get()));
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr) name = archive_entry_pathname_utf8(entry);
    if (name == nullptr) return fail(invalid_entry(zip.get()));
    const std::string stored(name);
    if (skipped(stored, exclude)) continue;
    if (!stays_inside(stored)) return fail(path_traversal());
    if (auto unpacked = unpack_entry(zip.get(), root, stored); !unpacked) return unpacked;
  }
  return {};
}

Result<void> extract_natives(std::span<const NativeJar> jars, const fs::path& natives_folder) {
  for (const auto& job : jars) {
    if (auto done = extract_native_jar(job.jar, natives_folder, job.exclude); !done) return done;
  }
  return {};
}

}  // namespace kyv::minecraft
