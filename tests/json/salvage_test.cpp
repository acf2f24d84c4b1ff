#include "json/salvage.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kyv::json {
namespace {

// What a damaged record still gives: each member whose value was read whole, and nothing that may
// be only the start of what was written.
TEST(MembersReadWhole, KeepsEveryMemberReadWholeBeforeTheTextWentWrong) {
  const nlohmann::json ab = {{"a", "x"}, {"b", {1, {{"c", true}}}}};
  struct Case {
    const char* name;
    std::string text;
    std::optional<nlohmann::json> members;
  } cases[] = {
      {"a whole object", R"({"a": "x", "b": [1, {"c": true}]})", ab},
      {"a trailing comma", R"({"a": "x", "b": [1, {"c": true}],})", ab},
      {"a stray character after a member", R"({"a": "x", "b": [1, {"c": true}] ! "d": 1})", ab},
      {"cut inside a nested value", R"({"a": "x", "b": [1, {"c": tr)", nlohmann::json{{"a", "x"}}},
      {"cut inside a string", R"({"a": "x", "b": "abc)", nlohmann::json{{"a", "x"}}},
      // 12 may be the start of 1280: left out. Followed by anything, it is whole.
      {"cut right after a number", R"({"a": "x", "n": 12)", nlohmann::json{{"a", "x"}}},
      {"cut after a number and a line end", "{\"a\": \"x\", \"n\": 12\n", nlohmann::json{{"a", "x"}, {"n", 12}}},
      {"a number before a comma", R"({"n": 12, "a": )", nlohmann::json{{"n", 12}}},
      {"zeros after the text", std::string(R"({"a": "x"})") + std::string(16, '\0'), nlohmann::json{{"a", "x"}}},
      {"a repeated key keeps the last", R"({"a": 1, "a": 2, )", nlohmann::json{{"a", 2}}},
      {"cut before any member", R"({"a": )", nlohmann::json::object()},
      {"a list", "[1, 2]", std::nullopt},
      {"no JSON", "not json", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(members_read_whole(c.text), c.members);
  }
}

TEST(MembersReadWhole, StopsAtTheNestingBoundWithWhatItHadRead) {
  const std::string deep = R"({"a": 1, "b": )" + std::string(200, '[') + std::string(200, ']') + "}";
  EXPECT_EQ(members_read_whole(deep, 32), (nlohmann::json{{"a", 1}}));
}

}  // namespace
}  // namespace kyv::json
