/*
 * Reads library entries from a version profile held as raw JSON rather than the typed metadata
 * model. profile_libraries walks the "libraries" array, skips non-objects and elements whose rules
 * exclude this machine, takes the path from downloads.artifact.path or else builds it from the
 * Maven name with maven_path, and keeps the digest and size only when the artifact gives a
 * non-empty digest. Malformed pieces are skipped rather than reported, so the result never fails.
 */
#include "minecraft/profile_libraries.hpp"

#include <algorithm>

#include "minecraft/rules.hpp"

namespace kyv::minecraft {

namespace {

// Empty parts are kept: "a::b" gives {"a", "", "b"}; text without a colon, even empty text, gives
// one part.
std::vector<std::string_view> split_colons(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto colon = text.find(':', start);
    parts.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return parts;
}

bool allowed_here(const nlohmann::json& element) {
  const auto rules = element.find("rules");
  if (rules == element.end()) return true;
  auto parsed = rule_from_value(*rules);
  // Rules that fail to parse leave parsed empty, and !parsed makes the element count as allowed.
  return !parsed || rules_allow(*parsed);  // unreadable rules are ignored
}

}  // namespace

// For example, "org.example:lib:1.0:natives" gives "org/example/lib/1.0/lib-1.0-natives.jar". Only
// the dots of the group become slashes, and parts after the fourth are ignored.
std::optional<std::string> maven_path(std::string_view name) {
  const auto parts = split_colons(name);
  if (parts.size() < 3) return std::nullopt;
  std::string group(parts[0]);
  std::replace(group.begin(), group.end(), '.', '/');
  const auto artifact = parts[1];
  const auto version = parts[2];
  std::string path = group + "/" + std::string(artifact) + "/" + std::string(version) + "/" + std::string(artifact) +
                     "-" + std::string(version);
  if (parts.size() >= 4) path += "-" + std::string(parts[3]);
  return path + ".jar";
}

std::vector<ProfileLibrary> profile_libraries(const nlohmann::json& profile) {
  std::vector<ProfileLibrary> out;
  if (!profile.is_object()) return out;
  const auto libraries = profile.find("libraries");
  if (libraries == profile.end() || !libraries->is_array()) return out;
  // The pointer is built once; contains() is tested before at() so that a missing
  // "/downloads/artifact" never throws.
  static const auto artifact_pointer = nlohmann::json::json_pointer("/downloads/artifact");
  for (const auto& element : *libraries) {
    if (!element.is_object() || !allowed_here(element)) continue;
    ProfileLibrary library;
    const nlohmann::json* artifact = nullptr;
    if (element.contains(artifact_pointer) && element.at(artifact_pointer).is_object()) {
      artifact = &element.at(artifact_pointer);
    }
    // An artifact path that is absent or not a string falls back to the Maven name.
    if (const auto path = artifact != nullptr ? artifact->find("path") : element.end();
        artifact != nullptr && path != artifact->end() && path->is_string()) {
      library.path = path->get<std::string>();
    } else if (const auto name = element.find("name"); name != element.end() && name->is_string()) {
      auto made = maven_path(name->get_ref<const std::string&>());
      // A name of fewer than three parts leaves the element without a path, so it is dropped.
      if (!made) continue;
      library.path = std::move(*made);
    } else {
      continue;
    }
    // A file its installer makes rather than fetches may carry an empty digest: then only its
    // presence is known.
    if (const auto sha1 = artifact != nullptr ? artifact->find("sha1") : element.end();
        artifact != nullptr && sha1 != artifact->end() && sha1->is_string() &&
        !sha1->get_ref<const std::string&>().empty()) {
      library.sha1 = sha1->get<std::string>();
      // A size is read only together with a digest, and only as an unsigned number; a negative or
      // fractional size leaves it empty.
      if (const auto size = artifact->find("size"); size != artifact->end() && size->is_number_unsigned()) {
        library.size = size->get<std::uint64_t>();
      }
    }
    out.push_back(std::move(library));
  }
  return out;
}

}  // namespace kyv::minecraft
