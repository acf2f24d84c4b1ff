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

nlohmann::ordered_json serialize_mod_entry(const ModEntry& entry) {
  auto tree = tree_of(entry);
  // Written here alone and declared in no record: no manifest, installed record or backup can
  // carry a row's origin back in.
  switch (entry.origin) {
    case ModOrigin::pack:
      tree["origin"] = "pack";
      break;
    case ModOrigin::player:
      tree["origin"] = "player";
      break;
    case ModOrigin::unknown:
      tree["origin"] = "unknown";
      break;
  }
  return tree;
}

nlohmann::ordered_json serialize_mod_list(const std::vector<ModEntry>& mods) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& entry : mods) list.push_back(serialize_mod_entry(entry));
  return list;
}

std::string serialize_manifest_pretty(const ModpackManifest& manifest) { return json::dump_pretty(tree_of(manifest)); }

std::string serialize_mod_list_pretty(const std::vector<ModEntry>& mods) { return json::dump_pretty(tree_of(mods)); }

}  // namespace kyv::manifests
