#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "client_preferences/client_preferences.hpp"
#include "common/toml_depth.hpp"
#include "common/utf8.hpp"

namespace kyv::client_preferences {
namespace {

// The byte offset of a position the TOML reader gives: a line and a column of characters, both
// from 1. None when the text has no such place.
std::optional<std::size_t> offset_of(std::string_view text, const toml::source_position& at) {
  std::size_t offset = 0;
  for (toml::source_index line = 1; line < at.line; ++line) {
    const auto end = text.find('\n', offset);
    if (end == std::string_view::npos) return std::nullopt;
    offset = end + 1;
  }
  for (toml::source_index column = 1; column < at.column; ++column) {
    if (offset >= text.size() || text[offset] == '\n') return std::nullopt;
    offset += common::sequence_length(text.substr(offset));
  }
  return offset;
}

struct ParseResult {
  std::optional<toml::table> table;
  std::string error;
};

ParseResult parse(std::string_view text) {
  // The reader recurses once per part of a dotted key or header: a hostile file must not exhaust
  // the stack.
  if (!common::toml_depth_within_bounds(text)) return {std::nullopt, "keys or tables nested too deep"};
  try {
    return {toml::parse(text), {}};
  } catch (const toml::parse_error& e) {
    return {std::nullopt,
            fmt::format("{} at line {} column {}", e.description(), e.source().begin.line, e.source().begin.column)};
  }
}

bool is_blank_line_end(std::string_view text) {
  return text.empty() || text.ends_with("\n\n") || text.ends_with("\n\r\n");
}

}  // namespace

std::expected<std::string, std::string> set_toml_value(std::string_view text, std::string_view section,
                                                       std::string_view key, const TomlValue& value) {
  const auto read = parse(text);
  if (!read.table) return std::unexpected(read.error);
  const toml::table& document = *read.table;

  std::string literal;
  if (const bool* flag = std::get_if<bool>(&value)) {
    literal = *flag ? "true" : "false";
  } else {
    auto quoted = quoted_string_literal(std::get<std::string>(value));
    if (!quoted) return std::unexpected(std::move(quoted.error()));
    literal = std::move(*quoted);
  }

  // The document as it must read afterwards: the same, with the one value set.
  toml::table wanted = document;
  if (!wanted.contains(section)) wanted.insert(section, toml::table{});
  toml::table* wanted_section = wanted.get_as<toml::table>(section);
  if (wanted_section == nullptr) return std::unexpected(fmt::format("\"{}\" is not a table", section));
  std::visit([&](const auto& v) { wanted_section->insert_or_assign(key, v); }, value);

  // Edits of the text, each changing as little as it can; the first whose result reads as `wanted`
  // is taken, so the player's comments, order and spacing stay as they were.
  const std::string_view nl = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  const std::string line = fmt::format("{} = {}", key, literal);
  std::vector<std::string> edits;
  if (const toml::table* table = document.get_as<toml::table>(section)) {
    if (const toml::node* old = table->get(key)) {
      // The value replaced where it stands: the key as written, its spacing and a comment stay.
      const auto from = offset_of(text, old->source().begin);
      const auto to = offset_of(text, old->source().end);
      if (from && to && *from <= *to) {
        edits.push_back(fmt::format("{}{}{}", text.substr(0, *from), literal, text.substr(*to)));
      }
    } else if (const auto begin = offset_of(text, table->source().begin)) {
      // A new line after the line the table starts on: its header, or the first dotted key that
      // made it.
      const auto lf = text.find('\n', *begin);
      const std::size_t after = lf == std::string_view::npos ? text.size() : lf + 1;
      const std::string_view ending = lf == std::string_view::npos       ? nl
                                      : (lf > 0 && text[lf - 1] == '\r') ? std::string_view("\r\n")
                                                                         : std::string_view("\n");
      const std::string head = fmt::format("{}{}", text.substr(0, after), lf == std::string_view::npos ? nl : "");
      edits.push_back(fmt::format("{}{}{}{}", head, line, ending, text.substr(after)));
      edits.push_back(fmt::format("{}{}.{}{}{}", head, section, line, ending, text.substr(after)));
    }
  }
  // A table of its own at the end, after a blank line.
  std::string appended(text);
  if (!appended.empty() && !appended.ends_with('\n')) appended += nl;
  if (!is_blank_line_end(appended)) appended += nl;
  edits.push_back(fmt::format("{}[{}]{}{}{}", appended, section, nl, line, nl));

  for (auto& edit : edits) {
    if (const auto result = parse(edit); result.table && *result.table == wanted) return std::move(edit);
  }
  return std::unexpected(fmt::format("no change of \"{}\" in [{}] leaves the rest of the file as it is", key, section));
}

}  // namespace kyv::client_preferences
