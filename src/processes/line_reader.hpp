#pragma once
// Line-by-line reading of a child's output pipe, for output that is copied as it arrives.
#include <cstddef>
#include <optional>
#include <string>

#include "common/unique_fd.hpp"
#include "error/launcher_error.hpp"

namespace kyv::processes {

class LineReader {
 public:
  // A line longer than `max_line_bytes` is handed out in pieces of that size.
  explicit LineReader(common::UniqueFd fd, std::size_t max_line_bytes = 64 * 1024);

  // The next line without its line feed (and a carriage return before it); none at the end of the
  // output. A last line without a line feed is still handed out. Blocks until a line is complete.
  [[nodiscard]] Result<std::optional<std::string>> next_line();

 private:
  common::UniqueFd fd_;
  std::size_t max_line_;
  std::string buffer_;
  bool at_end_ = false;
};

}  // namespace kyv::processes
