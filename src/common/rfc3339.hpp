#pragma once
// RFC 3339 times as the account record, the sign-in replies and the server status carry them.
#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kyv::common {

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

// A moment read from RFC 3339 text, exact for every year 0000-9999 and any number of fraction
// digits. Ordered as the moments are (a nanosecond clock cannot hold years before 1677 or after 2262).
struct Rfc3339Time {
  std::int64_t seconds = 0;  // UTC, since 1970-01-01
  std::string fraction;      // digits after the decimal point, trailing zeros removed

  friend auto operator<=>(const Rfc3339Time&, const Rfc3339Time&) = default;
  friend bool operator==(const Rfc3339Time&, const Rfc3339Time&) = default;
};

// "2000-01-01T00:00:00Z", "2000-01-01t03:00:00.5+03:00" and the like: the full date and time, an
// optional fraction of a second (any number of digits), and "Z" or an offset; converted to UTC. A
// leap second (":60", only where the UTC clock reads 23:59) reads as the start of the next second.
// None for anything else.
[[nodiscard]] std::optional<Rfc3339Time> parse_rfc3339(std::string_view text);

// The same moment as a clock reading, for comparing with parsed times.
[[nodiscard]] Rfc3339Time rfc3339_time(TimePoint time);

// UTC with the offset written "+00:00", the fraction of a second with 3, 6 or 9 digits as the
// value needs and none when it is zero: "2026-12-14T10:00:00.250+00:00".
[[nodiscard]] std::string format_rfc3339(TimePoint time);

}  // namespace kyv::common
