#pragma once
// A JVM argument file ("java @file"): the command line goes to the JVM through a file only the
// user can read, so the access token on it never shows in the process list (/proc/<pid>/cmdline
// is readable by every local user).
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/unique_fd.hpp"
#include "error/launcher_error.hpp"

namespace kyv::launcher {

inline constexpr std::string_view kArgumentFilePrefix = "game-arguments-";

// The file's text: each argument double-quoted on a line of its own, with backslash, quote and
// line-breaking characters escaped the way the JVM's argument-file reader undoes them.
[[nodiscard]] std::string argument_file_text(const std::vector<std::string>& arguments);

// The file, created new with mode 0600 in `folder`, removed when dropped. It is locked (flock)
// while it exists, so another launcher on the same data folder never takes it for one left behind.
class ArgumentFile {
 public:
  // IO_ERROR for `step` when the file cannot be created or written.
  [[nodiscard]] static Result<ArgumentFile> create(const std::filesystem::path& folder,
                                                   const std::vector<std::string>& arguments, std::string_view step);

  ArgumentFile(ArgumentFile&& other) noexcept : path_(std::move(other.path_)), lock_(std::move(other.lock_)) {
    other.path_.clear();
  }
  ArgumentFile& operator=(ArgumentFile&&) = delete;
  ArgumentFile(const ArgumentFile&) = delete;
  ArgumentFile& operator=(const ArgumentFile&) = delete;
  ~ArgumentFile();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // The JVM's argument: "@" and the path.
  [[nodiscard]] std::string argument() const { return "@" + path_.string(); }

 private:
  ArgumentFile(std::filesystem::path path, common::UniqueFd lock) : path_(std::move(path)), lock_(std::move(lock)) {}
  std::filesystem::path path_;
  common::UniqueFd lock_;
};

// Removes the argument files a launch could not remove (its launcher ended during the start: they
// hold the command line, the access token included): those no launcher holds, and that are not
// being made this very moment. Answers how many it removed.
std::size_t remove_stale_argument_files(const std::filesystem::path& folder);

}  // namespace kyv::launcher
