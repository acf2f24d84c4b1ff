#pragma once
// The modpack manifest. One set of records serves every form of it: the pack built into the
// program, the one the server publishes, the record of what is installed in the game folder and
// the manifest the launcher holds as current. `ModEntry` is also the row of the mod list the page
// shows, which is what its last three fields are for.
//
// Records copy by value: a copy owns all its texts and lists.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/launcher_error.hpp"
#include "json/json.hpp"

namespace kyv::manifests {

// Where a mod runs; written "client", "server", "both".
enum class ModSide { client, server, both };

inline auto describe(json::tag<ModSide>) {
  return json::variants<ModSide>({{ModSide::client, "client"}, {ModSide::server, "server"}, {ModSide::both, "both"}});
}

// Whose jar a mod-list row stands for: the pack's, one the player brought, or not known while
// the installed pack itself is unknown.
enum class ModOrigin { pack, player, unknown };

struct ModEntry {
  std::string id;  // unique in a manifest ignoring letter case; dependencies name mods by it
  std::string display_name;
  std::string version;    // shown, never parsed
  std::string file_name;  // one path component ending in ".jar", in "mods" or "disabled-mods"
  std::optional<std::string> download_url;
  std::optional<std::string> sha256;  // 64 hexadecimal digits, either case
  std::uint64_t file_size = 0;
  bool required = false;
  bool toggleable = false;  // the player may switch it off; only client mods may be
  bool enabled = false;
  bool default_enabled = true;                 // state of a toggleable mod when it is first installed
  std::vector<std::string> exclude_platforms;  // "macos-aarch64", "macos", ...
  ModSide side = ModSide::both;
  std::vector<std::string> dependencies;
  std::string source;
  std::string license;
  // Facts of a mod-list row; a manifest leaves them out.
  bool installed = false;
  std::optional<bool> compatible;  // none: not known
  std::optional<std::string> conflict;
  // Set by the mod list alone, and written only in the compact form the page reads (after the 19
  // keys, see serialize_mod_entry); no reading of a record takes it, so no manifest can make a
  // pack mod pass for the player's own, whatever its `source` says: that text is only shown.
  ModOrigin origin = ModOrigin::pack;

  friend bool operator==(const ModEntry&, const ModEntry&) = default;
};

inline auto describe(json::tag<ModEntry>) {
  using namespace json;
  return record<ModEntry>("ModEntry", required("id", &ModEntry::id), required("displayName", &ModEntry::display_name),
                          required("version", &ModEntry::version), required("fileName", &ModEntry::file_name),
                          optional("downloadUrl", &ModEntry::download_url), optional("sha256", &ModEntry::sha256),
                          required("fileSize", &ModEntry::file_size), required("required", &ModEntry::required),
                          defaulted("toggleable", &ModEntry::toggleable), required("enabled", &ModEntry::enabled),
                          defaulted("defaultEnabled", &ModEntry::default_enabled),
                          defaulted("excludePlatforms", &ModEntry::exclude_platforms),
                          required("side", &ModEntry::side), defaulted("dependencies", &ModEntry::dependencies),
                          required("source", &ModEntry::source), required("license", &ModEntry::license),
                          defaulted("installed", &ModEntry::installed), optional("compatible", &ModEntry::compatible),
                          optional("conflict", &ModEntry::conflict));
}

// The game server the pack belongs to.
struct ServerDefinition {
  std::string name;
  std::string address;  // host and port joined by ":", kept as text

  friend bool operator==(const ServerDefinition&, const ServerDefinition&) = default;
};

inline auto describe(json::tag<ServerDefinition>) {
  using namespace json;
  return record<ServerDefinition>("ServerDefinition", required("name", &ServerDefinition::name),
                                  required("address", &ServerDefinition::address));
}

struct ModpackManifest {
  std::uint32_t schema_version = 0;
  std::string pack_id;
  std::string pack_name;
  std::string pack_version;  // a semantic version
  std::string minecraft_version;
  std::string loader;
  std::string loader_version;
  std::uint32_t java_major_version = 0;
  ServerDefinition server;
  std::vector<std::string> change_log;  // one line each, shown in order
  std::vector<ModEntry> mods;

  friend bool operator==(const ModpackManifest&, const ModpackManifest&) = default;
};

inline auto describe(json::tag<ModpackManifest>) {
  using namespace json;
  return record<ModpackManifest>(
      "ModpackManifest", required("schemaVersion", &ModpackManifest::schema_version),
      required("packId", &ModpackManifest::pack_id), required("packName", &ModpackManifest::pack_name),
      required("packVersion", &ModpackManifest::pack_version),
      required("minecraftVersion", &ModpackManifest::minecraft_version), required("loader", &ModpackManifest::loader),
      required("loaderVersion", &ModpackManifest::loader_version),
      required("javaMajorVersion", &ModpackManifest::java_major_version), required("server", &ModpackManifest::server),
      defaulted("changeLog", &ModpackManifest::change_log), defaulted("mods", &ModpackManifest::mods));
}

// Reads a manifest text strictly. Callers turn the error into INVALID_JSON with LauncherError::from.
[[nodiscard]] std::expected<ModpackManifest, error::JsonError> parse_modpack_manifest(std::string_view text);

// Compact forms for command answers and the snapshot: all 19 keys of an entry (none as null), then
// "origin": "pack", "player" for a jar the player brought, which is how the page tells them, or
// "unknown" while the installed pack is.
[[nodiscard]] nlohmann::ordered_json serialize_mod_entry(const ModEntry& entry);
[[nodiscard]] nlohmann::ordered_json serialize_mod_list(const std::vector<ModEntry>& mods);

// The indented file forms: the whole manifest (the installed record) and a mod list (a mod-list
// backup). Every key is written, two spaces per level, no line feed after the last bracket.
[[nodiscard]] std::string serialize_manifest_pretty(const ModpackManifest& manifest);
[[nodiscard]] std::string serialize_mod_list_pretty(const std::vector<ModEntry>& mods);

}  // namespace kyv::manifests
