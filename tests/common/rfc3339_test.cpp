// RFC 3339 times: reading any offset into UTC and writing the fewest fraction digits.
#include <gtest/gtest.h>

#include <optional>

#include <date/date.h>

#include "common/rfc3339.hpp"

namespace kyv::common {
namespace {

using namespace std::chrono;
using namespace date::literals;

TEST(Rfc3339, ReadsAnyOffsetAndFractionIntoUtc) {
  const auto base = TimePoint(date::sys_days(2000_y / date::January / 1));
  struct Case {
    const char* text;
    std::optional<TimePoint> expected;
  } cases[] = {
      {"2000-01-01T00:00:00Z", base},
      {"2000-01-01t00:00:00z", base},
      {"2000-01-01T03:00:00+03:00", base},
      {"1999-12-31T23:30:00-00:30", base},
      {"2000-01-01T00:00:00.5Z", base + 500ms},
      {"2000-01-01T00:00:00.123456789+00:00", base + 123456789ns},
      {"2000-02-29T00:00:00Z", TimePoint(date::sys_days(2000_y / date::February / 29))},
      {"2000-01-01 00:00:00Z", std::nullopt},
      {"2000-01-01T00:00:00", std::nullopt},
      {"2000-1-01T00:00:00Z", std::nullopt},
      {"2000-01-01T00:00:00.Z", std::nullopt},
      {"2000-01-01T00:00:00.1234567891Z", std::nullopt},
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
  EXPECT_EQ(parse_rfc3339(format_rfc3339(base + 123456789ns)), base + 123456789ns);
}

}  // namespace
}  // namespace kyv::common
