/*
 * File helpers built on POSIX calls: opening regular files and folders (refusing a link where
 * asked), reading with a byte cap, copying a file into a sealed in-memory file, and replacing,
 * copying or moving files. A replacement is written to a ".part" file beside the target, synced,
 * renamed over the target, and then the folder is synced, so after a crash the target holds either
 * the old or the new content. replace_file_durably makes its calls through a FileSystemCalls
 * object, either the system one or one given in its options, so each call can be substituted.
 * Failures come back as std::error_code, taken from errno or from the FileError category defined
 * here.
 */
#include "common/files.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <utility>

#include <fmt/format.h>

#include "common/utf8.hpp"

namespace kyv::common {
namespace {

// errno is set to 0 before each call, so a call that fails without setting it is reported as EIO
// rather than as success.
std::error_code last_error() { return {errno != 0 ? errno : EIO, std::system_category()}; }

// Forwards each operation unchanged to the system call of the same name; system_file_calls hands
// out one shared instance.
class SystemCalls final : public FileSystemCalls {
 public:
  int open(const char* path, int flags, mode_t mode) override { return ::open(path, flags, mode); }
  ssize_t write(int fd, const void* bytes, std::size_t size) override { return ::write(fd, bytes, size); }
  int fsync(int fd) override { return ::fsync(fd); }
  int close(int fd) override { return ::close(fd); }
  int rename(const char* from, const char* to) override { return ::rename(from, to); }
  int unlink(const char* path) override { return ::unlink(path); }
};

// too_large also compares equal to std::errc::file_too_large, so callers may test for either;
// every other FileError compares only by the default rule.
class FileErrorCategory final : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "kyv-file"; }
  [[nodiscard]] std::string message(int value) const override {
    switch (static_cast<FileError>(value)) {
      case FileError::not_regular_file:
        return "Not a regular file";
      case FileError::too_large:
        return "File too large";
    }
    return "File error";
  }
  [[nodiscard]] bool equivalent(int value, const std::error_condition& condition) const noexcept override {
    if (static_cast<FileError>(value) == FileError::too_large) return condition == std::errc::file_too_large;
    return error_category::equivalent(value, condition);
  }
};

// Short writes are resumed and EINTR is retried. A write of 0 bytes counts as a failure (EIO when
// errno stays 0), so the loop cannot spin without progress.
std::error_code write_all_with(FileSystemCalls& calls, int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    errno = 0;
    const ssize_t n = calls.write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return last_error();
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The folder's own entry flushed, so a rename inside it survives a power cut.
std::error_code sync_folder(FileSystemCalls& calls, const std::filesystem::path& folder) {
  // An empty parent path, which a bare file name has, means the current folder.
  const auto& name = folder.empty() ? std::filesystem::path(".") : folder;
  errno = 0;
  const int fd = calls.open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return last_error();
  errno = 0;
  std::error_code ec;
  if (calls.fsync(fd) != 0) ec = last_error();
  // A close failure is not reported; the answer is the fsync result.
  calls.close(fd);
  return ec;
}

}  // namespace

// One category object for the whole process, since error codes compare their categories by
// address.
const std::error_category& file_error_category() noexcept {
  static const FileErrorCategory category;
  return category;
}

std::error_code make_error_code(FileError e) noexcept { return {static_cast<int>(e), file_error_category()}; }

