#pragma once
// The header of a well-formed modpack manifest, without mods: the starting point of the tests
// that read, write and check manifests, each adding the entries it needs.
#include "manifests/manifest.hpp"

namespace kyv::manifests {

inline ModpackManifest manifest_header() {
  ModpackManifest m;
  m.schema_version = 1;
  m.pack_id = "kyvtalma";
  m.pack_name = "KYV TALMA";
  m.pack_version = "1.7.1";
  m.minecraft_version = "1.21.1";
  m.loader = "neoforge";
  m.loader_version = "21.1.238";
  m.java_major_version = 21;
  m.server = {"KYV TALMA", "play.example:25555"};
  return m;
}

}  // namespace kyv::manifests
