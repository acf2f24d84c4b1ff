#pragma once
// Table cases are named after their address or text: blanks and control characters escaped so
// every name stays one printable word.
#include <ios>
#include <ostream>

namespace kyv::shell {

inline void print_escaped(const char* text, std::ostream* out) {
  for (const char* p = text; *p != '\0'; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte <= 0x20 || byte == 0x7f) {
      *out << "%" << std::hex << std::uppercase << static_cast<int>(byte) << std::dec;
    } else {
      *out << *p;
    }
  }
}

}  // namespace kyv::shell
