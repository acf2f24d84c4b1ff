#pragma once
// The one room for file I/O: reading a whole file without hanging on a FIFO, replacing a record
// durably, making folders, and the names of files written through a rename.
//
//   if (auto ec = replace_file_durably(data / "settings.json", text)) return io_error(step, ec);
//   auto text = read_text_file(game / "config" / "fml.toml");   // FIFO: not_regular_file at once
//
// Every function answers a std::error_code that keeps the system's own cause (a full disk reads
// "No space left on device"), or one of FileError below.
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/unique_fd.hpp"

namespace kyv::common {

// Causes of our own, beside errno values.
enum class FileError {
  not_regular_file = 1,  // a FIFO, device, socket or folder where a file was expected
  too_large,             // more bytes than the reader allows
};
[[nodiscard]] const std::error_category& file_error_category() noexcept;
[[nodiscard]] std::error_code make_error_code(FileError e) noexcept;

struct ReadOptions {
  std::size_t max_bytes = std::numeric_limits<std::size_t>::max();
  bool follow_links = true;  // false: a link in the last component answers ELOOP
};

// Opens a regular file for reading. The open never blocks (O_NONBLOCK), so a FIFO put where a
// file belongs answers not_regular_file at once instead of holding the caller for ever.
[[nodiscard]] std::expected<UniqueFd, std::error_code> open_regular_file(const std::filesystem::path& path,
                                                                         const ReadOptions& options = {});

// The whole regular file as bytes; past `max_bytes` the answer is FileError::too_large.
[[nodiscard]] std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                                            const ReadOptions& options = {});

// As read_regular_file, and bytes that are not UTF-8 are an error (illegal_byte_sequence). NUL is
// valid UTF-8 and left to the JSON reader.
[[nodiscard]] std::expected<std::string, std::error_code> read_text_file(const std::filesystem::path& path,
                                                                         const ReadOptions& options = {});

// A regular file's bytes as a private copy nobody can change or cut: copied inside the kernel
// into anonymous memory that is then sealed and mapped read-only. A writer that cuts the file in
// place later (`: > file`, cp of a smaller file over it) changes nothing here, where a mapping of
// the file itself would fault its reader with SIGBUS at the next touch past the new end. The copy
// costs no page fault per page, as reading into fresh memory does.
class SealedCopy {
 public:
  SealedCopy() = default;
  ~SealedCopy();
  SealedCopy(const SealedCopy&) = delete;
  SealedCopy& operator=(const SealedCopy&) = delete;
  SealedCopy(SealedCopy&& other) noexcept;
  SealedCopy& operator=(SealedCopy&& other) noexcept;

  [[nodiscard]] std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

