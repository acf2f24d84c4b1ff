#include "common/toml_depth.hpp"

namespace kyv::common {
namespace {

bool bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Index just past the string that opens at `at` (quote `q`), or the text's end when unclosed.
std::size_t skip_string(std::string_view text, std::size_t at, char q) {
  const bool multiline = text.substr(at, 3) == std::string_view(q == '"' ? "\"\"\"" : "'''");
  std::size_t i = at + (multiline ? 3 : 1);
  while (i < text.size()) {
    const char c = text[i];
    if (q == '"' && c == '\\') {
      i += 2;
      continue;
    }
    if (!multiline && c == '\n') return i;
    if (c == q && (!multiline || text.substr(i, 3) == std::string_view(q == '"' ? "\"\"\"" : "'''"))) {
      return i + (multiline ? 3 : 1);
    }
    ++i;
  }
  return text.size();
}

}  // namespace

bool toml_depth_within_bounds(std::string_view text) {
  std::size_t nesting = 0;
  // Dots of the current run of key text: bare names, quoted names, blanks and dots. A dot in a
  // value (a float, a time) stands alone in its run, so it cannot add up.
  std::size_t dots = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      const bool multiline = text.substr(i, 3) == std::string_view(c == '"' ? "\"\"\"" : "'''");
      i = skip_string(text, i, c);
      if (multiline) dots = 0;  // a multi-line string is a value, never part of a key
      continue;
    }
    if (c == '.') {
      if (++dots >= kMaxTomlKeyParts) return false;
    } else if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
      dots = 0;
      continue;
    } else if (c == '[' || c == '{') {
      if (++nesting > kMaxTomlNesting) return false;
      dots = 0;
    } else if (c == ']' || c == '}') {
      if (nesting > 0) --nesting;
      dots = 0;
    } else if (!bare_key_char(c) && c != ' ' && c != '\t') {
      dots = 0;
    }
    ++i;
  }
  return true;
}

}  // namespace kyv::common