std::expected<UniqueFd, std::error_code> open_regular_file(const std::filesystem::path& path,
                                                           const ReadOptions& options) {
  // O_NONBLOCK keeps open from waiting on a FIFO or device before fstat rejects it. Without
  // follow_links, a link in the last place fails with ELOOP.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (options.follow_links ? 0 : O_NOFOLLOW);
  errno = 0;
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd.valid()) return std::unexpected(last_error());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_error());
  // A folder is answered as is_a_directory, not as not_regular_file.
  if (S_ISDIR(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(info.st_mode)) return std::unexpected(make_error_code(FileError::not_regular_file));
  // Reads of a regular file never block; blocking mode again keeps later reads plain.
  const int status = ::fcntl(fd.get(), F_GETFL);
  // If F_GETFL fails, the descriptor stays non-blocking and the open still succeeds.
  if (status >= 0) ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

namespace {

// The regular file opened for reading, with its size, when that is within the reader's cap.
std::expected<std::pair<UniqueFd, std::size_t>, std::error_code> open_within_cap(const std::filesystem::path& path,
                                                                                 const ReadOptions& options) {
  auto fd = open_regular_file(path, options);
  if (!fd) return std::unexpected(fd.error());
  struct stat info {};
  if (::fstat(fd->get(), &info) != 0) return std::unexpected(last_error());
  // The size is compared as uintmax_t, so it is never narrowed to size_t before the cap is
  // checked.
  if (static_cast<std::uintmax_t>(info.st_size) > options.max_bytes) {
    return std::unexpected(make_error_code(FileError::too_large));
  }
  return std::pair{std::move(*fd), static_cast<std::size_t>(info.st_size)};
}

}  // namespace

std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                              const ReadOptions& options) {
  const auto opened = open_within_cap(path, options);
  if (!opened) return std::unexpected(opened.error());
  // The size seen only reserves memory; the loop reads until end of file, whatever the file's
  // length by then.
  const auto& [fd, size] = *opened;
  std::string bytes;
  bytes.reserve(size);
  char buffer[64 * 1024];
  for (;;) {
    errno = 0;
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_error());
    if (n == 0) break;
    // The file may grow while it is read: the cap holds for what is read, not only the size seen.
    if (bytes.size() + static_cast<std::size_t>(n) > options.max_bytes) {
      return std::unexpected(make_error_code(FileError::too_large));
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// A SealedCopy with no data, such as a moved-from or empty one, owns no mapping.
SealedCopy::~SealedCopy() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

SealedCopy::SealedCopy(SealedCopy&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

// The mapping held before is released first; the other object is left empty, so its destructor
// unmaps nothing.
SealedCopy& SealedCopy::operator=(SealedCopy&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) ::munmap(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

std::expected<SealedCopy, std::error_code> sealed_copy(const std::filesystem::path& path, const ReadOptions& options) {
  const auto opened = open_within_cap(path, options);
  if (!opened) return std::unexpected(opened.error());
  const auto& [fd, size] = *opened;
  // A memory file that allows sealing: once sealed, nobody holding it can change the mapped bytes,
  // whatever happens to the source file afterwards.
  const UniqueFd copy(::memfd_create("kyv-sealed-copy", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!copy.valid()) return std::unexpected(last_error());
  off_t copied = 0;
  // sendfile advances `copied` itself. For example, a 100000-byte file is copied in one or more
  // steps until `copied` reaches 100000, or fewer bytes if the file shrank.
  while (static_cast<std::size_t>(copied) < size) {
    errno = 0;
    const ssize_t n = ::sendfile(copy.get(), fd.get(), &copied, size - static_cast<std::size_t>(copied));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_error());
    if (n == 0) break;  // cut meanwhile
  }
  // Nothing to map (and mmap refuses a length of 0).
  if (copied == 0) return SealedCopy();
  // The seals forbid any write, shrink or growth, and F_SEAL_SEAL forbids removing them.
  if (::fcntl(copy.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    return std::unexpected(last_error());
  }
  errno = 0;
  // Populated at once: one call instead of a fault per page on the first reading.
  void* data = ::mmap(nullptr, static_cast<std::size_t>(copied), PROT_READ, MAP_SHARED | MAP_POPULATE, copy.get(), 0);
  if (data == MAP_FAILED) return std::unexpected(last_error());
  // The mapping outlives the memory file's descriptor, which closes on return.
  return SealedCopy(data, static_cast<std::size_t>(copied));
}

std::expected<std::string, std::error_code> read_text_file(const std::filesystem::path& path,
                                                           const ReadOptions& options) {
  auto text = read_regular_file(path, options);
  // Only invalid UTF-8 is refused, as illegal_byte_sequence; NUL bytes pass, and a read error is
  // answered unchanged.
  if (text && !is_utf8_allowing_nul(*text)) {
    return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
  }
  return text;
}

std::error_code write_all(int fd, std::string_view bytes) noexcept {
  return write_all_with(system_file_calls(), fd, bytes);
}

FileSystemCalls& system_file_calls() noexcept {
  static SystemCalls calls;
  return calls;
}

std::error_code replace_file_durably(const std::filesystem::path& target, std::string_view bytes,
                                     const ReplaceOptions& options) {
  // The bytes are captured as a view; this is enough because the writer runs before this call
  // returns.
  return replace_file_durably(
      target, [bytes](const ContentSink& sink) { return sink(bytes); }, options);
}

std::error_code replace_file_durably(const std::filesystem::path& target, const ContentWriter& write,
                                     const ReplaceOptions& options) {
  FileSystemCalls& calls = options.calls != nullptr ? *options.calls : system_file_calls();
  // When the caller asked, the stage of failure is recorded. "write" means the target was not
  // touched; "apply" means the rename failed, or it succeeded but the folder sync did not.
  const auto failed = [&options](ReplaceStage stage, std::error_code ec) {
    if (options.failed_stage != nullptr) *options.failed_stage = stage;
    return ec;
  };
  // A random name opened with O_EXCL and O_NOFOLLOW: two writers of one target use different part
  // files, and an existing file or link at that name makes the open fail instead of being reused.
  const auto part = unique_part_path(target);
  errno = 0;
  const int fd = calls.open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, options.mode);
  if (fd < 0) return failed(ReplaceStage::write, last_error());

  // The writer gets a sink that writes through the same calls; the first error it returns stops
  // the replacement.
  std::error_code ec = write([&calls, fd](std::string_view piece) { return write_all_with(calls, fd, piece); });
  errno = 0;
  if (!ec && calls.fsync(fd) != 0) ec = last_error();
  errno = 0;
  // close reports a delayed write error on some file systems (NFS): it counts.
  if (calls.close(fd) != 0 && !ec) ec = last_error();
  if (ec) {
    // On any write, fsync or close error the part file is removed, and the target keeps its old
    // content.
    calls.unlink(part.c_str());
    return failed(ReplaceStage::write, ec);
  }
  errno = 0;
  if (calls.rename(part.c_str(), target.c_str()) != 0) {
    ec = last_error();
    calls.unlink(part.c_str());
    return failed(ReplaceStage::apply, ec);
  }
  // The target already holds the new bytes here, yet a failed folder sync is still answered as an
  // apply failure.
  if (auto synced = sync_folder(calls, target.parent_path())) return failed(ReplaceStage::apply, synced);
  return {};
}

// Copies permission bits and content into "<name>.part", syncs it, renames it over `to` and syncs
// the folder.
std::error_code copy_file_durably(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto source = open_regular_file(from);
  if (!source) return source.error();
  struct stat info {};
  if (::fstat(source->get(), &info) != 0) return last_error();
  const auto part = part_path(to);
  errno = 0;
  UniqueFd target(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, info.st_mode & 07777));
  if (!target.valid()) return last_error();
  // Every failure after the part file is open removes it; the UniqueFd closes the descriptor on
  // return.
  const auto fail = [&part](std::error_code ec) {
    ::unlink(part.c_str());
    return ec;
  };
  // O_TRUNC keeps the mode of a part file left behind by an earlier copy.
  if (::fchmod(target.get(), info.st_mode & 07777) != 0) return fail(last_error());
  char buffer[64 * 1024];
  for (;;) {
    errno = 0;
    const ssize_t n = ::read(source->get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_error());
    if (n == 0) break;
    if (auto ec = write_all(target.get(), {buffer, static_cast<std::size_t>(n)})) return fail(ec);
  }
  errno = 0;
  if (::fsync(target.get()) != 0) return fail(last_error());
  // close reports a delayed write error on some file systems (NFS): it counts.
  errno = 0;
  // The descriptor is released first, so UniqueFd does not close it a second time.
  if (::close(target.release()) != 0) return fail(last_error());
  errno = 0;
  if (::rename(part.c_str(), to.c_str()) != 0) return fail(last_error());
  return sync_folder(system_file_calls(), to.parent_path());
}

// A plain rename is tried first. Only a cross-device error falls back to a durable copy followed
// by removing the source; any other result of the rename, success or error, is answered as it is.
std::error_code move_file(const std::filesystem::path& from, const std::filesystem::path& to, const MoveCalls& calls) {
  const auto rename = [&calls](const std::filesystem::path& a, const std::filesystem::path& b) {
    if (calls.rename) return calls.rename(a, b);
    errno = 0;
    return ::rename(a.c_str(), b.c_str()) == 0 ? std::error_code() : last_error();
  };
  const auto remove = [&calls](const std::filesystem::path& path) {
    if (calls.remove) return calls.remove(path);
    errno = 0;
    return ::unlink(path.c_str()) == 0 ? std::error_code() : last_error();
  };
  const auto renamed = rename(from, to);
  if (renamed != std::errc::cross_device_link) return renamed;
  if (const auto copied = copy_file_durably(from, to)) return copied;
  const auto removed = remove(from);
  // If the source cannot be removed, the new copy is unlinked so the file does not end up in both
  // places; the removal error is answered.
  if (removed) ::unlink(to.c_str());
  return removed;
}

// Compares two regular files byte by byte without following links. Any open or read failure, or
// differing sizes, gives false.
bool same_content(const std::filesystem::path& a, const std::filesystem::path& b) {
  const auto first = open_regular_file(a, {.follow_links = false});
  const auto second = open_regular_file(b, {.follow_links = false});
  if (!first || !second) return false;
  struct stat x {};
  struct stat y {};
  if (::fstat(first->get(), &x) != 0 || ::fstat(second->get(), &y) != 0 || x.st_size != y.st_size) return false;
  // One file under two names is not two copies.
  if (x.st_dev == y.st_dev && x.st_ino == y.st_ino) return false;
  // Fills the buffer fully unless end of file comes first, so both files are compared in chunks of
  // the same length even when read returns short counts.
  const auto read_up_to = [](int fd, char* into, std::size_t wanted) -> ssize_t {
    std::size_t got = 0;
    while (got < wanted) {
      const ssize_t n = ::read(fd, into + got, wanted - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
  };
  std::string left(64 * 1024, '\0');
  std::string right(left.size(), '\0');
  for (;;) {
    const ssize_t n = read_up_to(first->get(), left.data(), left.size());
    const ssize_t m = read_up_to(second->get(), right.data(), right.size());
    // Differing counts mean one file ended before the other, having changed after its size was
    // checked.
    if (n < 0 || n != m) return false;
    if (n == 0) return true;
    if (std::string_view(left.data(), static_cast<std::size_t>(n)) !=
        std::string_view(right.data(), static_cast<std::size_t>(n))) {
      return false;
    }
  }
}

std::expected<UniqueFd, std::error_code> open_folder(const std::filesystem::path& path) {
  errno = 0;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(last_error());
  return fd;
}

// With `create`, mkdirat makes the folder (0777, less the umask) and an existing entry is
// accepted; without it, the folder is only opened.
std::expected<UniqueFd, std::error_code> open_inner_folder(int parent, const std::string& name, bool create) {
  errno = 0;
  if (create && ::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(last_error());
  errno = 0;
  UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.valid()) return fd;
  auto ec = last_error();
  // O_DIRECTORY answers a link as "not a directory" before O_NOFOLLOW can say it is a link.
  struct stat info {};
  if (ec == std::errc::not_a_directory && ::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(info.st_mode)) {
    // A link in the folder's place is answered as too_many_symbolic_link_levels, which callers can
    // tell apart from a missing or plain file.
    ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
  }
  return std::unexpected(ec);
}

// If the path ends up as something other than a folder without any error being reported, the
// answer is not_a_directory.
std::error_code ensure_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    return ec ? ec : std::make_error_code(std::errc::not_a_directory);
  }
  return {};
}

// Only the last folder is made with 0700 (less the umask); its parents get the default mode, and a
// folder that already exists keeps the mode it has.
std::error_code ensure_private_folder(const std::filesystem::path& folder) {
  if (folder.has_parent_path()) {
    if (auto ec = ensure_folder(folder.parent_path())) return ec;
  }
  errno = 0;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    return ec ? ec : std::make_error_code(std::errc::not_a_directory);
  }
  return {};
}

// Clears group and other bits, only on a regular file or folder that the effective user owns; for
// example, 0644 becomes 0600. Every failure is ignored.
void restrict_to_owner(const std::filesystem::path& path) noexcept {
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0 || !(S_ISREG(named.st_mode) || S_ISDIR(named.st_mode))) return;
  // Opened (never through a link, never waiting) to change the very file that was looked at.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat opened {};
  if (!fd.valid() || ::fstat(fd.get(), &opened) != 0) return;
  if (!(S_ISREG(opened.st_mode) || S_ISDIR(opened.st_mode)) || opened.st_uid != ::geteuid()) return;
  const mode_t mode = opened.st_mode & 07777;
  if ((mode & 077) != 0) (void)::fchmod(fd.get(), mode & ~mode_t{077});
}

std::filesystem::path unique_part_path(const std::filesystem::path& target) {
  // One generator per thread, seeded once. For example, "a.json" gives
  // "a.json.00ab12cd34ef5678.part", always with 16 zero-padded hexadecimal digits.
  thread_local std::mt19937_64 random{std::random_device{}()};
  auto name = fmt::format("{}.{:016x}.part", target.filename().string(), random());
  return target.parent_path() / name;
}

// Removes, beside `target`, only regular files named exactly as unique_part_path makes them, and
// answers their names. The scan stops at the first folder read error.
std::vector<std::string> remove_stale_part_files(const std::filesystem::path& target) {
  const std::string prefix = target.filename().string() + ".";
  constexpr std::string_view kSuffix = ".part";
  // The random part unique_part_path puts between them: 16 lower-case hexadecimal digits.
  const auto made_here = [&](std::string_view name) {
    if (!name.starts_with(prefix) || !name.ends_with(kSuffix)) return false;
    name.remove_prefix(prefix.size());
    name.remove_suffix(kSuffix.size());
    return name.size() == 16 && name.find_first_not_of("0123456789abcdef") == std::string_view::npos;
  };
  std::vector<std::string> removed;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    // is_regular_file follows a link, so the is_symlink test is what skips a link to a regular
    // file.
    if (!made_here(name) || !it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    if (::unlink(it->path().c_str()) == 0) removed.push_back(name);
  }
  return removed;
}

// Empty, "." and ".." names and names that are not UTF-8 give the fallback.
std::string file_name_or(const std::filesystem::path& path, std::string_view fallback) {
  std::string name = path.filename().native();
  if (name.empty() || name == "." || name == ".." || !is_utf8(name)) {
    return std::string(fallback);
  }
  return name;
}

// A fixed name: "a/b.jar" gives "a/b.jar.part", and a path with no usable file name gives
// "download.part" in its parent.
std::filesystem::path part_path(const std::filesystem::path& target) {
  return target.parent_path() / (file_name_or(target, "download") + ".part");
}

}  // namespace kyv::common
