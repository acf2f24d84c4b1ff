#pragma once
// Lower-casing of texts from outside (mod ids, file names) for comparisons that ignore letter
// case: Unicode's full lower-case mapping, the same whatever the process locale is (GTK sets it
// from the user's environment, and a Turkish locale would map "I" to dotless "ı").
#include <string>
#include <string_view>

namespace kyv::text {

// The full Unicode lower-case mapping of UTF-8 text under the root locale. Bytes that are not
// UTF-8 become U+FFFD first.
[[nodiscard]] std::string unicode_lower(std::string_view utf8);

}  // namespace kyv::text
