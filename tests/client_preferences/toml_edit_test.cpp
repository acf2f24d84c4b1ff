/*
 * Checks that set_toml_value edits TOML text in place and either returns the new text or an error
 * message. Each TomlEditCase row is compared with its exact expected text. The edited text is then
 * reparsed with toml++ to confirm that the table and key hold the value set. A second test feeds
 * texts the function must refuse, and checks that each error names its reason.
 * quoted_string_literal is checked with the same inputs as in the section tests.
 */
#include <gtest/gtest.h>

#include <string>

#include <toml++/toml.h>

#include "client_preferences/client_preferences.hpp"

namespace kyv::client_preferences {
namespace {

struct TomlEditCase {
  const char* name;
  std::string text;
  std::string section;
  std::string key;
  // Only bool and std::string values are used; the else branch below reads a string with std::get,
  // which throws std::bad_variant_access for any other alternative.
  TomlValue value;
  std::string expected;
};

class SetTomlValue : public testing::TestWithParam<TomlEditCase> {};

// Each result is the old text with as little changed as sets the value: the player's comments,
// spacing, order and line ends stay, and the file is valid TOML with the rest as it was.
TEST_P(SetTomlValue, ChangesOnlyWhatSetsTheValue) {
  const auto& c = GetParam();
  const auto edited = set_toml_value(c.text, c.section, c.key, c.value);
  // Stops the row here so that *edited is never read from an error result.
  ASSERT_TRUE(edited.has_value()) << edited.error();
  EXPECT_EQ(*edited, c.expected);
  // Reparsing shows that the value is reachable through TOML's own rules, not just present as
  // text. For example, "overlay.show_activation_icon = false" reads as key show_activation_icon in
  // table overlay.
  const auto table = toml::parse(*edited);
  // A missing table or key gives an empty node_view in toml++, whose value<T>() is an empty
  // optional, so the comparison fails instead of crashing.
  const auto node = table[c.section][c.key];
  if (const bool* flag = std::get_if<bool>(&c.value)) {
    EXPECT_EQ(node.value<bool>(), *flag);
  } else {
    EXPECT_EQ(node.value<std::string>(), std::get<std::string>(c.value));
  }
}

// Unlike upsert_section_value, a new key goes right under its header (KeyOutsideItsTable puts it
// before "scale = 2"). A table known only from dotted keys gets another dotted line after its last
// one. An existing value is swapped where it stands, keeping its spacing and trailing comment.
// CRLF line ends are kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetTomlValue,
    testing::Values(
        TomlEditCase{"EmptyText", "", "overlay", "show_activation_icon", true,
                     "[overlay]\nshow_activation_icon = true\n"},
        // The four forms that used to get a second table or key appended.
        TomlEditCase{"HeaderWithAComment", "[overlay] # the icon\nscale = 2\n", "overlay", "show_activation_icon",
                     false, "[overlay] # the icon\nshow_activation_icon = false\nscale = 2\n"},
        TomlEditCase{"HeaderWithBlanksInside", "[ overlay ]\nshow_activation_icon = true\n", "overlay",
                     "show_activation_icon", false, "[ overlay ]\nshow_activation_icon = false\n"},
        TomlEditCase{"DottedKey", "overlay.show_activation_icon = true\n[voice]\nvolume = 1\n", "overlay",
                     "show_activation_icon", false, "overlay.show_activation_icon = false\n[voice]\nvolume = 1\n"},
        TomlEditCase{"QuotedKey", "[overlay]\n\"show_activation_icon\" = true\n", "overlay", "show_activation_icon",
                     false, "[overlay]\n\"show_activation_icon\" = false\n"},
        TomlEditCase{"ValueReplacedWhereItStandsWithItsComment",
                     "[overlay]\n  show_activation_icon=false # old\nx = 1\n", "overlay", "show_activation_icon", true,
                     "[overlay]\n  show_activation_icon=true # old\nx = 1\n"},
        TomlEditCase{"ATableMadeByDottedKeysGetsADottedKey", "overlay.scale = 2\n[voice]\nvolume = 1\n", "overlay",
                     "show_activation_icon", true,
                     "overlay.scale = 2\noverlay.show_activation_icon = true\n[voice]\nvolume = 1\n"},
        TomlEditCase{"ATableKnownOnlyByItsSubTableIsAppended", "[overlay.colors]\nfill = 1\n", "overlay",
                     "show_activation_icon", true,
                     "[overlay.colors]\nfill = 1\n\n[overlay]\nshow_activation_icon = true\n"},
        TomlEditCase{
            "KeyOutsideItsTableIsLeftAndTheTableGetsOne",
            "show_activation_icon = false\n[overlay]\nscale = 2\n[voice]\nvolume = 1\n", "overlay",
            "show_activation_icon", true,
            "show_activation_icon = false\n[overlay]\nshow_activation_icon = true\nscale = 2\n[voice]\nvolume = "
            "1\n"},
        TomlEditCase{"NoTableAfterANonEmptyLastLine", "[overlay]\nshow_activation_icon = true", "voice", "input_device",
                     std::string("Mic"), "[overlay]\nshow_activation_icon = true\n\n[voice]\ninput_device = \"Mic\"\n"},
        TomlEditCase{"NoTableAfterABlankLastLineAddsNoSecondBlank", "a = 1\n\n", "voice", "input_device",
                     std::string("Mic"), "a = 1\n\n[voice]\ninput_device = \"Mic\"\n"},
        TomlEditCase{"LineEndsOfTheFileAreKept", "[overlay]\r\nscale = 2\r\n", "overlay", "show_activation_icon", true,
                     "[overlay]\r\nshow_activation_icon = true\r\nscale = 2\r\n"},
        TomlEditCase{"AHeaderInOtherCaseIsAnotherTable", "[Overlay]\nshow_activation_icon = false\n", "overlay",
                     "show_activation_icon", true,
                     "[Overlay]\nshow_activation_icon = false\n\n[overlay]\nshow_activation_icon = true\n"},
        TomlEditCase{"AKeyInAnInlineTableIsReplacedInPlace", "overlay = { a = \"éé\", show_activation_icon = true }\n",
                     "overlay", "show_activation_icon", false,
                     "overlay = { a = \"éé\", show_activation_icon = false }\n"},
        TomlEditCase{"AMultiLineValueIsReplacedWhole", "[voice]\ninput_device = \"\"\"old\nmic\"\"\" # x\n", "voice",
                     "input_device", std::string("New \"Pro\" mic"),
                     "[voice]\ninput_device = \"New \\\"Pro\\\" mic\" # x\n"}),
    [](const testing::TestParamInfo<TomlEditCase>& info) { return std::string(info.param.name); });

// Where no edit leaves the rest of the document as it was, or the text is no TOML, nothing is
// written and the caller is told why.
TEST(SetTomlValue, RefusesWhatItCannotEditAlone) {
  // A header of more parts than the reader may recurse through safely.
  std::string deep = "[a";
  // Builds a header of 41 dotted parts, "[a.a...a]", which must be refused as "nested too deep".
  for (int i = 0; i < 40; ++i) deep += ".a";
  deep += "]\nx = 1\n";
  struct Case {
    const char* name;
    std::string text;
    // A piece of text that the error message must contain, such as the line of the fault or the
    // kind of refusal.
    const char* why;
  } cases[] = {
      {"not TOML", "[overlay\nshow_activation_icon = true\n", "at line 1"},
      {"a table redefined", "[overlay]\na = 1\n[overlay]\nb = 2\n", "at line 3"},
      {"an inline table without the key", "overlay = { a = 1 }\n", "leaves the rest of the file"},
      {"a table where the value belongs", "[overlay.show_activation_icon]\na = 1\n", "leaves the rest of the file"},
      {"no table where the table belongs", "overlay = 5\n", "is not a table"},
      {"keys nested past the bound", deep, "nested too deep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row tries to set overlay.show_activation_icon to true, so each text is shaped to make
    // that one edit impossible or invalid.
    const auto edited = set_toml_value(c.text, "overlay", "show_activation_icon", true);
    // On failure, prints the text that was produced when a refusal was expected.
    ASSERT_FALSE(edited.has_value()) << *edited;
    EXPECT_NE(edited.error().find(c.why), std::string::npos) << edited.error();
  }
}

TEST(QuotedStringLiteral, EscapesQuotesBackslashesAndEveryControlCharacter) {
  EXPECT_EQ(quoted_string_literal("Микрофон \"USB\"").value(), "\"Микрофон \\\"USB\\\"\"");
  EXPECT_EQ(quoted_string_literal(std::string("a\\b\tc\nd\x01\x7f\0", 10)).value(),
            "\"a\\\\b\\tc\\nd\\u0001\\u007f\\u0000\"");
  EXPECT_FALSE(quoted_string_literal("bad \xff byte"));
}

}  // namespace
}  // namespace kyv::client_preferences
