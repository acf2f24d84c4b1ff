#pragma once
// Masks credentials in text before it is logged or archived.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kyv::security {

// Every bearer credential becomes "Bearer <redacted>"; then the value after an access-token,
// refresh-token, password or authorization key (any letter case, inside longer words too)
// becomes "<redacted>". A value ends at a blank, a separator or its line's end whatever its
// bytes. Masking a masked text changes nothing; the time taken grows with the text's length
// alone. Never fails; safe from any thread.
[[nodiscard]] std::string redact(std::string_view text);

// `redact` over a text that arrives in pieces (a log file read block by block), holding about one
// block: whole lines are masked a block at a time, and a line that ends in a key whose value is
// on the next line waits for that line. A line longer than a block is masked in pieces cut at a
// blank where there is one, never between a key and its value: a key that would end a piece goes
// over to the next one. A value longer than a block is masked over the seam, to its line's end.
class StreamRedactor {
 public:
  explicit StreamRedactor(std::size_t block_bytes = 1024 * 1024);

  // The masked text of the lines completed so far; may be empty.
  [[nodiscard]] std::string push(std::string_view bytes);
  // The masked rest, once the text has ended.
  [[nodiscard]] std::string finish();
  // How many lines the library failed on: each went out as "<redacted>" (and the line after it, when
  // it may have been a key's value).
  [[nodiscard]] std::size_t failed_lines() const { return failed_lines_; }

 private:
  [[nodiscard]] std::size_t line_cut() const;
  [[nodiscard]] std::pair<std::size_t, bool> seam_cut(std::size_t cut) const;
  [[nodiscard]] std::optional<std::size_t> line_cut_before(std::size_t limit) const;
  bool mask_block(std::string& out);
  bool mask_value_line(std::string& out, bool at_end);
  bool drop_to_line_end(std::string_view& bytes);

  std::size_t block_;
  std::string pending_;
  bool dropping_ = false;     // in the rest of a line whose secret was masked over the seam
  std::string tail_;          // the last bytes dropped from it
  bool value_line_ = false;   // the next line is the value of a key that ended a dropped line
  std::size_t retry_at_ = 0;  // how much is to be held before a waiting block is tried again
  bool mid_line_ = false;     // `pending_` starts inside a line that a cut split
  std::size_t failed_lines_ = 0;
};

// For tests: while one lives, the masking on this thread finds the library failing (as on an
// exhausted JIT stack) on every line that holds `marker`.
class ScopedMatchFailure {
 public:
  explicit ScopedMatchFailure(std::string marker);
  ~ScopedMatchFailure();
  ScopedMatchFailure(const ScopedMatchFailure&) = delete;
  ScopedMatchFailure& operator=(const ScopedMatchFailure&) = delete;

 private:
  std::string marker_;
  const std::string* outer_;
};

}  // namespace kyv::security
