#pragma once
// A modpack for tests: mod entries whose files the local HTTPS fake serves from the server's
// web host, and helpers to fill and look at a game folder's mod folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "downloads/digest.hpp"
#include "https_fake.hpp"
#include "kyv/deployment.hpp"
#include "manifests/manifest.hpp"
#include "manifests/manifest_sources.hpp"
#include "mods/required_mods.hpp"
#include "temp_dir.hpp"
#include "updater/update_journal.hpp"

namespace kyv::test {

inline std::string sha256_of(std::string_view bytes) {
  downloads::HashState state(downloads::HashKind::sha256);
  state.update(bytes);
  return std::move(state).finish();
}

inline std::string mod_path(std::string_view file_name) { return fmt::format("/launcher/files/mods/{}", file_name); }

// A pack entry for `content`, named <id>.jar unless a file name is given.
inline manifests::ModEntry pack_mod(std::string id, std::string_view content, std::string file_name = {}) {
  manifests::ModEntry e;
  e.file_name = file_name.empty() ? id + ".jar" : std::move(file_name);
  e.id = std::move(id);
  e.display_name = e.id;
  e.version = "1.0";
  e.download_url = fmt::format("https://{}{}", deployment::server_web_host, mod_path(e.file_name));
  e.sha256 = sha256_of(content);
  e.file_size = content.size();
  e.required = true;
  e.enabled = true;
  e.side = manifests::ModSide::both;
  e.source = "KYV TALMA owner-provided modpack";
  e.license = "MIT";
  return e;
}

inline manifests::ModEntry toggleable(manifests::ModEntry e, bool default_enabled = true) {
  e.toggleable = true;
  e.side = manifests::ModSide::client;
  e.default_enabled = default_enabled;
  e.enabled = default_enabled;
  return e;
}

inline manifests::ModpackManifest pack(std::string version, std::vector<manifests::ModEntry> mods) {
  manifests::ModpackManifest m;
  m.schema_version = 1;
  m.pack_id = "kyvtalma";
  m.pack_name = "KYV TALMA";
  m.pack_version = std::move(version);
  m.minecraft_version = "1.21.1";
  m.loader = "neoforge";
  m.loader_version = "21.1.238";
  m.java_major_version = 21;
  m.server = {"KYV TALMA", "play.example:25555"};
  m.mods = std::move(mods);
  return m;
}

// Every regular file below `folder` (relative path -> content); empty when the folder is missing.
inline std::map<std::string, std::string> files_below(const std::filesystem::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) out[std::filesystem::relative(e.path(), folder).string()] = read_file(e.path());
  }
  return out;
}

// Writes each file (relative path -> content) below `folder`.
inline void write_files(const std::filesystem::path& folder, const std::map<std::string, std::string>& files) {
  for (const auto& [relative, content] : files) write_file(folder / relative, content);
}

// Every file in the game folder's mod folders is one of the player's own (`own`: relative path ->
// content) or a whole file of one of `entries`.
inline void expect_only_pack_files(const std::filesystem::path& game, const std::map<std::string, std::string>& own,
                                   const std::vector<manifests::ModEntry>& entries) {
  for (const auto folder : {"mods", "disabled-mods"}) {
    if (!std::filesystem::exists(game / folder)) continue;
    for (const auto& file : std::filesystem::directory_iterator(game / folder)) {
      const auto relative = fmt::format("{}/{}", folder, file.path().filename().string());
      if (own.contains(relative)) continue;
      const bool known = std::ranges::any_of(entries, [&](const manifests::ModEntry& e) {
        return e.file_name == file.path().filename() && mods::file_matches_entry(file.path(), e);
      });
      EXPECT_TRUE(known) << relative << " is not a verified pack file";
    }
  }
}

// The installed record is `manifest` (none when it is null); each of its mods that applies here
// is whole in the folder it belongs in: "mods", or for a switchable mod the one the player chose
// (`enabled_by_player`: id -> on) or else the one it starts in; no other jar is in the mod folders
// but the player's own, and those are as they were.
inline void expect_pack_installed(const std::filesystem::path& game, const manifests::ModpackManifest* manifest,
                                  const std::map<std::string, std::string>& own,
                                  const std::map<std::string, bool>& enabled_by_player = {}) {
  const auto record = manifests::read_installed_manifest(game);
  ASSERT_TRUE(record.has_value()) << record.error().message;
  if (manifest == nullptr) {
    EXPECT_FALSE(record->has_value()) << "a record of " << (*record)->pack_version;
  } else {
    EXPECT_EQ(*record, *manifest);
  }
  std::map<std::string, const manifests::ModEntry*> expected;  // "folder/name" -> entry
  if (manifest != nullptr) {
    for (const auto& entry : manifest->mods) {
      if (!mods::applicable_here(entry)) continue;
      const auto chosen = enabled_by_player.find(entry.id);
      const bool on = !entry.toggleable || (chosen != enabled_by_player.end() ? chosen->second : entry.default_enabled);
      expected[fmt::format("{}/{}", on ? "mods" : "disabled-mods", entry.file_name)] = &entry;
    }
  }
  for (const auto& [relative, entry] : expected) {
    EXPECT_TRUE(mods::file_matches_entry(game / relative, *entry)) << relative << " is not in place";
  }
  for (const auto folder : {"mods", "disabled-mods"}) {
    std::error_code ec;
    for (const auto& file : std::filesystem::directory_iterator(game / folder, ec)) {
      const auto relative = fmt::format("{}/{}", folder, file.path().filename().string());
      EXPECT_TRUE(own.contains(relative) || expected.contains(relative))
          << relative << " is neither the pack's nor the player's";
    }
  }
  for (const auto& [relative, content] : own) EXPECT_EQ(read_file(game / relative), content) << relative;
}

inline void expect_pack_installed(const std::filesystem::path& game, const manifests::ModpackManifest& manifest,
                                  const std::map<std::string, std::string>& own,
                                  const std::map<std::string, bool>& enabled_by_player = {}) {
  expect_pack_installed(game, &manifest, own, enabled_by_player);
}

// The game folder as an update to `pack_version` killed in its guarded phase leaves it: the moves
// `done` made, those `pending` not yet, all of them in the journal. A source that is missing is
// made first, holding "bytes of " and its path.
inline void leave_interrupted_update(const std::filesystem::path& game, const std::string& pack_version,
                                     const std::vector<updater::JournalMove>& done,
                                     const std::vector<updater::JournalMove>& pending) {
  updater::UpdateJournal journal{.pack_version = pack_version,
                                 .rollback_point = ".launcher/rollback/" + pack_version + "-20260101T000000Z",
                                 .record_sha256 = "",
                                 .moves = done};
  journal.moves.insert(journal.moves.end(), pending.begin(), pending.end());
  for (const auto& move : journal.moves) {
    if (!std::filesystem::exists(game / move.from)) write_file(game / move.from, "bytes of " + move.from);
  }
  ASSERT_TRUE(updater::write_journal(game, journal).has_value());
  for (const auto& move : done) {
    std::filesystem::create_directories((game / move.to).parent_path());
    std::filesystem::rename(game / move.from, game / move.to);
  }
}

}  // namespace kyv::test
