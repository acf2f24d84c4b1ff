#pragma once
// Allow and disallow rules of the game's version files, decided for the machine the launcher
// runs on, and rule lists read from JSON values that are already parsed.
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/launcher_error.hpp"
#include "minecraft/version_metadata.hpp"

namespace kyv::minecraft {

// What a rule's conditions are tested against. Every optional feature is off.
struct RuleMachine {
  std::string_view os_name;
  std::span<const std::string_view> arch_names;
  // The text an os version pattern is searched in.
  std::string_view os_version;
};

// The machine this build runs on (values from the platform layer).
[[nodiscard]] RuleMachine this_machine();

// True for an empty list; otherwise the last rule whose conditions hold decides ("allow" exactly
// allows, any other action refuses), and no rule holding refuses. A version pattern that does
// not compile makes its rule not hold. Never fails.
[[nodiscard]] bool rules_allow(std::span<const Rule> rules, const RuleMachine& machine);
[[nodiscard]] bool rules_allow(std::span<const Rule> rules);

// A "rules" value held as parsed JSON: an array of rules in object or array form. Errors carry no
// position.
[[nodiscard]] std::expected<std::vector<Rule>, error::JsonError> rule_from_value(const nlohmann::json& value);
// An "os" value: null gives none.
[[nodiscard]] std::expected<std::optional<OsRule>, error::JsonError> os_rule_from_value(const nlohmann::json& value);

}  // namespace kyv::minecraft
