#pragma once
// Masks credentials in text before it is logged or archived.
#include <cstddef>
#include <string>
#include <string_view>

namespace kyv::security {

// Every bearer credential becomes "Bearer <redacted>"; then the value after an access-token,
// refresh-token, password or authorization key (any letter case, inside longer words too)
// becomes "<redacted>". Never fails; safe from any thread.
[[nodiscard]] std::string redact(std::string_view text);

// `redact` over a text that arrives in pieces (a log file read block by block), holding at most
// about one block: whole lines are masked a block at a time, and a line that ends in a key whose
// value is on the next line waits for that line. A line longer than a block is masked in pieces
// cut at a blank where there is one.
class StreamRedactor {
 public:
  explicit StreamRedactor(std::size_t block_bytes = 1024 * 1024);

  // The masked text of the lines completed so far; may be empty.
  [[nodiscard]] std::string push(std::string_view bytes);
  // The masked rest, once the text has ended.
  [[nodiscard]] std::string finish();

 private:
  std::size_t block_;
  std::string pending_;
};

}  // namespace kyv::security
