/*
 * Small, stateless checks and extractions that each sign-in exchange applies to its request or
 * reply. They cap a reply's size, build the API base and pull text fields out of JSON. They also
 * keep token text out of error details and refuse values with control characters or a malformed
 * uuid.
 */
#include "auth/replies.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace kyv::auth {

std::string api_base(std::string_view auth_api_url) {
  while (auth_api_url.ends_with('/')) auth_api_url.remove_suffix(1);
  return std::string(auth_api_url);
}

std::string reply_error_text(const error::JsonError& error) {
  error::JsonError safe = error;
  constexpr std::string_view kQuoted = "string \"";
  constexpr std::string_view kExpected = "\", expected ";
  // For `... string "abc", expected ...` the span from `string "` through the closing quote is
  // replaced, leaving `... string, expected ...`. rfind takes the last `", expected `, so a quoted
  // value that itself holds that text is still removed whole.
  if (const auto start = safe.description.find(kQuoted); start != std::string::npos) {
    const auto end = safe.description.rfind(kExpected);
    // The closing quote must not sit before the opening one, or the replaced length would wrap.
    if (end != std::string::npos && end >= start + kQuoted.size() - 1) {
      safe.description.replace(start, end + 1 - start, "string");
    }
  }
  return safe.text();
}

std::optional<std::string> text_at(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find(key);
  // A missing key or a non-text value, such as a number, yields nothing rather than an error.
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void guard_sign_in_request(downloads::Request& request) { request.max_body_bytes = kReplyLimit; }

std::optional<std::string> unreadable_body(const downloads::Response& response) {
  if (response.body_too_large) return fmt::format("the reply is longer than {} bytes", kReplyLimit);
  return response.body_error;
}

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // C0 controls (including CR, LF and NUL) and DEL.
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080 to U+009F, the C1 controls, in UTF-8.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0 &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80) {
      return true;
    }
  }
  return false;
}

bool is_player_uuid(std::string_view text) {
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  // A plain 32-digit form; otherwise only the 36-character form with dashes at offsets 8, 13, 18
  // and 23 passes.
  if (text.size() == 32) return std::all_of(text.begin(), text.end(), hex);
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash_here = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_here ? text[i] != '-' : !hex(text[i])) return false;
  }
  return true;
}

std::optional<std::string> control_character_in(
    std::initializer_list<std::pair<std::string_view, std::string_view>> named_values) {
  for (const auto& [name, value] : named_values) {
    // Stops at the first offending value, so the detail names at most one field and never its
    // content.
    if (has_control_character(value)) return fmt::format("{} holds a control character", name);
  }
  return std::nullopt;
}

}  // namespace kyv::auth
