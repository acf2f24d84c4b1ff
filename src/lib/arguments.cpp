/*
 * Turns one call's argument text into an Arguments that holds the command name and a JSON object.
 * It also phrases each refusal so that it names the key, the command and the complaint.
 */
#include "lib/arguments.hpp"

#include <utility>

namespace kyv::lib {

std::expected<Arguments, Refusal> Arguments::parse(std::string_view command, std::string_view args_json) {
  auto value = json::parse_value(args_json);
  if (!value) return std::unexpected(fmt::format("invalid args for command `{}`: {}", command, value.error().text()));
  if (!value->is_object()) {
    return std::unexpected(fmt::format("invalid args for command `{}`: expected a JSON object", command));
  }
  return Arguments(std::string(command), std::move(*value));
}

const nlohmann::json* Arguments::find(std::string_view key) const {
  const auto it = object_.find(key);
  // A null pointer marks a missing key, which lets required and nullable tell it apart from a key
  // that is present but null.
  return it == object_.end() ? nullptr : &*it;
}

Refusal Arguments::refusal(std::string_view key, std::string_view complaint) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, complaint);
}

}  // namespace kyv::lib
