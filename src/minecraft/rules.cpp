#include "minecraft/rules.hpp"

#include <algorithm>
#include <memory>
#include <string>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "platform/os.hpp"

namespace kyv::minecraft {
namespace {

// Bounds for a pattern that comes from outside data: compiling and matching must end soon and
// within a small stack and heap whatever the pattern holds (deep nesting, catastrophic
// backtracking).
constexpr PCRE2_SIZE kMaxPatternLength = 4096;
constexpr std::uint32_t kMaxParensNesting = 64;
constexpr std::uint32_t kMatchLimit = 100'000;
constexpr std::uint32_t kDepthLimit = 1'000;
constexpr std::uint32_t kHeapLimitKib = 8 * 1024;

struct CompileContextFree {
  void operator()(pcre2_compile_context* c) const noexcept { pcre2_compile_context_free(c); }
};
struct CodeFree {
  void operator()(pcre2_code* c) const noexcept { pcre2_code_free(c); }
};
struct MatchContextFree {
  void operator()(pcre2_match_context* c) const noexcept { pcre2_match_context_free(c); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* d) const noexcept { pcre2_match_data_free(d); }
};

// An unanchored search; a pattern the engine refuses, or a search it gives up on (a limit
// reached), is no match.
bool version_matches(const std::string& pattern, std::string_view text) {
  if (pattern.size() > kMaxPatternLength) return false;
  std::unique_ptr<pcre2_compile_context, CompileContextFree> compile_context(pcre2_compile_context_create(nullptr));
  std::unique_ptr<pcre2_match_context, MatchContextFree> match_context(pcre2_match_context_create(nullptr));
  if (!compile_context || !match_context) return false;
  pcre2_set_max_pattern_length(compile_context.get(), kMaxPatternLength);
  pcre2_set_parens_nest_limit(compile_context.get(), kMaxParensNesting);
  pcre2_set_match_limit(match_context.get(), kMatchLimit);
  pcre2_set_depth_limit(match_context.get(), kDepthLimit);
  pcre2_set_heap_limit(match_context.get(), kHeapLimitKib);

  int error = 0;
  PCRE2_SIZE offset = 0;
  std::unique_ptr<pcre2_code, CodeFree> code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                                           PCRE2_UTF | PCRE2_NEVER_BACKSLASH_C, &error, &offset,
                                                           compile_context.get()));
  if (!code) return false;
  std::unique_ptr<pcre2_match_data, MatchDataFree> data(pcre2_match_data_create_from_pattern(code.get(), nullptr));
  if (!data) return false;
  // Interpreted, not JIT: the limits above bound the interpreter's work and memory.
  const int rc = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data.get(),
                             match_context.get());
  return rc > 0;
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
