#pragma once
// Masks credentials in text before it is logged or archived.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kyv::security {

// Every bearer credential becomes "Bearer <redacted>"; then the value after an access-token,
// refresh-token, password or authorization key (any letter case, inside longer words too)
// becomes "<redacted>". A value ends at a blank, a separator or its line's end whatever its
// bytes. Masking a masked text changes nothing; the time taken grows with the text's length
// alone. Never fails: a line the masking library fails on is masked whole (with the next line
// when it may be that line's value), the others as ever. Safe from any thread.
[[nodiscard]] std::string redact(std::string_view text);

// `redact` over a text that arrives in pieces (a log file read block by block), holding about one
// block, and masking as the whole text is masked. Whole lines are masked a block at a time, with
// the lines before them that they depend on (a key whose value is on the next line, a start tag
// that the next line closes) as context. A line longer than a block is masked in pieces cut at a
// blank where there is one, never between a key and its value, each with the bytes before it as
// context; a value longer than a block is masked over the seam, to its line's end. The lines after
// such a line are masked as after each way it may have ended (with a key at its end, with none), a
// line masked differently so being masked whole.
class StreamRedactor {
 public:
  explicit StreamRedactor(std::size_t block_bytes = 1024 * 1024);

  // The masked text of the lines completed so far; may be empty.
  [[nodiscard]] std::string push(std::string_view bytes);
  // The masked rest, once the text has ended.
  [[nodiscard]] std::string finish();
  // Before the first push: the text starts inside a line whose start is not seen (a file read from
  // its middle). That line's bytes are masked whole, its key perhaps cut off, and the lines after
  // it as after a line the stream dropped. Answers the masked form of its start ("<redacted>").
  [[nodiscard]] std::string start_inside_line();
  // How many lines the library failed on: each went out as "<redacted>" (and the line after it, when
  // it may have been a key's value).
  [[nodiscard]] std::size_t failed_lines() const { return failed_lines_; }

 private:
  // Text already sent out, kept in front of the held text as what the whole text has there: `lead`
  // bytes on the held text's first line, seen but never searched, then the lines before it (or a
  // dropped line's end) masked again for what they reach into it.
  struct Front {
    std::string text;
    std::size_t lead = 0;
    bool starts_line = true;
  };
  [[nodiscard]] std::string mask_held(std::size_t end, std::vector<std::string>* fulls);
  [[nodiscard]] Front context_after(std::string_view text, std::size_t lead, bool starts_line,
                                    const std::string& full) const;
  void cut_at_line_end(std::string& out, std::size_t feed);
  void cut_inside_line(std::string& out);
  [[nodiscard]] std::size_t line_cut() const;
  [[nodiscard]] std::pair<std::size_t, bool> seam_cut(std::size_t cut) const;
  bool drop_to_line_end(std::string_view& bytes);

  std::size_t block_;
  std::string pending_;      // the front, then the text held
  std::size_t lead_ = 0;     // the front's lead
  std::size_t context_ = 0;  // the rest of the front
  bool starts_line_ = true;  // `pending_` starts a line
  // The other fronts the held text may have after a dropped line.
  std::vector<Front> others_;
  bool dropping_ = false;  // in the rest of a line whose secret was masked over the seam
  std::string tail_;       // the last bytes of it, the first `tail_lead_` of them as a lead
  std::size_t tail_lead_ = 0;
  bool tail_starts_line_ = false;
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
