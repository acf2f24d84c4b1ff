#pragma once
// Masks credentials in text before it is logged or archived.
#include <string>
#include <string_view>

namespace kyv::security {

// Every bearer credential becomes "Bearer <redacted>"; then the value after an access-token,
// refresh-token, password or authorization key (any letter case, inside longer words too)
// becomes "<redacted>". Never fails; safe from any thread.
[[nodiscard]] std::string redact(std::string_view text);

}  // namespace kyv::security
