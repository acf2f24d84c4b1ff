/*
 * Exercises the kyv::json writer: write_pretty and write_compact turn a described record into
 * text, or an error whose description names the field. The tests fix the exact layout (declaration
 * order, two-space indent, escapes, compact containers), check that the written text reads back
 * equal through read<T>, and check that float output is the shortest text that reads back
 * bit-exact. Non-finite numbers must be refused, both in typed fields and inside raw JSON.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "json/json.hpp"

namespace sample_write {

enum class Mode { fast, slow };
inline auto describe(kyv::json::tag<Mode>) {
  return kyv::json::variants<Mode>({{Mode::fast, "fast"}, {Mode::slow, "slow"}});
}

struct Point {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
inline auto describe(kyv::json::tag<Point>) {
  using namespace kyv::json;
  return record<Point>("Point", required("x", &Point::x), required("y", &Point::y));
}

struct Doc {
  // zeta is declared first, so its place ahead of alpha shows that fields are written in
  // declaration order, not sorted.
  std::string zeta;
  std::optional<std::string> alpha;
  float level = 0.35F;
  std::vector<std::string> items;
  std::vector<Point> points;
  Mode mode = Mode::fast;
  std::map<std::string, std::uint64_t> sizes;
  nlohmann::json raw;
  friend bool operator==(const Doc&, const Doc&) = default;
};
inline auto describe(kyv::json::tag<Doc>) {
  using namespace kyv::json;
  // level and items are required but still written when empty or zero. alpha is written as null
  // when it holds no value.
  return record<Doc>("Doc", required("zeta", &Doc::zeta), optional("alpha", &Doc::alpha),
                     required("level", &Doc::level), required("items", &Doc::items), defaulted("points", &Doc::points),
                     defaulted("mode", &Doc::mode), defaulted("sizes", &Doc::sizes), defaulted("raw", &Doc::raw));
}

struct Single {
  float value = 0;
};
inline auto describe(kyv::json::tag<Single>) {
  using namespace kyv::json;
  return record<Single>("Single", required("value", &Single::value));
}

}  // namespace sample_write

namespace kyv::json {
namespace {

using sample_write::Doc;
using sample_write::Mode;
using sample_write::Point;
using sample_write::Single;

Doc example() {
  Doc d;
  d.zeta = "z\n\"q\"\x01 ж";
  d.items = {"a", "b"};
  d.points = {{1, 2}};
  d.mode = Mode::slow;
  // The largest uint64_t must be written as an exact integer, not as a float.
  d.sizes = {{"k", 18446744073709551615ULL}};
  // The raw object's keys come out as "a" then "b", the reverse of the parse order: the expected
  // text shows the value's own key order, unlike record fields.
  d.raw = nlohmann::json::parse(R"({"b":1,"a":[true]})");
  return d;
}

TEST(JsonWrite, PrettyFormIsTwoSpaceIndentedInDeclarationOrder) {
  auto text = write_pretty(example());
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text,
            "{\n"
            "  \"zeta\": \"z\\n\\\"q\\\"\\u0001 ж\",\n"
            "  \"alpha\": null,\n"
            "  \"level\": 0.35,\n"
            "  \"items\": [\n"
            "    \"a\",\n"
            "    \"b\"\n"
            "  ],\n"
            "  \"points\": [\n"
            "    {\n"
            "      \"x\": 1,\n"
            "      \"y\": 2\n"
            "    }\n"
            "  ],\n"
            "  \"mode\": \"slow\",\n"
            "  \"sizes\": {\n"
            "    \"k\": 18446744073709551615\n"
            "  },\n"
            "  \"raw\": {\n"
            "    \"a\": [\n"
            "      true\n"
            "    ],\n"
            "    \"b\": 1\n"
            "  }\n"
            "}");
}

TEST(JsonWrite, CompactFormHasNoWhiteSpaceAndEmptyContainersStayShort) {
  Doc d;
  d.zeta = "z";
  d.alpha = "a";
  d.level = 1.0F;
  // A whole float is written with ".0" (1.0F becomes 1.0), and an empty optional, list and map
  // become null, [] and {}.
  EXPECT_EQ(write_compact(d).value(),
            R"({"zeta":"z","alpha":"a","level":1.0,"items":[],"points":[],"mode":"fast","sizes":{},"raw":null})");
  auto pretty = write_pretty(d).value();
  // Pretty form keeps empty containers on one line rather than opening and closing them on
  // separate lines.
  EXPECT_NE(pretty.find("\"items\": [],\n"), std::string::npos) << pretty;
  EXPECT_NE(pretty.find("\"sizes\": {},\n"), std::string::npos) << pretty;
}

TEST(JsonWrite, WrittenTextReadsBackEqual) {
  const Doc d = example();
  EXPECT_EQ(read<Doc>(write_pretty(d).value()), d);
  EXPECT_EQ(read<Doc>(write_compact(d).value()), d);
}

TEST(JsonWrite, FloatsAreWrittenByTheirShortestTextAndReadBackExactly) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {{0.35F, "0.35"}, {1.0F, "1.0"},    {0.1F, "0.1"},
               {-2.5F, "-2.5"}, {1e-7F, "1e-07"}, {3.4028235e38F, "3.4028235e+38"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(write_compact(Single{c.value}).value(), fmt::format(R"({{"value":{}}})", c.text));
  }
  // The fixed seed makes the 20000 bit patterns the same on every run. Infinities and NaNs are
  // skipped because the writer refuses them. memcmp compares the bits, so -0.0 must come back as
  // -0.0 and not as 0.0.
  std::mt19937 random(7);
  std::uniform_int_distribution<std::uint32_t> bits;
  for (int i = 0; i < 20000; ++i) {
    std::uint32_t b = bits(random);
    float f = 0;
    std::memcpy(&f, &b, sizeof f);
    if (!std::isfinite(f)) continue;
    auto text = write_compact(Single{f}).value();
    auto back = read<Single>(text);
    ASSERT_TRUE(back) << text;
    ASSERT_EQ(std::memcmp(&back->value, &f, sizeof f), 0) << text;
  }
}

TEST(JsonWrite, NonFiniteNumbersAreNeverWritten) {
  for (float f : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                  std::numeric_limits<float>::quiet_NaN()}) {
    auto text = write_pretty(Single{f});
    ASSERT_FALSE(text) << *text;
    // The error names the field holding the value.
    EXPECT_EQ(text.error().description, "cannot write a non-finite number in field `value`");
  }
  Doc d;
  // A non-finite double inside raw JSON is refused too, not only in typed float fields.
  d.raw = nlohmann::json::array({1, std::numeric_limits<double>::infinity()});
  EXPECT_FALSE(write_compact(d));
}

}  // namespace
}  // namespace kyv::json
