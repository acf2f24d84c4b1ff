/*
 * Case folding for mod-list text: lower_text lowers valid UTF-8 fully and other bytes as ASCII,
 * and equals_ascii_ignoring_case compares byte by byte.
 */
#include "mods/text.hpp"

#include "common/ascii.hpp"
#include "common/utf8.hpp"

namespace kyv::mods {

std::string lower_text(std::string_view text) {
  if (common::is_utf8(text)) return common::unicode_lower(text);
  return common::ascii_lower(text);
}

bool equals_ascii_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (common::ascii_lower(a[i]) != common::ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace kyv::mods
