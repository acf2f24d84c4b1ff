#pragma once
// Addresses as curl will fetch them: parsed by curl's own URL parser so the redirect decision and
// the request never disagree about the host.
#include <optional>
#include <string>
#include <string_view>

namespace kyv::downloads {

struct UrlParts {
  std::string url;     // the whole address, as curl writes it
  std::string scheme;  // lower case
  std::string host;    // ASCII letters lowered; an IPv6 address keeps its brackets
  long port = 0;       // the scheme's default when none is written
};

[[nodiscard]] std::optional<UrlParts> parse_url(std::string_view url);
// `reference` (a Location value, absolute or relative) resolved against `base`.
[[nodiscard]] std::optional<UrlParts> resolve_url(std::string_view base, std::string_view reference);

}  // namespace kyv::downloads
