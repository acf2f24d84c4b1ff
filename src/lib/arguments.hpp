#pragma once
// The named arguments of one command call, decoded key by key. A missing key or a value of the
// wrong JSON type gives the plain refusal text that goes back to the page instead of an answer;
// the command's work then never starts.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/json.hpp"

namespace kyv::lib {

// A refusal: plain text naming the argument key, the command and the reader's complaint.
using Refusal = std::string;

class Arguments {
 public:
  // The argument object of a call of `command`; anything but a JSON object is refused.
  [[nodiscard]] static std::expected<Arguments, Refusal> parse(std::string_view command, std::string_view args_json);

  // The value under `key`, which must be present and read as a T.
  template <class T>
  [[nodiscard]] std::expected<T, Refusal> required(std::string_view key) const {
    const auto* value = find(key);
    if (value == nullptr) return std::unexpected(refusal(key, fmt::format("missing required key `{}`", key)));
    return decode<T>(key, *value);
  }

  // The value under `key` as a T, or none when the key is missing or null.
  template <class T>
  [[nodiscard]] std::expected<std::optional<T>, Refusal> nullable(std::string_view key) const {
    const auto* value = find(key);
    if (value == nullptr || value->is_null()) return std::optional<T>();
    auto decoded = decode<T>(key, *value);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    return std::optional<T>(std::move(*decoded));
  }

 private:
  Arguments(std::string command, nlohmann::json object) : command_(std::move(command)), object_(std::move(object)) {}

  [[nodiscard]] const nlohmann::json* find(std::string_view key) const;
  [[nodiscard]] Refusal refusal(std::string_view key, std::string_view complaint) const;

  template <class T>
  [[nodiscard]] std::expected<T, Refusal> decode(std::string_view key, const nlohmann::json& value) const {
    auto decoded = json::read_value<T>(value);
    if (!decoded) return std::unexpected(refusal(key, decoded.error().description));
    return std::move(*decoded);
  }

  std::string command_;
  nlohmann::json object_;
};

}  // namespace kyv::lib
