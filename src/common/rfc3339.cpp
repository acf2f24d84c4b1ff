#include "common/rfc3339.hpp"

#include <algorithm>
#include <charconv>

#include <date/date.h>
#include <fmt/format.h>

namespace kyv::common {
namespace {

bool digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return false;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

int number(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  std::from_chars(text.data() + at, text.data() + at + count, value);
  return value;
}

// Whole seconds (rounded down) and the nanoseconds after them. Worked on the count itself: the
// whole second before the clock's first reading has no nanosecond reading of its own.
struct Split {
  std::chrono::sys_seconds whole;
  std::int64_t nanos = 0;
};

Split split(TimePoint time) {
  constexpr std::int64_t kPerSecond = 1'000'000'000;
  const std::int64_t count = time.time_since_epoch().count();
  std::int64_t seconds = count / kPerSecond;
  std::int64_t nanos = count % kPerSecond;
  if (nanos < 0) {
    --seconds;
    nanos += kPerSecond;
  }
  return {std::chrono::sys_seconds(std::chrono::seconds(seconds)), nanos};
}

}  // namespace

std::optional<Rfc3339Time> parse_rfc3339(std::string_view text) {
  using namespace std::chrono;
  // The shape is checked by hand: date::parse accepts fields of fewer digits than the format has.
  // "YYYY-MM-DDTHH:MM:SS" is 19 characters.
  if (text.size() < 20 || !digits(text, 0, 4) || text[4] != '-' || !digits(text, 5, 2) || text[7] != '-' ||
      !digits(text, 8, 2) || (text[10] != 'T' && text[10] != 't') || !digits(text, 11, 2) || text[13] != ':' ||
      !digits(text, 14, 2) || text[16] != ':' || !digits(text, 17, 2)) {
    return std::nullopt;
  }
  std::size_t at = 19;
  std::string fraction;
  if (text[at] == '.') {
    const std::size_t first = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == first) return std::nullopt;
    fraction = text.substr(first, at - first);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  }
  std::int64_t offset = 0;  // seconds the clock reading is ahead of UTC
  const std::string_view zone = text.substr(at);
  if (zone == "Z" || zone == "z") {
    // UTC
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(zone, 1, 2) && zone[3] == ':' &&
             digits(zone, 4, 2)) {
    const int hours = number(zone, 1, 2);
    const int mins = number(zone, 4, 2);
    if (hours > 23 || mins > 59) return std::nullopt;
    offset = (hours * 60 + mins) * 60;
    if (zone[0] == '-') offset = -offset;
  } else {
    return std::nullopt;
  }

  const int hour = number(text, 11, 2);
  const int minute = number(text, 14, 2);
  const int second = number(text, 17, 2);
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const date::year_month_day day{date::year(number(text, 0, 4)), date::month(static_cast<unsigned>(number(text, 5, 2))),
                                 date::day(static_cast<unsigned>(number(text, 8, 2)))};
  if (!day.ok()) return std::nullopt;
  // Whole seconds in 64 bits: every four-digit year fits.
  const std::int64_t days = date::sys_days(day).time_since_epoch().count();
  std::int64_t utc = days * 86400 + hour * 3600 + minute * 60 + std::min(second, 59) - offset;
  if (second == 60) {
    // A leap second is inserted after 23:59:59 UTC only; POSIX time has no name for it but the
    // next second's start.
    if ((utc % 86400 + 86400) % 86400 != 86399) return std::nullopt;
    ++utc;
  }
  return Rfc3339Time{utc, std::move(fraction)};
}

Rfc3339Time rfc3339_time(TimePoint time) {
  const auto [whole, nanos] = split(time);
  std::string fraction = fmt::format("{:09}", nanos);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return Rfc3339Time{whole.time_since_epoch().count(), std::move(fraction)};
}

std::string format_rfc3339(TimePoint time) {
  const auto [whole, nanos] = split(time);
  std::string fraction;
  if (nanos != 0 && nanos % 1'000'000 == 0) {
    fraction = fmt::format(".{:03}", nanos / 1'000'000);
  } else if (nanos != 0 && nanos % 1'000 == 0) {
    fraction = fmt::format(".{:06}", nanos / 1'000);
  } else if (nanos != 0) {
    fraction = fmt::format(".{:09}", nanos);
  }
  return date::format("%FT%T", whole) + fraction + "+00:00";
}

}  // namespace kyv::common
