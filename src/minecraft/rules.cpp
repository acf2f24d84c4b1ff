#include "minecraft/rules.hpp"

#include <algorithm>
#include <regex>
#include <string>

#include "platform/os.hpp"

namespace kyv::minecraft {
namespace {

// An unanchored search; a pattern the engine refuses, or a search it gives up on, is no match.
bool version_matches(const std::string& pattern, std::string_view text) {
  try {
    const std::regex expression(pattern, std::regex::ECMAScript);
    return std::regex_search(text.begin(), text.end(), expression);
  } catch (const std::regex_error&) {
    return false;
  }
}

bool os_matches(const OsRule& os, const RuleMachine& machine) {
  if (os.name && *os.name != machine.os_name) return false;
  if (os.arch && std::find(machine.arch_names.begin(), machine.arch_names.end(), *os.arch) == machine.arch_names.end())
    return false;
  return !os.version || version_matches(*os.version, machine.os_version);
}

bool rule_applies(const Rule& rule, const RuleMachine& machine) {
  if (rule.os && !os_matches(*rule.os, machine)) return false;
  // Every feature is off: a condition asking for one to be on never holds.
  return std::none_of(rule.features.begin(), rule.features.end(), [](const auto& f) { return f.second; });
}

template <class T>
std::expected<T, error::JsonError> read_parsed(const nlohmann::json& value) {
  auto read = json::read_value<T>(value);
  if (!read) {
    // The positions would point into a text the caller never saw.
    read.error().line = 0;
    read.error().column = 0;
  }
  return read;
}

}  // namespace

RuleMachine this_machine() {
  return RuleMachine{platform::kRulesOsName, platform::kRulesArchNames, platform::kRulesOsVersion};
}

bool rules_allow(std::span<const Rule> rules, const RuleMachine& machine) {
  if (rules.empty()) return true;
  bool allowed = false;
  for (const auto& rule : rules) {
    if (rule_applies(rule, machine)) allowed = rule.action == "allow";
  }
  return allowed;
}

bool rules_allow(std::span<const Rule> rules) { return rules_allow(rules, this_machine()); }

std::expected<std::vector<Rule>, error::JsonError> rule_from_value(const nlohmann::json& value) {
  return read_parsed<std::vector<Rule>>(value);
}

std::expected<std::optional<OsRule>, error::JsonError> os_rule_from_value(const nlohmann::json& value) {
  return read_parsed<std::optional<OsRule>>(value);
}

}  // namespace kyv::minecraft
