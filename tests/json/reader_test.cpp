/*
 * Exercises the kyv::json reader on small record types whose describe() overloads list their
 * members, checking both the values read and the exact error text for each kind of bad input.
 * read<T> returns an expected-like result whose error holds a description, a line and a column,
 * and text() joins them as "… at line L column C". sample_with, nested and error_of build inputs
 * and turn failed reads into comparable strings. Columns in the expected messages are 1-based and
 * mostly point at the last character of the offending token.
 */
#include <gtest/gtest.h>
#include <limits>
#include <string>

#include "json/json.hpp"

namespace sample {

// Two required members, so an Inner may be written as an object with both keys or as a two-element
// array such as ["n",3].
struct Inner {
  std::string name;
  std::uint32_t count = 0;
  friend bool operator==(const Inner&, const Inner&) = default;
};
// Found through the tag<Inner> argument: argument-dependent lookup also searches namespace sample,
// the namespace of the template argument.
inline auto describe(kyv::json::tag<Inner>) {
  using namespace kyv::json;
  return record<Inner>("Inner", required("name", &Inner::name), required("count", &Inner::count));
}

enum class Side { client, server, both };
// Each enumerator maps to one exact string; matching is case-sensitive, so "Client" is an unknown
// variant and a number is not a variant identifier at all.
inline auto describe(kyv::json::tag<Side>) {
  return kyv::json::variants<Side>({{Side::client, "client"}, {Side::server, "server"}, {Side::both, "both"}});
}

struct Sample {
  std::string id;
  // Optional: an absent key and a JSON null both leave std::nullopt, but giving the key twice is
  // still a duplicate even when the first value was null.
  std::optional<std::string> note;
  std::uint32_t small = 0;
  std::uint64_t big = 0;
  Inner inner;
  Side side = Side::both;
  std::vector<std::string> tags;
  std::map<std::string, bool> flags;
  // Defaulted members keep these initializers when their key is absent; the tests expect volume to
  // stay 0.35F and enabled to stay true.
  float volume = 0.35F;
  // A raw JSON member holds any value, but it shares the reader's depth cap, with the enclosing
  // record counting as one level.
  nlohmann::json raw;
  bool enabled = true;
  friend bool operator==(const Sample&, const Sample&) = default;
};
inline auto describe(kyv::json::tag<Sample>) {
  using namespace kyv::json;
  // Argument order fixes the element order of the array form and the order in which missing
  // required fields are reported. required fields must be present; optional ones accept absence or
  // null; defaulted ones accept absence but reject null.
  return record<Sample>(
      "Sample", required("id", &Sample::id), optional("note", &Sample::note), required("small", &Sample::small),
      required("big", &Sample::big), required("inner", &Sample::inner), required("side", &Sample::side),
      defaulted("tags", &Sample::tags), defaulted("flags", &Sample::flags), defaulted("volume", &Sample::volume),
      defaulted("raw", &Sample::raw), defaulted("enabled", &Sample::enabled));
}

struct Wide {
  std::int64_t signed_value = 0;
  double wide = 0;
  std::optional<Inner> maybe;
  std::unordered_map<std::string, Inner> by_name;
  friend bool operator==(const Wide&, const Wide&) = default;
};
inline auto describe(kyv::json::tag<Wide>) {
  using namespace kyv::json;
  // The JSON key "signed" differs from the member name signed_value, so keys come only from these
  // strings.
  return record<Wide>("Wide", defaulted("signed", &Wide::signed_value), defaulted("wide", &Wide::wide),
                      optional("maybe", &Wide::maybe), defaulted("byName", &Wide::by_name));
}

}  // namespace sample