 private:
  friend std::expected<SealedCopy, std::error_code> sealed_copy(const std::filesystem::path& path,
                                                                const ReadOptions& options);
  SealedCopy(void* data, std::size_t size) : data_(data), size_(size) {}
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// The whole regular file as a sealed copy, with the answers of read_regular_file for everything
// else. A file cut while it is copied gives the shorter copy.
[[nodiscard]] std::expected<SealedCopy, std::error_code> sealed_copy(const std::filesystem::path& path,
                                                                     const ReadOptions& options = {});

// Writes all of `bytes` to `fd`, through short writes and EINTR.
[[nodiscard]] std::error_code write_all(int fd, std::string_view bytes) noexcept;

// The system calls of a durable replace, behind an interface so a test can record their order or
// fail one of them.
class FileSystemCalls {
 public:
  virtual ~FileSystemCalls() = default;
  virtual int open(const char* path, int flags, mode_t mode) = 0;
  virtual ssize_t write(int fd, const void* bytes, std::size_t size) = 0;
  virtual int fsync(int fd) = 0;
  virtual int close(int fd) = 0;
  virtual int rename(const char* from, const char* to) = 0;
  virtual int unlink(const char* path) = 0;
};
[[nodiscard]] FileSystemCalls& system_file_calls() noexcept;

// Where a durable replace failed: writing the new content beside the target, or putting it in
// the target's place (the rename and the flush of the folder after it).
enum class ReplaceStage { write, apply };

struct ReplaceOptions {
  // The new file's permission bits (before the process's mask), whatever the replaced one had.
  mode_t mode = 0644;
  FileSystemCalls* calls = nullptr;      // null: the real system calls
  ReplaceStage* failed_stage = nullptr;  // set on failure when not null
};

// Replaces `target` with `bytes` so that after a crash or a power cut a reader finds the old
// content or the new, never an empty or partly written file: a fresh temporary file in the same
// folder (never through a link), written whole, flushed (fsync), renamed over the target (a link
// standing there is replaced, not followed), then the folder flushed so the rename itself lasts.
// On failure the target is as it was and the temporary file is gone.
[[nodiscard]] std::error_code replace_file_durably(const std::filesystem::path& target, std::string_view bytes,
                                                   const ReplaceOptions& options = {});

// The same for content written piece by piece, so a large record is never held whole: `write`
// hands each piece to the sink it is given, which answers the write's error, and answers the
// first error it met (a failure of its own counts as a failed write).
using ContentSink = std::function<std::error_code(std::string_view piece)>;
using ContentWriter = std::function<std::error_code(const ContentSink& sink)>;
[[nodiscard]] std::error_code replace_file_durably(const std::filesystem::path& target, const ContentWriter& write,
                                                   const ReplaceOptions& options = {});

// Copies the regular file `from` to `to` so that `to` is whole or absent whatever happens
// meanwhile: written as part_path(to) beside it, flushed, renamed to `to` (replacing what stands
// there), then the folder flushed. The copy keeps `from`'s permission bits. A copy cut off leaves
// at most part_path(to); a failure removes it. For a move across file systems, where no rename
// reaches: copy, then remove the original.
[[nodiscard]] std::error_code copy_file_durably(const std::filesystem::path& from, const std::filesystem::path& to);

// The two calls a move makes besides its copy, replaceable so a test can fail one or cut the move
// off between them. Empty: the system's own (rename(2), and unlink(2) of a file).
struct MoveCalls {
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
  std::function<std::error_code(const std::filesystem::path& path)> remove;
};

// Moves the file `from` to `to`, replacing what stands there as a rename does. Where no rename
// reaches (EXDEV: one of the folders is a link onto another drive) the file is copied whole beside
// `to` (copy_file_durably), and only then is `from` removed: a move cut off anywhere leaves the
// file whole at `from`, or whole at both ends (the same bytes), never only as a part. When the
// original cannot be removed, the copy goes again, so a failed move leaves the file where it was.
[[nodiscard]] std::error_code move_file(const std::filesystem::path& from, const std::filesystem::path& to,
                                        const MoveCalls& calls = {});

// Both are regular files (links not followed) of the same bytes: what a move across drives cut
// off after its copy leaves at its two ends.
[[nodiscard]] bool same_content(const std::filesystem::path& a, const std::filesystem::path& b);

// The folder at `path` (links followed), opened for the *at calls; a file answers not_a_directory.
[[nodiscard]] std::expected<UniqueFd, std::error_code> open_folder(const std::filesystem::path& path);

// The folder `name` directly inside the open folder `parent`, made first when nothing stands there
// (unless `create` is false), and opened without following a link in its place
// (too_many_symbolic_link_levels, whatever the link leads to; a file answers not_a_directory).
// What is opened lies inside `parent` whatever is swapped in meanwhile, and so does anything made
// relative to it.
[[nodiscard]] std::expected<UniqueFd, std::error_code> open_inner_folder(int parent, const std::string& name,
                                                                         bool create = true);

// Creates `folder` and its parents; a file standing in its place answers not_a_directory.
[[nodiscard]] std::error_code ensure_folder(const std::filesystem::path& folder);

// The same for a folder of the user's own files: `folder` itself is created for its owner alone
// (0700); its missing parents as ensure_folder makes them. An existing folder is left as it is.
[[nodiscard]] std::error_code ensure_private_folder(const std::filesystem::path& folder);

// Takes the group's and others' permissions away from `path`, a regular file or a folder this
// process's user owns: for what an earlier release wrote readable by everyone. A link in the last
// component is not followed, and anything else (absent, a link, a FIFO or device, another user's)
// is left alone. Never fails towards the caller.
void restrict_to_owner(const std::filesystem::path& path) noexcept;

// A fresh name beside `target` for writing it through a rename: the target's file name, a random
// part and ".part" (two writers never share one).
[[nodiscard]] std::filesystem::path unique_part_path(const std::filesystem::path& target);

// Removes what writes of `target` through unique_part_path that were cut off (a crash, kill -9)
// left beside it: regular files of exactly that name form (links are not followed, nothing else
// is touched). The caller makes sure no writer of `target` is under way. Answers the names removed.
std::vector<std::string> remove_stale_part_files(const std::filesystem::path& target);

// The path's file name when it is a real name in UTF-8, else `fallback`.
[[nodiscard]] std::string file_name_or(const std::filesystem::path& path, std::string_view fallback);

// The target's file name plus ".part", beside it ("download.part" for a name that is not UTF-8):
// the one stable name a resumable download continues from.
[[nodiscard]] std::filesystem::path part_path(const std::filesystem::path& target);

}  // namespace kyv::common

template <>
struct std::is_error_code_enum<kyv::common::FileError> : std::true_type {};
