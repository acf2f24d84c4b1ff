// Flattening a chat component (the server's description) into plain text.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "server_status/server_status.hpp"

namespace kyv::server_status {
namespace {

// Recursion is bounded by the depth check, so hostile nesting cannot exhaust the stack.
bool append_text(const nlohmann::json& value, int depth, std::string& out) {
  if (depth > kMaxComponentDepth) return false;
  if (value.is_string()) {
    out += value.get_ref<const std::string&>();
  } else if (value.is_array()) {
    for (const auto& element : value) {
      if (!append_text(element, depth + 1, out)) return false;
    }
  } else if (value.is_object()) {
    if (auto text = value.find("text"); text != value.end() && text->is_string()) {
      out += text->get_ref<const std::string&>();
    }
    if (auto extra = value.find("extra"); extra != value.end() && extra->is_array()) {
      for (const auto& element : *extra) {
        if (!append_text(element, depth + 1, out)) return false;
      }
    }
  }
  return true;
}

}  // namespace

Result<std::string> component_text(const nlohmann::json& component) {
  std::string out;
  if (!append_text(component, 0, out)) {
    return fail(LauncherError::from(error::JsonError{
        .description = fmt::format("chat component nested deeper than {} levels", kMaxComponentDepth)}));
  }
  return out;
}

}  // namespace kyv::server_status
