#include <charconv>
#include <cmath>
#include <system_error>
#include <vector>

#include "json/json.hpp"

namespace kyv::json {
namespace detail {

bool write_float(float value, nlohmann::ordered_json& out, WriteError& error) {
  if (!std::isfinite(value)) {
    error.description = "cannot write a non-finite number";
    return false;
  }
  // The shortest text of the 32-bit value, held as the double nearest to that text: the writer
  // then prints the same short text (0.35f is written 0.35, not 0.3499999940395355).
  char buffer[32];
  auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  double wide = 0;
  auto parsed = std::from_chars(buffer, written.ptr, wide);
  if (written.ec != std::errc() || parsed.ec != std::errc()) wide = static_cast<double>(value);
  out = wide;
  return true;
}

bool write_double(double value, nlohmann::ordered_json& out, WriteError& error) {
  if (!std::isfinite(value)) {
    error.description = "cannot write a non-finite number";
    return false;
  }
  out = value;
  return true;
}

bool write_raw(const nlohmann::json& value, nlohmann::ordered_json& out, WriteError& error) {
  // Walked without recursion: a raw value may be deep.
  std::vector<const nlohmann::json*> pending{&value};
  while (!pending.empty()) {
    const nlohmann::json* item = pending.back();
    pending.pop_back();
    if (item->is_number_float() && !std::isfinite(item->get<double>())) {
      error.description = "cannot write a non-finite number";
      return false;
    }
    if (item->is_structured()) {
      for (const auto& child : *item) pending.push_back(&child);
    }
  }
  out = nlohmann::ordered_json(value);
  return true;
}

}  // namespace detail

std::expected<nlohmann::json, JsonError> parse_value(std::string_view text, std::size_t max_depth) {
  return read<nlohmann::json>(text, max_depth);
}

std::string dump_pretty(const nlohmann::ordered_json& value) {
  return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string dump_compact(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace kyv::json
