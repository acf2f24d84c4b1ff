#pragma once
// The libraries a version profile in the publisher's form names, read from the profile as plain
// JSON: the mod loader's profile is read so, by the class path and by the checks of what its
// installer put down.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kyv::minecraft {

struct ProfileLibrary {
  // Below "libraries": the artifact's path, else the path made from the Maven name. Not checked.
  std::string path;
  // The artifact's digest (when it gives one that is not empty) and then its size.
  std::optional<std::string> sha1;
  std::optional<std::uint64_t> size;
};

// The profile's "libraries" that apply to this machine, in order: an element whose "rules" cannot
// be read counts as having none; an element that names no file (no artifact path, no Maven name of
// three parts or more, no object) is left out.
[[nodiscard]] std::vector<ProfileLibrary> profile_libraries(const nlohmann::json& profile);

// A Maven coordinate "group:artifact:version[:classifier]" as a path below "libraries"; none
// with fewer than three parts.
[[nodiscard]] std::optional<std::string> maven_path(std::string_view name);

}  // namespace kyv::minecraft
