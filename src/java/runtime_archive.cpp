#include "java/runtime_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>

#include <cerrno>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/unique_fd.hpp"
#include "error/error_codes.hpp"

namespace kyv::java {
namespace fs = std::filesystem;

namespace {

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

LauncherError unreadable(archive* a) {
  const char* text = archive_error_string(a);
  return listed_error({"INVALID_JAVA_ENTRY", "Не удалось прочитать архив Java"})
      .with_detail_str(text != nullptr ? text : "unreadable archive");
}

LauncherError unplaceable(std::string_view detail) {
  return listed_error({"INVALID_JAVA_ENTRY", "Не удалось распаковать архив Java"}).with_detail_str(detail);
}

LauncherError unplaceable(archive* a) {
  const char* text = archive_error_string(a);
  return unplaceable(text != nullptr ? text : "cannot write entry");
}

LauncherError traversal() { return listed_error("JAVA_PATH_TRAVERSAL"); }

bool drive_full(int error) { return error == ENOSPC || error == EDQUOT; }

LauncherError no_room(const fs::path& destination) {
  return listed_error({"INSUFFICIENT_SPACE", "Недостаточно свободного места для установки"})
      .with_detail_str(fmt::format("не хватило места на диске для распаковки Java в {}", destination.string()))
      .with_recommendation("Освободите место на диске и повторите.")
      .with_retryable(true);
}

// A write the writer refused or only warned about: libarchive answers a warning for a file it
// could not write whole (a full drive among others) and then pads it to its size with zeros.
LauncherError unwritten(archive* out, const fs::path& destination) {
  return drive_full(archive_errno(out)) ? no_room(destination) : unplaceable(out);
}

// The entry's path as components below the destination: "/" and "." parts dropped, ".." refused.
Result<std::vector<std::string>> relative_parts(std::string_view raw) {
  std::vector<std::string> parts;
  while (!raw.empty()) {
    const auto slash = raw.find('/');
    const auto part = raw.substr(0, slash);
    raw = slash == std::string_view::npos ? std::string_view() : raw.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") return fail(traversal());
    parts.emplace_back(part);
  }
  return parts;
}

bool inside(const fs::path& root, const fs::path& path) {
  const auto& r = root.native();
  const auto& p = path.native();
  return p == r || (p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/');
}

// The real folder reached by walking `parts` down from `root` (canonical). Links met on the way
// (unpacked by earlier entries) are followed only while they stay inside `root`; missing folders
// are created when `create` is set. `shown` names the destination in an error.
Result<fs::path> resolve_folder(const fs::path& root, std::span<const std::string> parts, bool create,
                                const fs::path& shown) {
  fs::path current = root;
  for (const auto& part : parts) {
    const fs::path next = current / part;
    std::error_code ec;
    const auto status = fs::symlink_status(next, ec);
    if (status.type() == fs::file_type::not_found) {
      if (!create) return fail(unplaceable("link target missing: " + next.string()));
      fs::create_directory(next, ec);
      if (ec) return fail(drive_full(ec.value()) ? no_room(shown) : unplaceable(error::system_error_text(ec)));
      current = next;
    } else if (status.type() == fs::file_type::symlink) {
      const auto real = fs::canonical(next, ec);
      if (ec || !inside(root, real) || !fs::is_directory(real, ec)) {
        return fail(unplaceable("path leads out of the runtime folder: " + next.string()));
      }
      current = real;
    } else if (status.type() == fs::file_type::directory) {
      current = next;
    } else {
      return fail(unplaceable(ec ? error::system_error_text(ec) : "not a folder: " + next.string()));
    }
  }
  return current;
}

// Where an entry path lands: the real parent folder (made when missing) joined with the last part.
Result<fs::path> place(const fs::path& root, const std::vector<std::string>& parts, bool create,
                       const fs::path& shown) {
  auto parent = resolve_folder(root, std::span(parts).first(parts.size() - 1), create, shown);
  if (!parent) return fail(std::move(parent.error()));
  return *parent / parts.back();
}

Result<void> copy_data(archive* in, archive* out, const fs::path& destination) {
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(in, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    if (r < ARCHIVE_WARN) return fail(unreadable(in));
    if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) return fail(unwritten(out, destination));
  }
}

constexpr std::uint64_t kMiB = 1024 * 1024;

}  // namespace

Result<void> extract_java_tar_gz(const fs::path& archive_path, const fs::path& destination, std::uint64_t max_bytes) {
  // Declared before the reader, so it is closed after the reader is freed.
  const common::UniqueFd file(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return fail(error::io_error("открыть архив Java", {errno, std::system_category()}));

  // Entry paths are rewritten onto this real folder, so no link in the destination's own path
  // can move them elsewhere.
  std::error_code ec;
  const fs::path root = fs::canonical(destination, ec);
  if (ec) return fail(unplaceable(error::system_error_text(ec)));

  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
  if (!in || !out) return fail(unplaceable("out of memory"));
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Permission bits only: no owners, ACLs, flags or extended attributes; parents are made by
  // `place`, never by the writer; an existing entry is replaced rather than written through.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_UNLINK |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_NO_AUTODIR);
  if (archive_read_open_fd(in.get(), file.get(), 64 * 1024) != ARCHIVE_OK) return fail(unreadable(in.get()));

  // What the entries declare, added up before each is written: an archive that would unpack to
  // far more than a runtime is refused before it fills the drive.
  std::uint64_t declared = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail(unreadable(in.get()));
    const char* raw = archive_entry_pathname(entry);
    if (raw == nullptr) return fail(unreadable(in.get()));
    auto parts = relative_parts(raw);
    if (!parts) return fail(std::move(parts.error()));

    const char* hardlink = archive_entry_hardlink(entry);
    const auto type = archive_entry_filetype(entry);
    const bool wanted = hardlink != nullptr || type == AE_IFREG || type == AE_IFDIR || type == AE_IFLNK;
    if (parts->empty() || !wanted) {
      // The destination itself, or a device or FIFO a runtime never ships.
      if (archive_read_data_skip(in.get()) < ARCHIVE_WARN) return fail(unreadable(in.get()));
      continue;
    }

    if (const auto size = archive_entry_size(entry); size > 0) {
      declared += static_cast<std::uint64_t>(size);
      if (declared > max_bytes) {
        return fail(listed_error("JAVA_ARCHIVE_TOO_LARGE")
                        .with_detail_str(fmt::format("больше {} МБ после распаковки", max_bytes / kMiB)));
      }
    }

    auto target = place(root, *parts, true, destination);
    if (!target) return fail(std::move(target.error()));
    if (hardlink != nullptr) {
      auto link_parts = relative_parts(hardlink);
      if (!link_parts) return fail(std::move(link_parts.error()));
      if (link_parts->empty()) return fail(unplaceable("hard link to the runtime folder itself"));
      auto source = place(root, *link_parts, false, destination);
      if (!source) return fail(std::move(source.error()));
      archive_entry_set_hardlink(entry, source->c_str());
    }
    archive_entry_set_pathname(entry, target->c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);

    // Every step of the writer counts: a warning means something of the entry is not as the
    // archive has it.
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return fail(unwritten(out.get(), destination));
    if (archive_entry_size(entry) > 0) {
      if (auto copied = copy_data(in.get(), out.get(), destination); !copied) return copied;
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return fail(unwritten(out.get(), destination));
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) return fail(unwritten(out.get(), destination));
  return {};
}

}  // namespace kyv::java
