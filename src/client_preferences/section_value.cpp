/*
 * Sets one `key = value` under a `[section]` header by editing the text line by line, without
 * parsing it. The text is split into lines and the header is found by an exact trimmed match.
 * Within that section, the key's line is replaced or a new line is added at the section's end;
 * with no such header, the section is appended.
 */
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "client_preferences/client_preferences.hpp"
#include "common/utf8.hpp"

namespace kyv::client_preferences {
namespace {

using common::trim_white_space;

// A text ending in a line feed gives no empty last line, so "a\r\nb\n" gives {"a", "b"} and an
// empty text gives no lines at all.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(text);  // a last line without a line feed keeps a trailing carriage return
      break;
    }
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Any bracketed trimmed line counts, so "[[x]]" or "[a.b]" also ends the section being searched.
bool is_section_header(std::string_view line) {
  const auto t = trim_white_space(line);
  return !t.empty() && t.front() == '[' && t.back() == ']';
}

// Only the text before the first '=', trimmed, is compared. "key.sub = 1", a quoted key or "# key
// = 1" does not match `key`.
bool names_key(std::string_view line, std::string_view key) {
  const auto eq = line.find('=');
  return eq != std::string_view::npos && trim_white_space(line.substr(0, eq)) == key;
}

}  // namespace

std::string upsert_section_value(std::string_view text, std::string_view section, std::string_view key,
                                 std::string_view value) {
  const std::string header = "[" + std::string(section) + "]";
  const std::string new_line = std::string(key) + " = " + std::string(value);

  std::vector<std::string_view> lines = split_lines(text);
  if (lines.empty()) {
    lines = {header, new_line};
  } else {
    std::size_t header_at = 0;
    while (header_at < lines.size() && trim_white_space(lines[header_at]) != header) ++header_at;
    if (header_at < lines.size()) {
      // The section's lines run up to the next header line or to the end of the text.
      std::size_t end = header_at + 1;
      while (end < lines.size() && !is_section_header(lines[end])) ++end;
      std::size_t at = header_at + 1;
      while (at < end && !names_key(lines[at], key)) ++at;
      // The whole line is replaced, so a comment after the old value goes with it.
      if (at < end)
        lines[at] = new_line;
      else
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(end), new_line);
    } else {
      // A blank line goes before the appended section unless the text already ended with one. For
      // example, "a = 1\n" splits to {"a = 1"}, so one is added; "a = 1\n\n" gives a last empty
      // line, so none is added.
      if (!lines.back().empty()) lines.emplace_back();
      lines.emplace_back(header);
      lines.emplace_back(new_line);
    }
  }

  // Every line, the last included, ends with a bare line feed, so CRLF endings come out as LF.
  std::string out;
  for (const auto& line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace kyv::client_preferences
