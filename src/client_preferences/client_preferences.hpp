#pragma once
// The launcher's own options kept in the configuration files of two client mods: leaves
// transparency for "cullleaves", the activation icon and microphone for "plasmovoice". Everything
// else in those files is left as found.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error/launcher_error.hpp"
#include "settings/user_settings.hpp"

namespace kyv::client_preferences {

// Writes transparentLeaves into "config/cullleaves.json", voiceChatIndicator and (when set)
// voiceInputDevice into "config/plasmovoice/client.toml" under `game_folder`, in that order. These
// are cosmetic options: a file the launcher cannot read, parse or write must not stop an install,
// a launch or a settings save, so it is left exactly as found and the call goes on with the next
// file. Answers the problems met, in order (empty when every file was written):
//   IO_ERROR                     a file cannot be read (not-found counts as empty), is not UTF-8,
//                                or cannot be written
//   INVALID_CULL_LEAVES_CONFIG   "cullleaves.json" is not JSON, or not a JSON object
//   INVALID_VOICE_INPUT_DEVICE   the microphone name cannot be written as a string
[[nodiscard]] std::vector<LauncherError> apply_client_preferences(const std::filesystem::path& game_folder,
                                                                  const settings::UserSettings& settings);

// Removes what writes of the preference files under `game_folder` that were cut off left beside
// them (see common::remove_stale_part_files); the caller holds the settings' lock. Answers the
// paths removed, relative to the game folder.
std::vector<std::string> remove_stale_preference_parts(const std::filesystem::path& game_folder);

// The WARN line for a problem apply_client_preferences met.
[[nodiscard]] std::string skipped_preference_line(const LauncherError& problem);

// Creates the file's folder (IO_ERROR "создать папку клиентских настроек") and replaces the file
// with `contents` through a temporary file beside it and a rename, so a reader never meets a
// half-written file (IO_ERROR for `step`).
[[nodiscard]] Result<void> write_client_config_file(const std::filesystem::path& path, std::string_view contents,
                                                    std::string_view step);

// Sets `key = value` in the first "[section]" of a TOML text, treated as lines: the first line of
// the section naming the key is replaced, else the line is added at the end of the section, else
// the section is appended. Every other line is kept; line ends come out as line feeds.
[[nodiscard]] std::string upsert_section_value(std::string_view text, std::string_view section, std::string_view key,
                                               std::string_view value);

// A text as a quoted string that is both a JSON string and a TOML basic string: quote, backslash
// and every control character (DEL included, which TOML also forbids raw) escaped. Fails with the
// JSON writer's text when `text` is not UTF-8.
[[nodiscard]] std::expected<std::string, std::string> quoted_string_literal(std::string_view text);

}  // namespace kyv::client_preferences
