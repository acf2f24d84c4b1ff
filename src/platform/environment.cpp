/*
 * Splits each NAME=value entry of the process environment at its first '=' into a map, and answers
 * lookups from it, an empty value reading as unset.
 */
#include "platform/environment.hpp"

#include <unistd.h>

namespace kyv::platform {

Environment Environment::from_process() {
  std::map<std::string, std::string, std::less<>> vars;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    // emplace keeps the first of two entries with the same name, and a value may itself contain
    // '='.
    vars.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return Environment(std::move(vars));
}

std::optional<std::string> Environment::get(std::string_view name) const {
  const auto it = vars_.find(name);
  if (it == vars_.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

}  // namespace kyv::platform
