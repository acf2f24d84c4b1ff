#pragma once
// Where a redirect points, worked out by curl's own URL parser (the parser that will fetch it).
#include <optional>
#include <string>
#include <string_view>

namespace kyv::downloads {

// `reference` (a Location value, absolute or relative) resolved against `base`; nothing when
// either does not parse.
[[nodiscard]] std::optional<std::string> resolve_url(std::string_view base, std::string_view reference);

}  // namespace kyv::downloads
