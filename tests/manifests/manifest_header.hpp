#pragma once
// The header of a well-formed modpack manifest, without mods: the starting point of the tests
// that read, write and check manifests, each adding the entries it needs.
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "kyv/deployment.hpp"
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

// A client mod that passes every rule.
inline ModEntry good_mod(std::string_view id) {
  ModEntry m;
  m.id = id;
  m.display_name = id;
  m.version = "1.0";
  m.file_name = fmt::format("{}.jar", id);
  m.download_url = fmt::format("https://{}/launcher/files/mods/{}", deployment::server_web_host, m.file_name);
  m.sha256 = std::string(64, 'a');
  m.file_size = 100;
  m.required = true;
  m.enabled = true;
  m.side = ModSide::client;
  m.source = "pack";
  m.license = "MIT";
  return m;
}

}  // namespace kyv::manifests
