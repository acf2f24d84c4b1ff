#include "manifests/manifest.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace kyv::manifests {
namespace {

// These records hold no floating-point number, the only thing the writer can refuse; a failure
// here is a broken invariant, not an answer.
template <class T>
nlohmann::ordered_json tree_of(const T& value) {
  auto tree = json::to_json(value);
  if (!tree) {
    fmt::print(stderr, "writing a modpack record failed: {}\n", tree.error().description);
    std::abort();
  }
  return std::move(*tree);
}

}  // namespace

std::expected<ModpackManifest, error::JsonError> parse_modpack_manifest(std::string_view text) {
  return json::read<ModpackManifest>(text);
}

nlohmann::ordered_json serialize_mod_entry(const ModEntry& entry) { return tree_of(entry); }

nlohmann::ordered_json serialize_mod_list(const std::vector<ModEntry>& mods) { return tree_of(mods); }

std::string serialize_manifest_pretty(const ModpackManifest& manifest) { return json::dump_pretty(tree_of(manifest)); }

std::string serialize_mod_list_pretty(const std::vector<ModEntry>& mods) { return json::dump_pretty(tree_of(mods)); }

}  // namespace kyv::manifests