namespace kyv::json {
namespace {

using sample::Inner;
using sample::Sample;
using sample::Side;
using sample::Wide;

// The smallest complete Sample, with a hole where a test puts one more member.
std::string sample_with(std::string_view extra) {
  // The base text is 74 characters and the closing brace is the 75th, so an extra member starts at
  // column 76. As a 0-based offset, 66 is the opening quote of "client" and 67 its first letter;
  // the unknown_variant and variant_of_wrong_type cases rely on those offsets.
  std::string text = R"({"id":"a","small":1,"big":2,"inner":{"name":"n","count":3},"side":"client")";
  // With no extra, no comma is added, so sample_with("") is still valid JSON.
  if (!extra.empty()) text += fmt::format(",{}", extra);
  return text + "}";
}

template <class T>
std::string error_of(std::string_view text) {
  auto result = read<T>(text);
  // A successful read returns a marker that no expected error text equals, so the comparison fails
  // with a readable message.
  if (result) return "(read)";
  return result.error().text();
}

TEST(JsonRead, ReadsObjectFormWithDefaultsForAbsentFields) {
  auto s = read<Sample>(sample_with(""));
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->id, "a");
  EXPECT_EQ(s->note, std::nullopt);
  EXPECT_EQ(s->small, 1u);
  EXPECT_EQ(s->big, 2u);
  EXPECT_EQ(s->inner, (Inner{"n", 3}));
  EXPECT_EQ(s->side, Side::client);
  EXPECT_TRUE(s->tags.empty());
  EXPECT_TRUE(s->flags.empty());
  EXPECT_EQ(s->volume, 0.35F);
  EXPECT_TRUE(s->raw.is_null());
  EXPECT_TRUE(s->enabled);
}

TEST(JsonRead, SkipsUnknownKeysWhateverTheyHoldAndMatchesKeysExactly) {
  // The unknown "zzz" value is nested deeply and skipped whole, and "Note" does not match "note",
  // so note stays empty.
  auto s = read<Sample>(sample_with(R"("zzz":{"a":[1,2,{"b":null,"c":[[[]]]}],"d":"x"},"Note":"other","tags":["t"])"));
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->note, std::nullopt);
  EXPECT_EQ(s->tags, std::vector<std::string>{"t"});
  // Here inner is given in array form inside an object, and "ID" does not count as "id". The
  // missing field is reported at the closing brace, which is column 58 of this 58-character text.
  EXPECT_EQ(error_of<Sample>(R"({"ID":"a","small":1,"big":2,"inner":["n",3],"side":"both"})"),
            "missing field `id` at line 1 column 58");
}

TEST(JsonRead, NullIsNoneOnlyForOptionalFields) {
  auto s = read<Sample>(sample_with(R"("note":null)"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->note, std::nullopt);
  EXPECT_EQ(read<Sample>(sample_with(R"("note":"hi")"))->note, "hi");
  // "tags" is a 6-character key at columns 76–81, the colon is at 82, and null spans 83–86, so the
  // error points at column 86, where null ends.
  EXPECT_EQ(error_of<Sample>(sample_with(R"("tags":null)")),
            "invalid type: null, expected a sequence at line 1 column 86");
  EXPECT_EQ(error_of<Sample>(sample_with(R"("enabled":null)")),
            "invalid type: null, expected a boolean at line 1 column 89");
}

TEST(JsonRead, ArrayFormTakesFieldsInDeclarationOrder) {
  // Seven elements cover every required member plus one defaulted one, and the four members after
  // tags keep their defaults. The nested Inner is itself given in array form.
  auto s = read<Sample>(R"(["a", null, 7, 8, ["n", 3], "server", ["x"]])");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->id, "a");
  EXPECT_EQ(s->small, 7u);
  EXPECT_EQ(s->inner, (Inner{"n", 3}));
  EXPECT_EQ(s->side, Side::server);
  EXPECT_EQ(s->tags, std::vector<std::string>{"x"});
  EXPECT_TRUE(s->enabled);
}

struct Preset {
  // Non-empty initializers show whether a given value replaces the default or is merged into it.
  std::vector<std::string> list{"default"};
  std::map<std::string, std::uint32_t> counts{{"default", 1}};
};
inline auto describe(tag<Preset>) {
  return record<Preset>("Preset", defaulted("list", &Preset::list), defaulted("counts", &Preset::counts));
}

TEST(JsonRead, GivenListsAndMapsReplaceTheDefaultsInsteadOfExtendingThem) {
  auto given = read<Preset>(R"({"list":["a"],"counts":{"b":2}})");
  ASSERT_TRUE(given) << given.error().text();
  EXPECT_EQ(given->list, std::vector<std::string>{"a"});
  EXPECT_EQ(given->counts, (std::map<std::string, std::uint32_t>{{"b", 2}}));
  // Every Preset member is defaulted, so an empty object is a complete Preset.
  auto absent = read<Preset>("{}");
  EXPECT_EQ(absent->list, std::vector<std::string>{"default"});
  EXPECT_EQ(absent->counts.size(), 1u);
}

