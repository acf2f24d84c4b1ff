#pragma once
// Where a redirect points, worked out by curl's own URL parser (the parser that will fetch it).
#include <optional>
#include <string>
#include <string_view>

namespace kyv::downloads {

// `reference` (a Location value, absolute or relative) resolved against `base`; nothing when
// either does not parse.
[[nodiscard]] std::optional<std::string> resolve_url(std::string_view base, std::string_view reference);

// `url` with the pair name=value added to its query (joined with "&" to an existing one), both
// form-encoded (a blank becomes "+"); a fragment stays at the end. None when `url` does not parse.
[[nodiscard]] std::optional<std::string> append_query_parameter(std::string_view url, std::string_view name,
                                                                std::string_view value);

}  // namespace kyv::downloads
