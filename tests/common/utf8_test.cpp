/*
 * Tests the UTF-8 helpers: the well-formedness checks (with and without NUL), the lossy conversion
 * that shows bad bytes as replacement characters, character counting and stepping, Unicode
 * white-space finding and trimming, and full lower-casing. Most tests run a table of inputs
 * through one function under SCOPED_TRACE, so a failing row names itself. The kBytes table feeds
 * both checks and the lossy conversion, so each row states at once whether the bytes are valid and
 * how they are shown. The kLower table runs twice, once as is and once under a Turkish process
 * locale, to show that the result does not change.
 */
#include "common/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

#include "turkish_locale.hpp"

namespace kyv::common {
namespace {

using namespace std::string_literals;

// The three bytes lossy_utf8 writes in place of each byte that starts no well-formed sequence and
// of each NUL; the expected texts below are built from it.
const std::string kReplacement = "\xEF\xBF\xBD";

// Expected text for n bad bytes in a row: a four-byte sequence cut after three bytes expects
// replacements(3), one per byte, not one for the whole cut sequence.
std::string replacements(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += kReplacement;
  return out;
}

// Bytes, whether they are UTF-8 (without and with NUL allowed), and how they are shown: each byte
// that starts no well-formed sequence, and each NUL, as one U+FFFD.
struct Bytes {
  const char* what;
  std::string in;
  bool utf8;
  bool utf8_with_nul;
  std::string shown;
};

// Overlong, surrogate, out-of-range and five-byte rows expect one replacement per byte, so none of
// them collapses into a single replacement character.
const Bytes kBytes[] = {
    {"empty", "", true, true, ""},
    {"ASCII", "mods/jei.jar", true, true, "mods/jei.jar"},
    {"two, three and four bytes", "ё€😀", true, true, "ё€😀"},
    {"highest code point", "\xF4\x8F\xBF\xBF", true, true, "\xF4\x8F\xBF\xBF"},
    {"noncharacters are characters", "\xEF\xBF\xBE\xEF\xB7\x90", true, true, "\xEF\xBF\xBE\xEF\xB7\x90"},
    {"NUL", "a\0b"s, false, true, "a" + kReplacement + "b"},
    {"NUL at the end", "ok\0"s, false, true, "ok" + kReplacement},
    {"stray continuation byte", "a\x80z", false, false, "a" + kReplacement + "z"},
    {"byte never in UTF-8", "/tmp/\xff", false, false, "/tmp/" + kReplacement},
    {"another byte never in UTF-8", "\xfe", false, false, kReplacement},
    {"two-byte sequence cut at the end", "ok\xD0", false, false, "ok" + kReplacement},
    {"four-byte sequence cut at the end", "ok\xF0\x9F\x98", false, false, "ok" + replacements(3)},
    {"sequence cut by ASCII", "\xE2\x82z", false, false, replacements(2) + "z"},
    {"overlong slash", "\xC0\xAF", false, false, replacements(2)},
    {"overlong two bytes for DEL", "\xC1\xBF", false, false, replacements(2)},
    {"overlong NUL", "\xE0\x80\x80", false, false, replacements(3)},
    {"overlong four bytes", "\xF0\x80\x80\xAF", false, false, replacements(4)},
    {"high surrogate U+D800", "\xED\xA0\x80", false, false, replacements(3)},
    {"low surrogate U+DFFF", "\xED\xBF\xBF", false, false, replacements(3)},
    {"past U+10FFFF", "\xF4\x90\x80\x80", false, false, replacements(4)},
    {"old five-byte form", "\xF8\x88\x80\x80\x80", false, false, replacements(5)},
    {"good text around a bad byte", "Ёл\xffка", false, false, "Ёл" + kReplacement + "ка"},
};

TEST(Utf8, WellFormedTextIsKeptAndEveryOtherByteShownAsReplacement) {
  for (const auto& c : kBytes) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(is_utf8(c.in), c.utf8);
    EXPECT_EQ(is_utf8_allowing_nul(c.in), c.utf8_with_nul);
    EXPECT_EQ(lossy_utf8(c.in), c.shown);
    // Whatever the input, the lossy output passes the strict check that refuses NUL, which is why
    // NUL is replaced too.
    EXPECT_TRUE(is_utf8(lossy_utf8(c.in)));
  }
}

TEST(Utf8, CharactersAreCountedAsAScanStepsOverThem) {
  const struct {
    std::string in;
    std::size_t count;
  } cases[] = {{"", 0}, {"12345678", 8}, {"двадцать", 8}, {"€😀", 2}, {"a\0b"s, 3}, {"\xff\xfe", 2}, {"\xE2\x82z", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(character_count(c.in), c.count);
  }
}

// sequence_length gives the byte length of the first step: a whole well-formed character (2 for ё,
// 3 for €, 4 for the emoji) or 1 for a stray, cut or overlong lead byte; NUL is a step of 1 here,
// although is_utf8 refuses it.
TEST(Utf8, AScanStepsOverOneCharacterOrOneStrayByte) {
  const struct {
    std::string in;
    std::size_t length;
  } cases[] = {{"", 0},     {"a", 1},         {"\0x"s, 1},     {"ёж", 2},           {"€", 3},           {"😀!", 4},
               {"\xD0", 1}, {"\xE2\x82z", 1}, {"\xC0\xAF", 1}, {"\xED\xA0\x80", 1}, {"\xF0\x9F\x98", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(sequence_length(c.in), c.length);
  }
}

TEST(Utf8, WhiteSpaceIsUnicodes) {
  // NEL and the no-break spaces count as white space; U+180E, the zero-width space and U+FEFF do
  // not.
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000', U'\u200A',
                     U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_TRUE(is_white_space(c));
  }
  for (char32_t c : {U'a', U'\0', U'_', U'\u180E', U'\u200B', U'\uFEFF'}) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_FALSE(is_white_space(c));
  }
  // Trimming removes whole white-space characters from both ends only and stops at the first byte
  // that is not white space, so in the last row the stray bytes shield the no-break space between
  // them.
  const struct {
    std::string in;
    std::string trimmed;
    bool blank;
  } cases[] = {
      {"", "", true},
      {" \t\v\u0085\u00A0\u3000", "", true},
      {"\u2003 jei \u0085", "jei", false},
      {" a b ", "a b", false},
      {"\u200Bjei\u200B", "\u200Bjei\u200B", false},  // a zero-width space is no white space
      // A stray byte, a cut or overlong sequence and NUL are no white space: they stay.
      {" \xff ", "\xff", false},
      {" \0 "s, "\0"s, false},
      {"\xE2\x80 jei \xE2\x80", "\xE2\x80 jei \xE2\x80", false},
      {"\xC0\xA0jei\xC0\xA0", "\xC0\xA0jei\xC0\xA0", false},
      {"\u3000\xff\u00A0\xff\u3000", "\xff\u00A0\xff", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trim_white_space(c.in), c.trimmed);
    EXPECT_EQ(is_blank(c.in), c.blank);
  }
}

TEST(Utf8, AScanTakesOneWhiteSpaceCharacterAtATime) {
  const struct {
    std::string in;
    std::size_t length;
  } cases[] = {{"", 0},   {" x", 1},   {"\t\t", 1},     {"\u0085x", 2},  {"\u3000 ", 3},
               {"x ", 0}, {"\0 "s, 0}, {"\xC0\xA0", 0}, {"\xE2\x80", 0}, {"\u200B", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(leading_white_space(c.in), c.length);
  }
}

struct Case {
  std::string in;
  std::string out;
};

// Full lower-casing can lengthen the text: U+0130 becomes i plus a combining dot. A stray byte
// comes out as the replacement character.
const Case kLower[] = {
    {"IRIS-1.21.1.JAR", "iris-1.21.1.jar"},
    {"Ёлка.jar", "ёлка.jar"},
    {"ΟΔΟΣ", "οδος"},       // final sigma
    {"\u0130", "i\u0307"},  // capital I with dot: the full mapping adds the combining dot
    {"\u212A", "k"},        // Kelvin sign
    {"already lower", "already lower"},
    {"", ""},
    {"a\xff"
     "b",
     "a\uFFFD"
     "b"},
};

TEST(UnicodeLower, FullMappingUnderTheRootLocale) {
  for (const auto& c : kLower) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(unicode_lower(c.in), c.out);
  }
}

TEST(UnicodeLower, TheProcessLocaleChangesNothing) {
  test::TurkishLocale turkish;
  if (!turkish.active()) GTEST_SKIP() << "no Turkish locale can be compiled on this machine";
  EXPECT_EQ(unicode_lower("IRIS"), "iris");
  for (const auto& c : kLower) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(unicode_lower(c.in), c.out);
  }
}

}  // namespace
}  // namespace kyv::common
