#pragma once
// Text comparisons of the mod list: ids, file names and exclusion names are matched ignoring
// letter case in any script.
#include <string>
#include <string_view>

namespace kyv::mods {

// Full Unicode lower case, whatever the process locale; text that is not UTF-8 is lowered as ASCII
// only.
[[nodiscard]] std::string lower_text(std::string_view text);

// Equal once ASCII letters are folded; other characters compare as they are.
[[nodiscard]] bool equals_ascii_ignoring_case(std::string_view a, std::string_view b);

}  // namespace kyv::mods
