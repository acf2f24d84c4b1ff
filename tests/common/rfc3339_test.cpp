// RFC 3339 times: reading any offset into UTC and writing the fewest fraction digits.
#include <gtest/gtest.h>

#include <optional>

#include <date/date.h>

#include "common/rfc3339.hpp"

namespace kyv::common {
namespace {

using namespace std::chrono;
using namespace date::literals;

// Seconds since 1970 in UTC and the fraction's digits.
Rfc3339Time at(std::int64_t seconds, std::string fraction = "") { return {seconds, std::move(fraction)}; }

constexpr std::int64_t k2000 = 946684800;

TEST(Rfc3339, ReadsAnyOffsetAndFractionIntoUtc) {
  struct Case {
    const char* text;
    std::optional<Rfc3339Time> expected;
  } cases[] = {
      {"2000-01-01T00:00:00Z", at(k2000)},
      {"2000-01-01t00:00:00z", at(k2000)},
      {"2000-01-01T03:00:00+03:00", at(k2000)},
      {"1999-12-31T23:30:00-00:30", at(k2000)},
      {"2000-01-01T00:00:00.5Z", at(k2000, "5")},
      {"2000-01-01T00:00:00.500Z", at(k2000, "5")},
      {"2000-01-01T00:00:00.000Z", at(k2000)},
      {"2000-01-01T00:00:00.123456789+00:00", at(k2000, "123456789")},
      {"2000-01-01T00:00:00.123456789012Z", at(k2000, "123456789012")},
      {"2000-02-29T00:00:00Z", at(k2000 + 59 * 86400)},
      // Every four-digit year, also those a nanosecond clock cannot hold.
      {"9999-12-31T23:59:59Z", at(253402300799)},
      {"2262-04-11T23:47:16.854775808Z", at(9223372036, "854775808")},
      {"1500-01-01T00:00:00Z", at(-14831769600)},
      {"0001-01-01T00:00:00Z", at(-62135596800)},
      {"0000-03-01T00:00:00Z", at(-62162035200)},
      // A leap second is read as the start of the next second, only at 23:59 UTC.
      {"2016-12-31T23:59:60Z", at(1483228800)},
      {"2016-12-31T23:59:60.5Z", at(1483228800, "5")},
      {"2017-01-01T02:59:60+03:00", at(1483228800)},
      {"2016-12-31T22:59:60Z", std::nullopt},
      {"2016-12-31T23:58:60Z", std::nullopt},
      {"2016-12-31T23:59:61Z", std::nullopt},
      {"2000-01-01 00:00:00Z", std::nullopt},
      {"2000-01-01T00:00:00", std::nullopt},
      {"2000-1-01T00:00:00Z", std::nullopt},
      {"2000-01-01T00:00:00.Z", std::nullopt},
      {"2000-01-01T24:00:00Z", std::nullopt},
      {"2001-02-29T00:00:00Z", std::nullopt},
      {"2000-01-01T00:00:00+0300", std::nullopt},
      {"2000-01-01T00:00:00Z ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_rfc3339(c.text), c.expected);
  }
}

// Ordered as the moments are, across the nanosecond clock's ends and below its resolution.
TEST(Rfc3339, ComparesWithoutOverflow) {
  const auto now = rfc3339_time(TimePoint(date::sys_days(2026_y / date::December / 14) + 10h));
  const auto read = [](const char* text) { return parse_rfc3339(text).value(); };
  EXPECT_LT(now, read("9999-12-31T23:59:59Z"));
  EXPECT_LT(now, read("2263-01-01T00:00:00Z"));
  EXPECT_GT(now, read("1500-01-01T00:00:00Z"));
  EXPECT_LT(now, read("2026-12-14T10:00:00.000000000001Z"));
  EXPECT_EQ(now, read("2026-12-14T10:00:00.000000000000Z"));
  EXPECT_GT(now, read("2026-12-14T09:59:59.999999999999Z"));
  EXPECT_LT(read("2000-01-01T00:00:00.49Z"), read("2000-01-01T00:00:00.5Z"));
  EXPECT_LT(read("2016-12-31T23:59:59.9Z"), read("2016-12-31T23:59:60Z"));
  EXPECT_EQ(rfc3339_time(TimePoint(date::sys_days(2000_y / date::January / 1)) + 250ms), at(k2000, "25"));
}

TEST(Rfc3339, WritesUtcWithTheFractionItNeeds) {
  const auto base = TimePoint(date::sys_days(2026_y / date::December / 14) + 10h);
  EXPECT_EQ(format_rfc3339(base), "2026-12-14T10:00:00+00:00");
  EXPECT_EQ(format_rfc3339(base + 250ms), "2026-12-14T10:00:00.250+00:00");
  EXPECT_EQ(format_rfc3339(base + 250us), "2026-12-14T10:00:00.000250+00:00");
  EXPECT_EQ(format_rfc3339(base + 7ns), "2026-12-14T10:00:00.000000007+00:00");
  EXPECT_EQ(format_rfc3339(base + 1us), "2026-12-14T10:00:00.000001+00:00");
  EXPECT_EQ(format_rfc3339(base + 100ns), "2026-12-14T10:00:00.000000100+00:00");
  EXPECT_EQ(format_rfc3339(base + 123456789ns), "2026-12-14T10:00:00.123456789+00:00");
  // The server status stamps the system clock's own reading.
  EXPECT_EQ(format_rfc3339(system_clock::time_point(base + 250ms)), "2026-12-14T10:00:00.250+00:00");
  EXPECT_EQ(parse_rfc3339(format_rfc3339(base + 123456789ns)), rfc3339_time(base + 123456789ns));
}

// The clock's first and last readings, and those within a second of them, are written and read
// without overflow: the whole second before the first reading lies outside the clock.
TEST(Rfc3339, WritesTheClocksEnds) {
  const auto first = TimePoint::min();
  const auto last = TimePoint::max();
  struct Case {
    TimePoint time;
    const char* text;
    Rfc3339Time moment;
  } cases[] = {
      {first, "1677-09-21T00:12:43.145224192+00:00", at(-9223372037, "145224192")},
      {first + 854775807ns, "1677-09-21T00:12:43.999999999+00:00", at(-9223372037, "999999999")},
      {first + 854775808ns, "1677-09-21T00:12:44+00:00", at(-9223372036)},
      {first + 1s, "1677-09-21T00:12:44.145224192+00:00", at(-9223372036, "145224192")},
      {last, "2262-04-11T23:47:16.854775807+00:00", at(9223372036, "854775807")},
      {last - 854775807ns, "2262-04-11T23:47:16+00:00", at(9223372036)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_rfc3339(c.time), c.text);
    EXPECT_EQ(rfc3339_time(c.time), c.moment);
    EXPECT_EQ(parse_rfc3339(c.text), c.moment);
  }
}

}  // namespace
}  // namespace kyv::common
