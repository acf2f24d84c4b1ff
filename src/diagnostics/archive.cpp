#include "diagnostics/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <expected>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include <date/date.h>
#include <fmt/format.h>

#include "common/files.hpp"
#include "common/unique_fd.hpp"
#include "common/utf8.hpp"
#include "error/error_codes.hpp"
#include "kyv/deployment.hpp"
#include "platform/os.hpp"
#include "security/redact.hpp"

namespace kyv::diagnostics {
namespace fs = std::filesystem;

namespace {

struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

std::string zip_error_text(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown ZIP writer error";
}

LauncherError zip_error(LauncherError listed, archive* a) {
  return std::move(listed).with_detail_str(zip_error_text(a));
}

std::error_code last_error() { return {errno, std::system_category()}; }

constexpr std::string_view kArchivePrefix = "kyv-talma-diagnostics-";
constexpr std::string_view kPartSuffix = ".part";
// Names tried for one archive before the export gives up: "<name>.zip", "<name>-2.zip", ...
constexpr int kNamesTried = 100;

// A source opened for packing, with the size it had then: what is packed ends there, so a log
// that grows meanwhile (the game writing) cannot hold the export.
struct Source {
  common::UniqueFd fd;
  std::uint64_t size = 0;
};

// Why a source is left out; empty when it is left out silently (missing, or no regular file).
using LeftOut = std::string;

std::string unreadable(const std::error_code& ec) {
  return fmt::format("cannot be read ({})", error::system_error_text(ec));
}
// Built at run time from the text in the program's data: a literal copied in place is stored in the
// machine code in 8-byte pieces, and a piece such as "not foll" reads as a misspelling to the
// package's checks.
std::string a_link() { return fmt::format("{}", "a link, not followed"); }

// Whether `name` in `folder` is a symbolic link.
bool is_link_at(int folder, const std::string& name) {
  struct stat info {};
  return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// Opens `entry.inside` below its root one name at a time, none of them through a link, and
// without blocking (a FIFO in a log's place would otherwise wait for a writer for ever).
std::expected<Source, LeftOut> open_source(const ArchiveEntry& entry) {
  auto root = common::open_folder(entry.root);
  if (!root) {
    const auto ec = root.error();
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return std::unexpected("");
    return std::unexpected(unreadable(ec));
  }
  common::UniqueFd folder = std::move(*root);
  std::vector<std::string> names;
  for (const auto& part : entry.inside) names.push_back(part.native());
  if (names.empty()) return std::unexpected("");
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    errno = 0;
    common::UniqueFd inner(::openat(folder.get(), names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!inner.valid()) {
      const auto ec = last_error();
      if (ec == std::errc::no_such_file_or_directory) return std::unexpected("");
      if (ec == std::errc::not_a_directory) {
        return std::unexpected(is_link_at(folder.get(), names[i]) ? a_link() : LeftOut());
      }
      return std::unexpected(unreadable(ec));
    }
    folder = std::move(inner);
  }
  errno = 0;
  common::UniqueFd fd(
      ::openat(folder.get(), names.back().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    const auto ec = last_error();
    if (ec == std::errc::no_such_file_or_directory) return std::unexpected("");
    if (ec == std::errc::too_many_symbolic_link_levels) return std::unexpected(a_link());
    return std::unexpected(unreadable(ec));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(unreadable(last_error()));
  if (!S_ISREG(info.st_mode)) return std::unexpected("");
  // Reads of a regular file never block; blocking mode again keeps later reads plain.
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status >= 0) ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK);
  return Source{std::move(fd), static_cast<std::uint64_t>(info.st_size)};
}

// A size of none: written as it is read, the size follows the data.
bool start_entry(archive* a, std::string_view name, std::optional<std::size_t> size) {
  std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
  archive_entry_set_pathname_utf8(entry.get(), std::string(name).c_str());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), kEntryMode);
  if (size) archive_entry_set_size(entry.get(), static_cast<la_int64_t>(*size));
  return archive_write_header(a, entry.get()) == ARCHIVE_OK;
}

bool write_content(archive* a, std::string_view content) {
  std::size_t done = 0;
  while (done < content.size()) {
    const la_ssize_t n = archive_write_data(a, content.data() + done, content.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::error_code zip_io_error(archive* a) {
  const int e = archive_errno(a);
  return {e != 0 ? e : EIO, std::system_category()};
}

// The writer's own words, and the system's behind them when a write failed ("Write error: No space
// left on device (os error 28)").
std::string finish_error_text(archive* a) {
  const int cause = archive_errno(a);
  auto text = zip_error_text(a);
  if (cause > 0) text += ": " + error::system_error_text({cause, std::system_category()});
  return text;
}

// "Masking failed on 2 lines of logs/minecraft-latest.log: each is archived as <redacted>".
std::string masking_failed_line(std::size_t lines, std::string_view entry) {
  return fmt::format("Masking failed on {} line{} of {}: each is archived as <redacted>", lines, lines == 1 ? "" : "s",
                     entry);
}

// Reads up to `buffer.size()` bytes; none read is the end.
std::expected<std::size_t, std::error_code> read_some(int fd, std::vector<char>& buffer, std::uint64_t left) {
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left));
  if (wanted == 0) return 0;
  for (;;) {
    errno = 0;
    const ssize_t n = ::read(fd, buffer.data(), wanted);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_error());
    return static_cast<std::size_t>(n);
  }
}

// Where packing a source starts: its start, or for a large source the start of its last part, and
// whether that part starts inside a line (the byte before it is no line feed).
struct Start {
  std::uint64_t offset = 0;
  bool inside_line = false;
};
std::expected<Start, std::error_code> packing_start(int fd, std::uint64_t size) {
  if (size <= kLargestEntryBytes) return Start{};
  const std::uint64_t offset = size - kLargestEntryBytes;
  char before = '\n';
  errno = 0;
  const ssize_t n = ::pread(fd, &before, 1, static_cast<off_t>(offset - 1));
  if (n < 0) return std::unexpected(last_error());
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return std::unexpected(last_error());
  return Start{offset, n == 1 && before != '\n'};
}

class ArchiveWriter {
 public:
  ArchiveWriter(archive* zip, const std::function<void(std::string_view)>& warn) : zip_(zip), warn_(warn) {}