TEST(JsonRead, RepeatedKeyInAMapKeepsTheLastValue) {
  // In a map member a repeated key is not an error and the later value wins. A repeated record
  // field, by contrast, is a duplicate-field error.
  auto s = read<Sample>(sample_with(R"("flags":{"a":true,"b":false,"a":false})"));
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->flags, (std::map<std::string, bool>{{"a", false}, {"b", false}}));
}

TEST(JsonRead, FloatFieldsTakeAnyNumberAndKeepTheNearestValue) {
  EXPECT_EQ(read<Sample>(sample_with(R"("volume":1)"))->volume, 1.0F);
  EXPECT_EQ(read<Sample>(sample_with(R"("volume":0.35)"))->volume, 0.35F);
  EXPECT_EQ(read<Sample>(sample_with(R"("volume":-2)"))->volume, -2.0F);
  // This literal is exactly the largest finite float, so it converts with no loss.
  EXPECT_EQ(read<Sample>(sample_with(R"("volume":3.4028234663852886e38)"))->volume, std::numeric_limits<float>::max());
  // A value too small for a float becomes 0.0F rather than an error.
  EXPECT_EQ(read<Sample>(sample_with(R"("volume":1e-50)"))->volume, 0.0F);
  // Beyond the 32-bit range there is no nearest value to keep (converting would be undefined).
  EXPECT_EQ(error_of<Sample>(sample_with(R"("volume":1e39)")),
            "invalid value: floating point `1e+39`, expected f32 at line 1 column 88");
  // This is just below the lowest finite float, so the negative side of the range is refused as
  // well.
  EXPECT_EQ(error_of<Sample>(sample_with(R"("volume":-3.5e38)")),
            "invalid value: floating point `-3.5e+38`, expected f32 at line 1 column 91");
}

TEST(JsonRead, SignedWideOptionalAndHashMapMembers) {
  auto w = read<Wide>(R"({"signed":-5,"wide":2.5,"maybe":{"name":"m","count":1},"byName":{"k":["v",2]}})");
  ASSERT_TRUE(w) << w.error().text();
  EXPECT_EQ(w->signed_value, -5);
  EXPECT_EQ(w->wide, 2.5);
  EXPECT_EQ(w->maybe, (Inner{"m", 1}));
  EXPECT_EQ(w->by_name.at("k"), (Inner{"v", 2}));
  // Only maybe is given, so the other three defaulted members keep their defaults and the whole
  // record still reads.
  EXPECT_EQ(read<Wide>(R"({"maybe":null})")->maybe, std::nullopt);
  // read<T> also takes a bare container at the top level, with no enclosing record.
  EXPECT_EQ(read<std::vector<std::uint32_t>>("[1, 2, 3]"), (std::vector<std::uint32_t>{1, 2, 3}));
}

template <class T>
std::string read_number(std::string_view text) {
  auto value = read<T>(text);
  // The unary plus promotes std::uint8_t to int, so fmt prints 255 and not a character.
  // description holds the message without the " at line … column …" part that text() adds.
  return value ? fmt::format("{}", +*value) : value.error().description;
}

// Each integer type takes exactly its own range, and a number with a fraction is a type error
// rather than a range error. A double takes any integer, rounded to the nearest value:
// 18446744073709551615 prints as 1.8446744073709552e+19.
TEST(JsonRead, NumbersTakeExactlyTheRangeOfTheirType) {
  struct Case {
    std::string got;
    const char* expected;
  } cases[] = {
      {read_number<std::uint8_t>("255"), "255"},
      {read_number<std::uint8_t>("256"), "invalid value: integer `256`, expected u8"},
      {read_number<std::uint16_t>("65535"), "65535"},
      {read_number<std::uint16_t>("-1"), "invalid value: integer `-1`, expected u16"},
      {read_number<std::int32_t>("-2147483648"), "-2147483648"},
      {read_number<std::int32_t>("-2147483649"), "invalid value: integer `-2147483649`, expected i32"},
      {read_number<std::int32_t>("2147483648"), "invalid value: integer `2147483648`, expected i32"},
      {read_number<std::int64_t>("-9223372036854775808"), "-9223372036854775808"},
      {read_number<std::int64_t>("9223372036854775807"), "9223372036854775807"},
      {read_number<std::int64_t>("9223372036854775808"), "invalid value: integer `9223372036854775808`, expected i64"},
      {read_number<std::int32_t>("1.5"), "invalid type: floating point `1.5`, expected i32"},
      {read_number<double>("-3"), "-3"},
      {read_number<double>("18446744073709551615"), "1.8446744073709552e+19"},
      {read_number<double>("true"), "invalid type: boolean `true`, expected f64"},
  };
  for (const auto& c : cases) {
    // Labels any failure with the expected text, since the cases are unnamed.
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.got, c.expected);
  }
}

