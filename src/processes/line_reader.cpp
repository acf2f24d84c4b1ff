/*
 * Reads a child's pipe in 8 KiB chunks into a buffer and hands out lines from its front, cutting
 * overlong ones into pieces, until the pipe ends or fails.
 */
#include "processes/line_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace kyv::processes {

LineReader::LineReader(common::UniqueFd fd, std::size_t max_line_bytes)
    : fd_(std::move(fd)), max_line_(std::max<std::size_t>(1, max_line_bytes)) {}

Result<std::optional<std::string>> LineReader::next_line() {
  for (;;) {
    const auto feed = buffer_.find('\n');
    // A line feed beyond the limit is reached only after the piece below has cut the line: with a
    // limit of 4, "abcdef\n" gives "abcd", then "ef".
    if (feed != std::string::npos && feed <= max_line_) {
      std::string line = buffer_.substr(0, feed);
      buffer_.erase(0, feed + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (buffer_.size() >= max_line_) {
      std::string piece = buffer_.substr(0, max_line_);
      buffer_.erase(0, max_line_);
      return piece;
    }
    if (at_end_ || !fd_.valid()) {
      if (buffer_.empty()) return std::optional<std::string>{};
      // Without a line feed there is no line end to take a carriage return with: it stays.
      std::string last = std::move(buffer_);
      buffer_.clear();
      return last;
    }
    std::array<char, 8192> chunk;
    const ssize_t got = ::read(fd_.get(), chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      const std::error_code ec(errno, std::system_category());
      // After a read error, later calls still hand out what is left in the buffer, then none.
      at_end_ = true;
      fd_.reset();
      return fail(error::io_error("прочитать вывод процесса", ec));
    }
    if (got == 0) {
      at_end_ = true;
      fd_.reset();
      continue;
    }
    buffer_.append(chunk.data(), static_cast<std::size_t>(got));
  }
}

}  // namespace kyv::processes