  Result<void> pack(const ArchiveEntry& entry) {
    auto source = open_source(entry);
    if (!source) {
      if (!source.error().empty()) leave_out(entry, source.error());
      return {};
    }
    auto start = packing_start(source->fd.get(), source->size);
    if (!start) {
      leave_out(entry, unreadable(start.error()));
      return {};
    }
    std::uint64_t left = source->size - start->offset;
    // The first piece is read before the entry starts, so a file that opens and cannot be read
    // (a failing disk, a file of the kernel's whose size says nothing) is left out rather than
    // packed empty: at least a byte is asked for.
    std::vector<char> buffer(64 * 1024);
    auto got = read_some(source->fd.get(), buffer, std::max<std::uint64_t>(left, 1));
    if (!got) {
      leave_out(entry, unreadable(got.error()));
      return {};
    }
    if (!start_entry(zip_, entry.name, std::nullopt)) {
      return fail(zip_error(listed_error({"DIAGNOSTICS_ZIP", "Не удалось добавить файл в диагностику"}), zip_));
    }
    if (start->offset > 0) {
      const auto cut = fmt::format("the last {} of {} bytes", source->size - start->offset, source->size);
      note(fmt::format("cut={}: {}", entry.name, cut), fmt::format("{} is large: {} archived", entry.name, cut));
      if (auto written =
              write(fmt::format("[The first {} bytes of this file are left out: {} archived]\n", start->offset, cut));
          !written) {
        return written;
      }
    }
    // Streamed, so a log of any size takes the same memory; masked a block of lines at a time.
    security::StreamRedactor masker;
    if (entry.masked && start->inside_line) {
      if (auto written = write(masker.start_inside_line()); !written) return written;
    }
    while (*got > 0) {
      left -= std::min<std::uint64_t>(left, *got);
      const std::string_view piece(buffer.data(), *got);
      auto written = entry.masked ? write(common::lossy_utf8(masker.push(piece))) : write(piece);
      if (!written) return written;
      got = read_some(source->fd.get(), buffer, left);
      if (!got) {
        // What was read stays; the rest of the file is named as lost.
        note(fmt::format("cut={}: {} bytes not read, {}", entry.name, left, unreadable(got.error())),
             fmt::format("{} ({}) is archived in part: {} bytes {}", entry.name, entry.inside.native(), left,
                         unreadable(got.error())));
        break;
      }
    }
    if (entry.masked) {
      if (auto written = write(common::lossy_utf8(masker.finish())); !written) return written;
      if (masker.failed_lines() > 0 && warn_) warn_(masking_failed_line(masker.failed_lines(), entry.name));
    }
    return {};
  }

  Result<void> finish() {
    const std::string system = system_text() + notes_;
    if (!start_entry(zip_, kSystemEntryName, system.size())) {
      return fail(zip_error(listed_error({"DIAGNOSTICS_ZIP", "Не удалось записать системную информацию"}), zip_));
    }
    if (!write_content(zip_, system)) {
      return fail(error::io_error("записать системную информацию", zip_io_error(zip_)));
    }
    if (archive_write_close(zip_) != ARCHIVE_OK) return fail(archive_finish_error(finish_error_text(zip_)));
    return {};
  }

 private:
  Result<void> write(std::string_view bytes) {
    if (!write_content(zip_, bytes)) return fail(error::io_error("записать диагностический архив", zip_io_error(zip_)));
    return {};
  }

  void leave_out(const ArchiveEntry& entry, std::string_view why) {
    note(fmt::format("skipped={}: {}", entry.name, why),
         fmt::format("{} ({}) is left out of the diagnostics archive: {}", entry.name,
                     (entry.root / entry.inside).native(), why));
  }

  void note(std::string_view system_line, std::string_view log_line) {
    notes_ += common::lossy_utf8(system_line);
    notes_ += '\n';
    if (warn_) warn_("Diagnostics: " + common::lossy_utf8(log_line));
  }