// name becomes the gtest parameter name, so it must be unique and a valid identifier.
struct ErrorCase {
  const char* name;
  std::string text;
  std::string error;
};

class SampleErrors : public testing::TestWithParam<ErrorCase> {};

// Compares text(), so both the wording and the position must match.
TEST_P(SampleErrors, NamesTheFaultAndWhereItWasMet) { EXPECT_EQ(error_of<Sample>(GetParam().text), GetParam().error); }

// The first four cases show that a duplicate is reported at the end of the repeated key. In
// {"id":"a","id" that key spans columns 11–14, so the error is at 14, and the position in a
// multi-line text counts lines from 1. Missing fields are reported in declaration order at the
// object's closing brace, and a duplicate is reported before any field goes missing. A string of
// digits is not a number, and 1024.0 is refused for u64 because it was written as a float.
// Array-form lengths are checked against the full member count, and an optional member does not
// let the array stop early. NUL bytes are reported where the first one stands, and a leading
// byte-order mark is treated as an unexpected value.
INSTANTIATE_TEST_SUITE_P(
    Reader, SampleErrors,
    testing::Values(
        ErrorCase{"duplicate", R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
        ErrorCase{"duplicate_after_null", sample_with(R"("note":null,"note":"x")"),
                  "duplicate field `note` at line 1 column 93"},
        ErrorCase{"duplicate_on_later_line", "{\n  \"id\": \"a\",\n  \"id\": \"b\"\n}",
                  "duplicate field `id` at line 3 column 6"},
        ErrorCase{"first_missing_in_declaration_order", R"({"inner":{"name":"n","count":1}})",
                  "missing field `id` at line 1 column 32"},
        ErrorCase{"missing_after_present", R"({"id":"a","side":"both"})", "missing field `small` at line 1 column 24"},
        ErrorCase{"missing_in_nested", R"({"id":"a","small":1,"big":2,"inner":{"name":"n"}})",
                  "missing field `count` at line 1 column 48"},
        ErrorCase{"duplicate_before_missing", R"({"small":1,"small":2})",
                  "duplicate field `small` at line 1 column 18"},
        ErrorCase{"string_for_text_number", R"({"id":5})",
                  "invalid type: integer `5`, expected a string at line 1 column 7"},
        ErrorCase{"object_for_text", R"({"id":{}})", "invalid type: map, expected a string at line 1 column 7"},
        ErrorCase{"array_for_text", R"({"id":[]})", "invalid type: sequence, expected a string at line 1 column 7"},
        ErrorCase{"scalar_for_record", R"({"id":"a","small":1,"big":2,"inner":"x"})",
                  "invalid type: string \"x\", expected struct Inner at line 1 column 39"},
        ErrorCase{"scalar_for_root_record", "true",
                  "invalid type: boolean `true`, expected struct Sample at line 1 column 4"},
        ErrorCase{"u32_too_large", R"({"id":"a","small":4294967296})",
                  "invalid value: integer `4294967296`, expected u32 at line 1 column 28"},
        ErrorCase{"u32_negative", R"({"id":"a","small":-1})",
                  "invalid value: integer `-1`, expected u32 at line 1 column 20"},
        ErrorCase{"u32_fraction", R"({"id":"a","small":21.5})",
                  "invalid type: floating point `21.5`, expected u32 at line 1 column 22"},
        ErrorCase{"u32_digits_in_string", R"({"id":"a","small":"5"})",
                  "invalid type: string \"5\", expected u32 at line 1 column 21"},
        ErrorCase{"u64_integral_float", R"({"id":"a","small":1,"big":1024.0})",
                  "invalid type: floating point `1024.0`, expected u64 at line 1 column 32"},
        ErrorCase{"u64_beyond_range", R"({"id":"a","small":1,"big":18446744073709551616})",
                  "invalid type: floating point `18446744073709551616.0`, expected u64 at line 1 column 46"},
        ErrorCase{"u64_negative", R"({"id":"a","small":1,"big":-1})",
                  "invalid value: integer `-1`, expected u64 at line 1 column 28"},
        ErrorCase{"unknown_variant", sample_with("").replace(67, 6, "Client"),
                  "unknown variant `Client`, expected one of `client`, `server`, `both` at line 1 column 74"},
        ErrorCase{"variant_of_wrong_type", sample_with("").replace(66, 8, "1"),
                  "invalid type: integer `1`, expected variant identifier at line 1 column 67"},
        ErrorCase{"map_value_of_wrong_type", sample_with(R"("flags":{"a":"true"})"),
                  "invalid type: string \"true\", expected a boolean at line 1 column 94"},
        ErrorCase{"list_element_of_wrong_type", sample_with(R"("tags":["a",2])"),
                  "invalid type: integer `2`, expected a string at line 1 column 88"},
        ErrorCase{"array_too_short", R"(["a", null, 1])",
                  "invalid length 3, expected struct Sample with 11 elements at line 1 column 14"},
        ErrorCase{"array_nested_too_short", R"(["a", null, 1, 2, ["n"], "both"])",
                  "invalid length 1, expected struct Inner with 2 elements at line 1 column 23"},
        ErrorCase{"array_optional_element_needed", R"(["a"])",
                  "invalid length 1, expected struct Sample with 11 elements at line 1 column 5"},
        ErrorCase{"array_too_long", R"(["a",null,1,2,["n",3,"extra"],"both"])",
                  "trailing characters at line 1 column 22"},
        ErrorCase{"trailing_word", sample_with("") + " x", "trailing characters at line 1 column 77"},
        ErrorCase{"trailing_second_value", sample_with("") + "\n{}", "trailing characters at line 2 column 1"},
        ErrorCase{"empty", "", "EOF while parsing a value at line 1 column 0"},
        ErrorCase{"blank", " \n ", "EOF while parsing a value at line 2 column 1"},
        ErrorCase{"eof_in_object", R"({"id":"a")", "EOF while parsing an object at line 1 column 9"},
        ErrorCase{"eof_after_colon", R"({"id":)", "EOF while parsing a value at line 1 column 6"},
        ErrorCase{"eof_in_string", R"({"id":"a)", "EOF while parsing a string at line 1 column 8"},
        ErrorCase{"eof_in_list", R"({"tags":["a")", "EOF while parsing a list at line 1 column 12"},
        ErrorCase{"trailing_comma_object", R"({"id":"a",})", "trailing comma at line 1 column 11"},
        ErrorCase{"trailing_comma_array", sample_with(R"("tags":["a", ])"), "trailing comma at line 1 column 89"},
        ErrorCase{"number_out_of_range", sample_with(R"("volume":1e400)"), "number out of range at line 1 column 89"},
        // NUL bytes (a file zeroed by a crash) and a byte-order mark are refused where they stand.
        ErrorCase{"all_nul", std::string(64, '\0'), "unexpected NUL byte at line 1 column 1"},
        ErrorCase{"nul_after_value", sample_with("") + std::string(3, '\0'), "unexpected NUL byte at line 1 column 76"},
        ErrorCase{"nul_in_string", std::string("{\"id\":\"a\0b\"}", 12), "unexpected NUL byte at line 1 column 9"},
        ErrorCase{"nul_between_members", std::string("{\"id\":\"a\",\n\0\"small\":1}", 22),
                  "unexpected NUL byte at line 2 column 1"},
        ErrorCase{"nul_in_number", std::string("{\"id\":\"a\",\"small\":1\0}", 21),
                  "unexpected NUL byte at line 1 column 20"},
        ErrorCase{"byte_order_mark", "\xEF\xBB\xBF" + sample_with(""), "expected value at line 1 column 1"}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST(JsonRead, SyntaxErrorsKeepTheParsersWordingWithoutEchoingInput) {
  // The colon is missing. The parser's error lands at column 20, the end of the unexpected string,
  // but the description must not echo that string or the name of the exception class.
  auto e = read<Sample>("{\"id\" \"secret-value\"}");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().line, 1u);
  EXPECT_EQ(e.error().column, 20u);
  EXPECT_NE(e.error().description.find("syntax error"), std::string::npos) << e.error().description;
  EXPECT_EQ(e.error().description.find("secret"), std::string::npos) << e.error().description;
  EXPECT_EQ(e.error().description.find("json.exception"), std::string::npos) << e.error().description;
}

TEST(JsonRead, ASyntaxErrorBeforeANulIsTheOneReported) {
  // The stray ']' at column 6 comes before the NUL, so the syntax error is reported and the NUL
  // never is.
  auto e = read<Sample>(std::string("{\"id\"]\0", 7));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().column, 6u);
  EXPECT_EQ(e.error().description.find("NUL"), std::string::npos) << e.error().description;
}

TEST(JsonRead, InvalidUtf8InAStringIsRefused) {
  // These bytes in the note are not valid UTF-8. The test checks only that reading fails and that
  // a line is given.
  auto e = read<Sample>(sample_with("\"note\":\"\xC3\x28\""));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().line, 1u);
}

