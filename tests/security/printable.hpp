#pragma once
// Test parameters hold hostile text (blanks, control bytes, non-ASCII, backslashes): show it as
// plain ASCII so test names and failure messages stay readable and one line long.
#include <ostream>
#include <string_view>

#include <fmt/format.h>

namespace kyv::security {

inline void print_escaped(std::string_view text, std::ostream* out) {
  *out << '"';
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte < 0x7f && c != '\\' && c != '"') {
      *out << c;
    } else {
      *out << fmt::format("\\x{:02x}", byte);
    }
  }
  *out << '"';
}

}  // namespace kyv::security
