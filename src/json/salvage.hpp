#pragma once
// What can still be used of a damaged JSON record: a crash that cut it, an editor's trailing
// comma, a stray character. Not a reader of records: the values it gives have passed no record's
// rules, and the caller checks each one.
#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/reader.hpp"

namespace kyv::json {

// The members of the object `text` begins with that were read whole before the text went wrong
// (a syntax error, its end, a NUL byte), in an object; a repeated key keeps its last value. A
// number right before the text ends is left out: the digits after it may be what was cut off.
// None when the text does not begin with an object. Nesting is capped as the reader caps it.
[[nodiscard]] std::optional<nlohmann::json> members_read_whole(std::string_view text,
                                                               std::size_t max_depth = kDefaultMaxDepth);

}  // namespace kyv::json