std::string nested(std::size_t depth, std::string_view inner = "1") {
  // For example, nested(2) gives "[[1]]": depth counts the opened brackets.
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(JsonDepth, RawValuesAreCappedCountingTheRecord) {
  // The record is one level; the raw value may open 126 more.
  EXPECT_TRUE(read<Sample>(sample_with("\"raw\":" + nested(126))));
  // Six characters of "raw": sit at columns 76–81 and the brackets start at column 82, so the
  // 127th bracket is at column 81 + 127 = 208. The error points at the bracket that opens one
  // level too many.
  auto deep = read<Sample>(sample_with("\"raw\":" + nested(127)));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().description, "recursion limit exceeded");
  EXPECT_EQ(deep.error().column, 81u + 127u);
}

TEST(JsonDepth, HostileNestingOfReadValuesIsRefusedWithoutExhaustingTheStack) {
  // A million brackets must fail at column 128 instead of recursing a million deep, so parse_value
  // stops at its own default cap.
  auto value = parse_value(nested(1'000'000));
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().text(), "recursion limit exceeded at line 1 column 128");
  // This fails on the type and not on depth: the third bracket stands where a u32 is expected.
  auto list = read<std::vector<std::vector<std::uint32_t>>>(nested(3));
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().description, "invalid type: sequence, expected u32");
}

