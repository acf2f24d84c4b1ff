/*
 * Checks how rule lists from version metadata are read and decided. rule_from_value turns JSON
 * into Rule values, and rules_allow decides a list for this build's OS name, architecture and
 * version text, or for an injected RuleMachine. Table-driven cases pin the decision for each
 * shape, including version patterns too deep, too long or too slow to match, which must only make
 * their rule not apply. The 1.21.1 metadata fixture checks that only this platform's libraries and
 * no gated arguments are chosen, and the reading tests pin the exact error text for each refused
 * shape.
 */
#include "minecraft/rules.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures.hpp"
#include "platform/os.hpp"

namespace kyv::minecraft {
namespace {

using nlohmann::json;

// This build's own OS name, and one the build surely is not.
constexpr std::string_view kThisOs = platform::kRulesOsName;
// Linux when this build is osx, osx otherwise, so the value never equals kThisOs.
constexpr std::string_view kOtherOs = kThisOs == "osx" ? "linux" : "osx";

// A refused list records a non-fatal failure with the reader's text, and the case goes on with an
// empty list. An empty list is allowed, so the recorded failure is what flags a bad case.
std::vector<Rule> rules_of(const json& value) {
  auto rules = rule_from_value(value);
  EXPECT_TRUE(rules) << rules.error().text();
  return rules.value_or(std::vector<Rule>{});
}

// One rule in the published object shape: an action plus an os condition, with the os value moved
// in.
json os_rule(std::string_view action, json os) { return {{"action", action}, {"os", std::move(os)}}; }

TEST(RulesAllow, DecidesForThisMachine) {
  // The OS name upper-cased; the case using it expects false, so names are compared
  // case-sensitively.
  const std::string upper_os = [] {
    std::string s(kThisOs);
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
  }();
  const json allow = {{"action", "allow"}};
  const json disallow = {{"action", "disallow"}};
  // Together the cases show that the last rule that applies decides: allow then
  // disallow-for-this-OS refuses, and the reverse order allows. An empty list allows, but a list
  // where no rule applies refuses. This machine answers to x86_64 and amd64 but not arm64 or x86.
  // A version pattern is searched for inside the OS version text, not matched whole, and an empty
  // pattern matches. A feature required on never applies here, while one required off does.
  struct Case {
    const char* name;
    json rules;
    bool allowed;
  } cases[] = {
      {"empty list", json::array(), true},
      {"allow without conditions", json::array({allow}), true},
      {"disallow without conditions", json::array({disallow}), false},
      {"only a disallow for another OS", json::array({os_rule("disallow", {{"name", "windows"}})}), false},
      {"allow, then disallow for this OS", json::array({allow, os_rule("disallow", {{"name", kThisOs}})}), false},
      {"disallow for this OS, then allow", json::array({os_rule("disallow", {{"name", kThisOs}}), allow}), true},
      {"allow for this OS", json::array({os_rule("allow", {{"name", kThisOs}})}), true},
      {"allow for the other OS", json::array({os_rule("allow", {{"name", kOtherOs}})}), false},
      {"the OS name in capitals", json::array({os_rule("allow", {{"name", upper_os}})}), false},
      {"arch x86_64", json::array({os_rule("allow", {{"arch", "x86_64"}})}), true},
      {"arch amd64", json::array({os_rule("allow", {{"arch", "amd64"}})}), true},
      {"arch arm64", json::array({os_rule("allow", {{"arch", "arm64"}})}), false},
      {"arch x86 (32-bit)", json::array({os_rule("allow", {{"arch", "x86"}})}), false},
      {"this OS on another arch", json::array({os_rule("allow", {{"name", kThisOs}, {"arch", "arm64"}})}), false},
      {"version anchored elsewhere", json::array({os_rule("allow", {{"version", "^10\\."}})}), false},
      {"version found inside",
       json::array({os_rule("allow", {{"version", std::string(platform::kRulesOsVersion.substr(1, 3))}})}), true},
      {"empty version pattern", json::array({os_rule("allow", {{"version", ""}})}), true},
      {"version that does not compile", json::array({os_rule("allow", {{"version", "("}})}), false},
      {"empty os object", json::array({os_rule("allow", json::object())}), true},
      {"feature on", json::array({{{"action", "allow"}, {"features", {{"is_demo_user", true}}}}}), false},
      {"feature off", json::array({{{"action", "allow"}, {"features", {{"has_custom_resolution", false}}}}}), true},
      {"action in capitals", json::array({{{"action", "Allow"}}}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rules_allow(rules_of(c.rules)), c.allowed);
  }
}

// Patterns come from downloaded version files: one that cannot be compiled or matched within
// bounds makes its rule not apply, and never crashes or stalls the program.
TEST(RulesAllow, HostileVersionPatternsMakeTheRuleNotApply) {
  // Eighteen nested (.*)* groups: a backtracking matcher tries a huge number of splits before
  // failing, so this case needs matching to give up in bounded time.
  std::string backtracking;
  for (int i = 0; i < 18; ++i) backtracking += "(.*)*";
  // "z" is in neither OS text: no engine may find a match, and each must give up in time.
  backtracking += "z";
  // Twenty thousand open groups around one letter, which must be refused rather than compiled.
  std::string nested_deep = std::string(20000, '(') + "z" + std::string(20000, ')');
  // Forty levels of grouping around the exact version text, so that depth alone below the limit
  // does not stop a match.
  std::string nested_within_limits =
      std::string(40, '(') + std::string(platform::kRulesOsVersion) + std::string(40, ')');
  // applies is the expected decision for one allow rule carrying only this version pattern. Too
  // deep, too long, unbounded backtracking and the \C escape all give false. Nested quantifiers
  // and moderate nesting over the real text still match.
  struct Case {
    const char* name;
    std::string pattern;
    bool applies;
  } cases[] = {
      {"20,000 nested groups", nested_deep, false},
      {"100,000 plain letters", std::string(100000, 'a'), false},
      {"catastrophic backtracking", backtracking, false},
      {"nested quantifiers on the OS text", "(" + std::string(platform::kRulesOsVersion) + "|\\w+)+$", true},
      {"moderate nesting still matches", nested_within_limits, true},
      {"single code unit escape refused", "\\C", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rules_allow(rules_of(json::array({os_rule("allow", {{"version", c.pattern}})}))), c.applies);
  }
}

TEST(RulesAllow, MachineIsInjectable) {
  // The same list decided for a macOS machine and for this one.
  constexpr std::array<std::string_view, 2> arch = {"x86_64", "amd64"};
  // A machine given by OS name, the architectures it answers to, and its version text. The pattern
  // "mac" is found inside "macos", so the rule applies.
  const RuleMachine mac{"osx", arch, "macos"};
  const auto mac_only = rules_of(json::array({os_rule("allow", {{"name", "osx"}, {"version", "mac"}})}));
  EXPECT_TRUE(rules_allow(mac_only, mac));
  // Without a machine argument rules_allow decides for this build, so the osx-only list allows
  // only on an osx build.
  EXPECT_EQ(rules_allow(mac_only), kThisOs == "osx");
}

TEST(RulesAllow, PublishedArgumentsAndLibrariesForThisMachine) {
  const auto version = parse_minecraft_version(test::read_fixture("1.21.1.json"));
  ASSERT_TRUE(version);
  // No macOS-only or Windows-only JVM flag, no 32-bit stack size, no feature-gated game argument.
  std::vector<std::string> chosen_jvm_rules;
  // Only object entries carry rules; plain strings are unconditional and skipped. The failure
  // message prints the first wrongly chosen value.
  for (const auto& entry : version->arguments->jvm) {
    if (!entry.is_object()) continue;
    if (rules_allow(rules_of(entry.at("rules")))) chosen_jvm_rules.push_back(entry.at("value").dump());
  }
  EXPECT_TRUE(chosen_jvm_rules.empty()) << chosen_jvm_rules.front();
  for (const auto& entry : version->arguments->game) {
    if (entry.is_object()) {
      EXPECT_FALSE(rules_allow(rules_of(entry.at("rules")))) << entry.dump();
    }
  }
  // Exactly the libraries without rules and those for this OS.
  for (const auto& library : version->libraries) {
    SCOPED_TRACE(library.name);
    // Libraries are sorted by name: macos or objc marks a macOS one and windows a Windows one.
    // Every other library, with or without rules, must be allowed.
    const bool mac = library.name.find("macos") != std::string::npos || library.name.find("objc") != std::string::npos;
    const bool windows = library.name.find("windows") != std::string::npos;
    EXPECT_EQ(rules_allow(library.rules), !mac && !windows);
  }
}

TEST(RuleFromValue, ReadsParsedRuleLists) {
  // A rule may be an object or an array in field order action, os, features, and an os array lists
  // name, arch, version. Unknown keys are skipped, and a null os or null arch reads as absent.
  const auto rules = rule_from_value(json::parse(
      R"([{"action":"allow","os":null,"unknown":1},["disallow",{"name":"osx","arch":null}],["allow",["osx",null,"^1"],{"f":true}]])"));
  ASSERT_TRUE(rules) << rules.error().text();
  ASSERT_EQ(rules->size(), 3u);
  EXPECT_EQ((*rules)[0], (Rule{"allow", std::nullopt, {}}));
  EXPECT_EQ((*rules)[1], (Rule{"disallow", OsRule{"osx", std::nullopt, std::nullopt}, {}}));
  EXPECT_EQ((*rules)[2], (Rule{"allow", OsRule{"osx", std::nullopt, "^1"}, {{"f", true}}}));

  // A null value means no os condition at all, not an error.
  EXPECT_EQ(os_rule_from_value(nullptr).value(), std::nullopt);
  EXPECT_EQ(os_rule_from_value(json::parse(R"({"name":"osx","x":1})")).value(),
            (OsRule{"osx", std::nullopt, std::nullopt}));
}

TEST(RuleFromValue, RefusesOtherShapes) {
  // An os array needs exactly three elements. Features must be a map of booleans and may not be
  // null, although a null os is accepted.
  struct Case {
    const char* name;
    json value;
    std::string message;
  } cases[] = {
      {"an object", json::parse(R"({"action":"allow"})"), "invalid type: map, expected a sequence"},
      {"rule without action", json::parse(R"([{"os":{"name":"osx"}}])"), "missing field `action`"},
      {"null features", json::parse(R"([{"action":"allow","features":null}])"), "invalid type: null, expected a map"},
      {"feature as number", json::parse(R"([{"action":"allow","features":{"a":1}}])"),
       "invalid type: integer `1`, expected a boolean"},
      {"os as text", json::parse(R"([{"action":"allow","os":"osx"}])"),
       "invalid type: string \"osx\", expected struct OsRule"},
      {"os array of two", json::parse(R"([{"action":"allow","os":["osx",null]}])"),
       "invalid length 2, expected struct OsRule with 3 elements"},
      {"a number in the list", json::parse("[1]"), "invalid type: integer `1`, expected struct Rule"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = rule_from_value(c.value);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().description, c.message);
    EXPECT_EQ(read.error().line, 0u);  // no position in a value the caller holds parsed
  }
}

}  // namespace
}  // namespace kyv::minecraft
