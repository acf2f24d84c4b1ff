#pragma once
// RFC 3339 times as the account record, the sign-in replies and the server status carry them.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kyv::common {

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

// "2000-01-01T00:00:00Z", "2000-01-01t03:00:00.5+03:00" and the like: the full date and time,
// an optional fraction of a second (up to 9 digits), and "Z" or an offset; converted to UTC.
// None for anything else.
[[nodiscard]] std::optional<TimePoint> parse_rfc3339(std::string_view text);

// UTC with the offset written "+00:00", the fraction of a second with 3, 6 or 9 digits as the
// value needs and none when it is zero: "2026-12-14T10:00:00.250+00:00".
[[nodiscard]] std::string format_rfc3339(TimePoint time);

}  // namespace kyv::common
