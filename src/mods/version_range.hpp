#pragma once
// Maven version ranges, as the mod loader reads a dependency's "versionRange" (maven-artifact's
// VersionRange and ComparableVersion): "[1.21,1.22)", "(,1.21.1]", "[1.21.1]", unions such as
// "[1.20,1.20.4],[1.21,)", and any text that opens no range ("1.20.4", "*"), which recommends a
// version but accepts any.
#include <optional>
#include <string_view>

namespace kyv::mods {

// Maven's ordering of two versions: -1, 0 or 1 as `a` is before, equal to or after `b` ("1.21"
// equals "1.21.0"; "1.21.10" is after "1.21.2"; "1.21-rc1" is before "1.21", "1.21a" after it).
[[nodiscard]] int compare_versions(std::string_view a, std::string_view b);

// Whether `version` lies in `range`; none when the range is not one the loader would accept.
[[nodiscard]] std::optional<bool> range_contains(std::string_view range, std::string_view version);

}  // namespace kyv::mods
