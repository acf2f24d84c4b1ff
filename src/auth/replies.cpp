#include "auth/replies.hpp"

namespace kyv::auth {

std::string api_base(std::string_view auth_api_url) {
  while (auth_api_url.ends_with('/')) auth_api_url.remove_suffix(1);
  return std::string(auth_api_url);
}

std::string reply_error_text(const error::JsonError& error) {
  error::JsonError safe = error;
  constexpr std::string_view kQuoted = "string \"";
  constexpr std::string_view kExpected = "\", expected ";
  if (const auto start = safe.description.find(kQuoted); start != std::string::npos) {
    const auto end = safe.description.rfind(kExpected);
    if (end != std::string::npos && end >= start + kQuoted.size() - 1) {
      safe.description.replace(start, end + 1 - start, "string");
    }
  }
  return safe.text();
}

std::optional<std::string> text_at(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace kyv::auth
