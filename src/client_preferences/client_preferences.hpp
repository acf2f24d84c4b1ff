#pragma once
// The launcher's own options kept in the configuration files of two client mods: leaves
// transparency for "cullleaves", the activation icon and microphone for "plasmovoice". Everything
// else in those files is left as found.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error/launcher_error.hpp"
#include "settings/user_settings.hpp"

namespace kyv::client_preferences {

// Writes transparentLeaves into "config/cullleaves.json", voiceChatIndicator and (when set)
// voiceInputDevice into "config/plasmovoice/client.toml" under `game_folder`, in that order. These
// are cosmetic options: a file the launcher cannot read, parse or write must not stop an install,
// a launch or a settings save, so it is left exactly as found and the call goes on with the next
// file. The folders below the game folder are made where missing and never entered through a
// link in their place. Answers the problems met, in order (empty when every file was written):
//   IO_ERROR                     a folder is a link or cannot be made (the place in the detail), a
//                                file cannot be read (not-found counts as empty), is larger than
//                                1 MiB, is not UTF-8, or cannot be written
//   INVALID_CULL_LEAVES_CONFIG   "cullleaves.json" is not JSON, or not a JSON object
//   INVALID_VOICE_CHAT_CONFIG    "client.toml" is not TOML, or no edit of it sets the value alone
//                                (see set_toml_value; why in the detail)
//   INVALID_VOICE_INPUT_DEVICE   the microphone name cannot be written as a string
[[nodiscard]] std::vector<LauncherError> apply_client_preferences(const std::filesystem::path& game_folder,
                                                                  const settings::UserSettings& settings);

// Removes what writes of the preference files under `game_folder` that were cut off left beside
// them (see common::remove_stale_part_files); the caller holds the settings' lock. Answers the
// paths removed, relative to the game folder.
std::vector<std::string> remove_stale_preference_parts(const std::filesystem::path& game_folder);

// The WARN line for a problem apply_client_preferences met.
[[nodiscard]] std::string skipped_preference_line(const LauncherError& problem);

// A value the launcher keeps in a TOML file.
using TomlValue = std::variant<bool, std::string>;

// `text` with the key `key` of the table `section` (both bare keys) set to `value`, and every other
// byte as it was: the value replaced where it stands (a dotted or quoted key, a comment after it
// stay), else a line added under the table's header or beside the dotted keys that made it, else
// the table appended after a blank line; new lines end as the file's lines do. The edit is taken
// only when the result parses to the old document with that one value set. Fails, saying why, when
// the text is not TOML (or nests keys too deeply to be read safely), `section` is no table, or no
// edit gives that document (an inline table, a table where the value belongs).
[[nodiscard]] std::expected<std::string, std::string> set_toml_value(std::string_view text, std::string_view section,
                                                                     std::string_view key, const TomlValue& value);

// A text as a quoted string that is both a JSON string and a TOML basic string: quote, backslash
// and every control character (DEL included, which TOML also forbids raw) escaped. Fails with the
// JSON writer's text when `text` is not UTF-8.
[[nodiscard]] std::expected<std::string, std::string> quoted_string_literal(std::string_view text);

}  // namespace kyv::client_preferences
