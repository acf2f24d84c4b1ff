#pragma once
// A snapshot of environment variables, passed in so logic never reads the process environment
// behind the caller's back (and tests need no setenv in a threaded process).
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kyv::platform {

class Environment {
 public:
  Environment() = default;
  explicit Environment(std::map<std::string, std::string, std::less<>> vars) : vars_(std::move(vars)) {}

  // The variables of this process, read once.
  [[nodiscard]] static Environment from_process();

  // A set but empty variable counts as unset.
  [[nodiscard]] std::optional<std::string> get(std::string_view name) const;
  [[nodiscard]] const std::map<std::string, std::string, std::less<>>& all() const { return vars_; }

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

}  // namespace kyv::platform
