/*
 * Pins down, through whole-text comparisons, how upsert_section_value sets a key inside a
 * bracketed section and how quoted_string_literal escapes a string. Each UpsertCase row is run by
 * the single parameterized test, and its name becomes the test's name. The rows fix these rules:
 * the first matching key in the first matching section is rewritten whole as "key = value",
 * without its indent or comment. A missing key goes directly before the next header. A missing
 * section is appended after a separating blank line. Output lines end in a line feed.
 */
#include <gtest/gtest.h>

#include <string>

#include "client_preferences/client_preferences.hpp"

namespace kyv::client_preferences {
namespace {

// One row of the table below: the input text, the section, key and value to set, and the full text
// expected back.
struct UpsertCase {
  // Becomes the test's name through the lambda at the end of the instantiation, so it may hold
  // only letters, digits and underscores, as gtest requires.
  const char* name;
  std::string text;
  std::string section;
  std::string key;
  std::string value;
  std::string expected;
};

class UpsertSectionValue : public testing::TestWithParam<UpsertCase> {};

TEST_P(UpsertSectionValue, GivesTheExpectedText) {
  const auto& c = GetParam();
  // The whole output is compared, so any change to untouched lines, spacing or line ends fails the
  // row.
  EXPECT_EQ(upsert_section_value(c.text, c.section, c.key, c.value), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpsertSectionValue,
    testing::Values(
        UpsertCase{"EmptyText", "", "overlay", "show_activation_icon", "true",
                   "[overlay]\nshow_activation_icon = true\n"},
        UpsertCase{"IndentedKeyWithCommentIsReplacedWhole", "[overlay]\n  show_activation_icon=false # old\nx = 1\n",
                   "overlay", "show_activation_icon", "true", "[overlay]\nshow_activation_icon = true\nx = 1\n"},
        UpsertCase{"KeyOutsideItsSectionIsLeftAndTheSectionGetsOne",
                   "show_activation_icon = false\n[overlay]\nscale = 2\n[voice]\nvolume = 1\n", "overlay",
                   "show_activation_icon", "true",
                   "show_activation_icon = false\n[overlay]\nscale = 2\nshow_activation_icon = true\n[voice]\nvolume = "
                   "1\n"},
        UpsertCase{"NoSectionAfterNonEmptyLastLine", "[overlay]\nshow_activation_icon = true", "voice", "input_device",
                   "\"Mic\"", "[overlay]\nshow_activation_icon = true\n\n[voice]\ninput_device = \"Mic\"\n"},
        UpsertCase{"NoSectionAfterBlankLastLineAddsNoSecondBlank", "a = 1\n\n", "voice", "input_device", "\"Mic\"",
                   "a = 1\n\n[voice]\ninput_device = \"Mic\"\n"},
        UpsertCase{"NoSectionAfterLastLineOfBlanks", "a = 1\n  ", "voice", "k", "1", "a = 1\n  \n\n[voice]\nk = 1\n"},
        UpsertCase{"CrlfInputComesBackWithLineFeeds", "[overlay]\r\nshow_activation_icon = false\r\nscale = 2\r\n",
                   "overlay", "show_activation_icon", "true", "[overlay]\nshow_activation_icon = true\nscale = 2\n"},
        UpsertCase{"LastLineKeepsItsCarriageReturnWithoutLineFeed", "[a]\r\nb = 1\r", "a", "c", "2",
                   "[a]\nb = 1\r\nc = 2\n"},
        UpsertCase{"HeaderInOtherCaseDoesNotMatch", "[Overlay]\nshow_activation_icon = false\n", "overlay",
                   "show_activation_icon", "true",
                   "[Overlay]\nshow_activation_icon = false\n\n[overlay]\nshow_activation_icon = true\n"},
        UpsertCase{"OnlyTheFirstDuplicateKeyIsReplaced", "[voice]\ninput_device = \"a\"\ninput_device = \"b\"\n",
                   "voice", "input_device", "\"c\"", "[voice]\ninput_device = \"c\"\ninput_device = \"b\"\n"},
        UpsertCase{"InsertedBeforeTheNextHeaderAfterBlankLines", "[overlay]\nscale = 2\n\n\n  [voice]  \nvolume = 1\n",
                   "overlay", "show_activation_icon", "false",
                   "[overlay]\nscale = 2\n\n\nshow_activation_icon = false\n  [voice]  \nvolume = 1\n"},
        UpsertCase{"IndentedHeaderMatchesAndOnlyTheFirstSectionIsUsed",
                   "  [voice]\nvolume = 1\n[voice]\ninput_device = \"old\"\n", "voice", "input_device", "\"new\"",
                   "  [voice]\nvolume = 1\ninput_device = \"new\"\n[voice]\ninput_device = \"old\"\n"},
        UpsertCase{"KeyIsComparedWholeNotByPrefix", "[voice]\ninput_device_id = 3\n", "voice", "input_device", "\"m\"",
                   "[voice]\ninput_device_id = 3\ninput_device = \"m\"\n"},
        UpsertCase{"UnicodeBlanksAroundKeyAreTrimmed", "[voice]\n\u00A0input_device\u3000= \"x\"\n", "voice",
                   "input_device", "\"m\"", "[voice]\ninput_device = \"m\"\n"}),
    [](const testing::TestParamInfo<UpsertCase>& info) { return std::string(info.param.name); });

TEST(QuotedStringLiteral, EscapesQuotesBackslashesAndEveryControlCharacter) {
  // Cyrillic UTF-8 bytes pass through as they are; only the quotes are escaped.
  EXPECT_EQ(quoted_string_literal("Микрофон \"USB\"").value(), "\"Микрофон \\\"USB\\\"\"");
  EXPECT_EQ(quoted_string_literal(std::string("a\\b\tc\nd\x01\x7f\0", 10)).value(),
            "\"a\\\\b\\tc\\nd\\u0001\\u007f\\u0000\"");
  // A byte that is not valid UTF-8 gives an empty result rather than a literal.
  EXPECT_FALSE(quoted_string_literal("bad \xff byte"));
}

}  // namespace
}  // namespace kyv::client_preferences
