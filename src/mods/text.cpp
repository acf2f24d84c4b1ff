#include "mods/text.hpp"

#include <glib.h>

#include <memory>

#include "common/ascii.hpp"
#include "text/unicode_lower.hpp"

namespace kyv::mods {
namespace {

bool is_white_space(gunichar c) { return g_unichar_isspace(c) || c == 0x0B || c == 0x85; }

}  // namespace

std::string lower_text(std::string_view text) {
  // Not GLib's: it follows the process locale, which GTK sets from the user's (Turkish "I").
  if (g_utf8_validate_len(text.data(), static_cast<gssize>(text.size()), nullptr)) return text::unicode_lower(text);
  return common::ascii_lower(text);
}

std::string_view trim_white_space(std::string_view text) {
  if (!g_utf8_validate_len(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  const char* begin = text.data();
  const char* end = begin + text.size();
  while (begin < end && is_white_space(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    const char* last = g_utf8_find_prev_char(begin, end);
    if (last == nullptr || !is_white_space(g_utf8_get_char(last))) break;
    end = last;
  }
  return {begin, static_cast<std::size_t>(end - begin)};
}

bool equals_ascii_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (common::ascii_lower(a[i]) != common::ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace kyv::mods