TEST(JsonDepth, SkippedValuesAreScannedWithoutTheCap) {
  // An unknown key's value is skipped without the cap, so 100000 levels are accepted there.
  EXPECT_TRUE(read<Sample>(sample_with("\"unknown\":" + nested(100'000))));
  // A skipped value is still checked for syntax, so the trailing comma inside it is reported.
  EXPECT_EQ(read<Sample>(sample_with("\"unknown\":" + nested(3, "1,]"))).error().description, "trailing comma");
}

TEST(JsonParseValue, ReadsAnyValueWithTheSameSyntaxRules) {
  auto v = parse_value(R"({"b":[1,-2,2.5,"x",null,true],"a":{"k":1,"k":2}})");
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ((*v)["b"], nlohmann::json::parse(R"([1,-2,2.5,"x",null,true])"));
  // parse_value keeps the last value of a repeated key, as map members do.
  EXPECT_EQ((*v)["a"]["k"], 2);
  EXPECT_EQ(parse_value("{} {}").error().text(), "trailing characters at line 1 column 4");
  EXPECT_EQ(parse_value("[1, 2,]").error().text(), "trailing comma at line 1 column 7");
  // The second argument bounds nesting: three arrays need a bound of at least 3.
  EXPECT_FALSE(parse_value("[[[1]]]", 2));
  EXPECT_TRUE(parse_value("[[[1]]]", 3));
  EXPECT_EQ(parse_value("  42  ").value(), 42);
  EXPECT_EQ(parse_value("42x").error().text(), "trailing characters at line 1 column 3");
}

TEST(JsonReadValue, ReadsARecordFromAnAlreadyParsedValue) {
  auto parsed = nlohmann::json::parse(R"({"name":"n","count":4,"other":[1]})");
  // read_value takes an already parsed nlohmann::json, applies the same field rules and ignores
  // the unknown "other".
  EXPECT_EQ(read_value<Inner>(parsed), (Inner{"n", 4}));
  // Only the description is compared here.
  EXPECT_EQ(read_value<Inner>(nlohmann::json::parse(R"({"name":"n"})")).error().description, "missing field `count`");
}

}  // namespace
}  // namespace kyv::json