  archive* zip_;
  const std::function<void(std::string_view)>& warn_;
  std::string notes_;
};

Result<void> write_entries(int fd, const std::vector<ArchiveEntry>& entries,
                           const std::function<void(std::string_view)>& warn) {
  std::unique_ptr<archive, WriteDeleter> zip(archive_write_new());
  if (!zip || archive_write_set_format_zip(zip.get()) != ARCHIVE_OK ||
      archive_write_zip_set_compression_deflate(zip.get()) != ARCHIVE_OK ||
      archive_write_set_format_option(zip.get(), "zip", "compression-level", std::to_string(kDeflateLevel).c_str()) !=
          ARCHIVE_OK ||
      // One piece of output per write: no padding after the central directory.
      archive_write_set_bytes_in_last_block(zip.get(), 1) != ARCHIVE_OK ||
      archive_write_open_fd(zip.get(), fd) != ARCHIVE_OK) {
    return fail(error::io_error("создать диагностический архив", zip_io_error(zip.get())));
  }
  ArchiveWriter writer(zip.get(), warn);
  for (const auto& entry : entries) {
    if (auto packed = writer.pack(entry); !packed) return packed;
  }
  return writer.finish();
}

// "<stem>.zip" for the first try, "<stem>-<n>.zip" after.
fs::path numbered(const fs::path& archive_path, int n) {
  if (n == 1) return archive_path;
  return archive_path.parent_path() /
         fmt::format("{}-{}{}", archive_path.stem().native(), n, archive_path.extension().native());
}

// Gives the finished file `part` a name no other archive has: a rename that replaces nothing (a
// hard link where the file system has no such rename).
std::expected<fs::path, std::error_code> publish(const fs::path& part, const fs::path& archive_path) {
  std::error_code ec;
  for (int n = 1; n <= kNamesTried; ++n) {
    const auto target = numbered(archive_path, n);
    errno = 0;
    if (::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    ec = last_error();
    if (ec == std::errc::file_exists) continue;
    if (ec != std::errc::invalid_argument && ec != std::errc::function_not_supported) return std::unexpected(ec);
    errno = 0;
    if (::link(part.c_str(), target.c_str()) == 0) {
      ::unlink(part.c_str());
      return target;
    }
    ec = last_error();
    if (ec != std::errc::file_exists) return std::unexpected(ec);
  }
  return std::unexpected(ec);
}

void sync_folder(const fs::path& folder) {
  if (auto fd = common::open_folder(folder)) (void)::fsync(fd->get());
}

}  // namespace

std::string archive_file_name(std::chrono::system_clock::time_point now) {
  return fmt::format("{}{}.zip", kArchivePrefix,
                     date::format("%Y%m%dT%H%M%SZ", std::chrono::floor<std::chrono::seconds>(now)));
}

std::string system_text() {
  return fmt::format("os={}\narch={}\nlauncher={}\n", platform::kDiagnosticsOs, platform::kDiagnosticsArch,
                     deployment::product_version);
}

LauncherError archive_finish_error(std::string_view zip_error_text) {
  return listed_error({"DIAGNOSTICS_ZIP", "Не удалось завершить диагностический архив"})
      .with_detail_str(zip_error_text);
}

Result<fs::path> write_archive(const fs::path& archive_path, const std::vector<ArchiveEntry>& entries,
                               const std::function<void(std::string_view)>& warn) {
  // The player's alone (0600): it holds their logs and settings. Locked while it is written, so a
  // launcher starting meanwhile knows it for one still being written.
  const auto part = common::unique_part_path(archive_path);
  common::UniqueFd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const auto ec = last_error();
    if (fd.valid()) ::unlink(part.c_str());
    return fail(error::io_error("создать диагностический архив", ec));
  }
  // A broken archive is no use to support and takes room on a disk that may be full.
  const auto fail_removing = [&part](LauncherError e) {
    ::unlink(part.c_str());
    return fail(std::move(e));
  };
  if (auto written = write_entries(fd.get(), entries, warn); !written) return fail_removing(std::move(written.error()));
  errno = 0;
  if (::fsync(fd.get()) != 0) return fail_removing(error::io_error("записать диагностический архив", last_error()));
  auto published = publish(part, archive_path);
  if (!published) return fail_removing(error::io_error("сохранить диагностический архив", published.error()));
  sync_folder(archive_path.parent_path());
  return std::move(*published);
}

std::size_t remove_unfinished_archives(const fs::path& folder) noexcept {
  std::size_t removed = 0;
  try {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().native();
      if (!name.starts_with(kArchivePrefix) || !name.ends_with(kPartSuffix)) continue;
      common::UniqueFd fd(::open(it->path().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
      struct stat info {};
      if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
      // Held by an export that still runs (another launcher on this data folder).
      if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
      if (::unlink(it->path().c_str()) == 0) ++removed;
    }
  } catch (...) {
    // Out of memory for a name: what is left goes at the next start.
  }
  return removed;
}

}  // namespace kyv::diagnostics
