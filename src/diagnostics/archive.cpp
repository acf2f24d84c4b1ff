#include "diagnostics/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

constexpr std::string_view kReadStep = "прочитать файл диагностики";

// Opens a source without blocking (a FIFO in place of a log would otherwise wait for a writer for
// ever) and only when it is a regular file; none when it is something else.
Result<std::optional<common::UniqueFd>> open_source(const fs::path& path) {
  auto fd = common::open_regular_file(path);
  if (fd) return std::optional<common::UniqueFd>(std::move(*fd));
  if (fd.error() == common::FileError::not_regular_file || fd.error() == std::errc::is_a_directory) {
    return std::optional<common::UniqueFd>{};
  }
  return fail(error::io_error(kReadStep, fd.error()));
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

Result<void> write_entries(const common::UniqueFd& fd, const std::vector<ArchiveEntry>& entries,
                           const std::function<void(std::string_view)>& warn) {
  std::unique_ptr<archive, WriteDeleter> zip(archive_write_new());
  if (!zip || archive_write_set_format_zip(zip.get()) != ARCHIVE_OK ||
      archive_write_zip_set_compression_deflate(zip.get()) != ARCHIVE_OK ||
      archive_write_set_format_option(zip.get(), "zip", "compression-level", std::to_string(kDeflateLevel).c_str()) !=
          ARCHIVE_OK ||
      // One piece of output per write: no padding after the central directory.
      archive_write_set_bytes_in_last_block(zip.get(), 1) != ARCHIVE_OK ||
      archive_write_open_fd(zip.get(), fd.get()) != ARCHIVE_OK) {
    return fail(error::io_error("создать диагностический архив", zip_io_error(zip.get())));
  }

  for (const auto& entry : entries) {
    std::error_code ec;
    if (!fs::is_regular_file(entry.source, ec)) continue;
    auto source = open_source(entry.source);
    if (!source) return fail(std::move(source.error()));
    if (!*source) continue;
    if (!start_entry(zip.get(), entry.name, std::nullopt)) {
      return fail(zip_error(listed_error({"DIAGNOSTICS_ZIP", "Не удалось добавить файл в диагностику"}), zip.get()));
    }
    // Streamed, so a log of any size takes the same memory; masked a block of lines at a time.
    security::StreamRedactor masker;
    const auto write = [&](std::string_view bytes) -> Result<void> {
      if (!write_content(zip.get(), bytes)) {
        return fail(error::io_error("записать диагностический архив", zip_io_error(zip.get())));
      }
      return {};
    };
    std::vector<char> buffer(64 * 1024);
    for (;;) {
      const ssize_t n = ::read((*source)->get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(error::io_error(kReadStep, last_error()));
      if (n == 0) break;
      const std::string_view piece(buffer.data(), static_cast<std::size_t>(n));
      auto written = entry.masked ? write(common::lossy_utf8(masker.push(piece))) : write(piece);
      if (!written) return written;
    }
    if (entry.masked) {
      if (auto written = write(common::lossy_utf8(masker.finish())); !written) return written;
      if (masker.failed_lines() > 0 && warn) warn(masking_failed_line(masker.failed_lines(), entry.name));
    }
  }

  const std::string system = system_text();
  if (!start_entry(zip.get(), kSystemEntryName, system.size())) {
    return fail(zip_error(listed_error({"DIAGNOSTICS_ZIP", "Не удалось записать системную информацию"}), zip.get()));
  }
  if (!write_content(zip.get(), system)) {
    return fail(error::io_error("записать системную информацию", zip_io_error(zip.get())));
  }
  if (archive_write_close(zip.get()) != ARCHIVE_OK) return fail(archive_finish_error(finish_error_text(zip.get())));
  return {};
}

}  // namespace

std::string archive_file_name(std::chrono::system_clock::time_point now) {
  return fmt::format("kyv-talma-diagnostics-{}.zip",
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

Result<void> write_archive(const fs::path& archive_path, const std::vector<ArchiveEntry>& entries,
                           const std::function<void(std::string_view)>& warn) {
  // The player's alone (0600): it holds their logs and settings. An archive of the same second is
  // emptied and keeps its own mode, so the mode is set on it too.
  common::UniqueFd fd(::open(archive_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.valid() || ::fchmod(fd.get(), 0600) != 0) {
    return fail(error::io_error("создать диагностический архив", last_error()));
  }
  auto written = write_entries(fd, entries, warn);
  fd.reset();
  // A broken archive is no use to support and takes room on a disk that may be full.
  if (!written) ::unlink(archive_path.c_str());
  return written;
}

}  // namespace kyv::diagnostics
