#pragma once
// A look at a TOML text before it is parsed: the TOML reader recurses once per level of a dotted
// key or table header and bounds only arrays and inline tables, so a file of a few hundred KiB
// (a mod's description, a game's configuration file) could exhaust the stack. The check needs no parse of its own.
#include <cstddef>
#include <string_view>

namespace kyv::common {

// Parts of one dotted key or header, and arrays and inline tables open at once. Real
// descriptions stay below five of either.
inline constexpr std::size_t kMaxTomlKeyParts = 32;
inline constexpr std::size_t kMaxTomlNesting = 32;

// True when no key or header of `text` has more than `kMaxTomlKeyParts` parts and no more than
// `kMaxTomlNesting` brackets or braces are open at any point. Strings and comments are skipped;
// the text need not be valid TOML.
[[nodiscard]] bool toml_depth_within_bounds(std::string_view text);

}  // namespace kyv::common
