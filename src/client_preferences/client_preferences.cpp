#include "client_preferences/client_preferences.hpp"

#include <initializer_list>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/files.hpp"
#include "common/utf8.hpp"
#include "error/error_codes.hpp"
#include "json/json.hpp"
#include "platform/open_folder_path.hpp"

namespace kyv::client_preferences {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kConfigFolder = "config";
constexpr std::string_view kCullLeavesFile = "cullleaves.json";
constexpr std::string_view kVoiceFolder = "plasmovoice";
constexpr std::string_view kVoiceFile = "client.toml";
constexpr std::string_view kFolderStep = "создать папку клиентских настроек";
// The most a preference file is read of (real ones are a few KiB): a larger one is left as it is.
constexpr std::size_t kMaxPreferenceFileBytes = 1024 * 1024;

// A folder below the game folder (the game folder itself is the player's choice, links and all),
// made where missing and entered without following a link in its place at any step: the launcher
// never writes through a link a game folder holds, into whatever it leads to.
Result<common::UniqueFd> config_folder(const fs::path& game_folder, std::initializer_list<std::string_view> names) {
  const auto refused = [](const fs::path& place, const std::error_code& ec) {
    const auto why = ec == std::errc::too_many_symbolic_link_levels
                         ? std::string("это ссылка, лаунчер не пишет через неё")
                         : error::system_error_text(ec);
    return fail(error::io_error(kFolderStep, ec)
                    .with_detail_str(fmt::format("{}: {}", common::lossy_utf8(place.native()), why)));
  };
  if (auto ec = common::ensure_folder(game_folder)) return refused(game_folder, ec);
  auto folder = common::open_folder(game_folder);
  if (!folder) return refused(game_folder, folder.error());
  fs::path place = game_folder;
  for (const auto name : names) {
    place /= name;
    auto inner = common::open_inner_folder(folder->get(), std::string(name));
    if (!inner) return refused(place, inner.error());
    folder = std::move(inner);
  }
  return std::move(*folder);
}

// The text of `name` in `folder`; a missing file reads as `missing`.
Result<std::string> read_or(const common::UniqueFd& folder, std::string_view name, std::string_view missing,
                            std::string_view step) {
  auto text =
      common::read_text_file(platform::path_in_open_folder(folder.get(), name), {.max_bytes = kMaxPreferenceFileBytes});
  if (text) return std::move(*text);
  if (text.error() == std::errc::no_such_file_or_directory) return std::string(missing);
  return fail(error::io_error(step, text.error()));
}

// Replaces `name` in `folder` through a temporary file beside it and a rename, so a reader never
// meets a half-written file.
Result<void> write_in(const common::UniqueFd& folder, std::string_view name, std::string_view contents,
                      std::string_view step) {
  if (auto ec = common::replace_file_durably(platform::path_in_open_folder(folder.get(), name), contents)) {
    return fail(error::io_error(step, ec));
  }
  return {};
}

Result<void> apply_leaves_transparency(const fs::path& game_folder, bool transparent) {
  auto config = config_folder(game_folder, {kConfigFolder});
  if (!config) return fail(std::move(config.error()));
  auto text = read_or(*config, kCullLeavesFile, "{}", "прочитать настройку прозрачности листвы");
  if (!text) return fail(std::move(text.error()));

  auto value = json::parse_value(*text);
  if (!value) {
    return fail(listed_error({"INVALID_CULL_LEAVES_CONFIG", "Не удалось прочитать настройку прозрачности листвы"})
                    .with_detail_str(value.error().text()));
  }
  if (!value->is_object()) {
    return fail(
        listed_error({"INVALID_CULL_LEAVES_CONFIG", "Файл настройки прозрачности листвы имеет неверный формат"}));
  }
  // nlohmann::json keeps object keys sorted, which gives the file its key order at every level.
  (*value)["enabled"] = transparent;

  std::string contents;
  try {
    contents = value->dump(2) + "\n";
  } catch (const nlohmann::json::exception& e) {
    return fail(LauncherError::from(json::JsonError{e.what()}));
  }
  return write_in(*config, kCullLeavesFile, contents, "сохранить настройку прозрачности листвы");
}

// One value of the voice-chat file, set in the parsed document; a file that no edit leaves valid
// with everything else as it was is not written.
Result<void> apply_voice_value(const common::UniqueFd& folder, std::string_view section, std::string_view key,
                               const TomlValue& value, std::string_view read_step, std::string_view write_step) {
  auto text = read_or(folder, kVoiceFile, "", read_step);
  if (!text) return fail(std::move(text.error()));
  auto updated = set_toml_value(*text, section, key, value);
  if (!updated) {
    return fail(listed_error("INVALID_VOICE_CHAT_CONFIG").with_detail_str(std::move(updated.error())));
  }
  return write_in(folder, kVoiceFile, *updated, write_step);
}

}  // namespace

std::expected<std::string, std::string> quoted_string_literal(std::string_view text) {
  std::string quoted;
  try {
    quoted = nlohmann::json(std::string(text)).dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  // The JSON writer escapes every control character but DEL, which TOML refuses raw in a basic
  // string. 0x7F never occurs inside a multi-byte UTF-8 sequence, so a byte-wise pass is safe.
  std::string out;
  out.reserve(quoted.size());
  for (char c : quoted) {
    if (c == '\x7f')
      out += "\\u007f";
    else
      out += c;
  }
  return out;
}

std::vector<LauncherError> apply_client_preferences(const fs::path& game_folder,
                                                    const settings::UserSettings& settings) {
  std::vector<LauncherError> problems;
  if (auto done = apply_leaves_transparency(game_folder, settings.transparent_leaves); !done) {
    problems.push_back(std::move(done.error()));
  }
  auto voice = config_folder(game_folder, {kConfigFolder, kVoiceFolder});
  if (!voice) {
    problems.push_back(std::move(voice.error()));
    return problems;
  }
  auto icon =
      apply_voice_value(*voice, "overlay", "show_activation_icon", settings.voice_chat_indicator,
                        "прочитать настройку кнопки голосового чата", "сохранить настройку кнопки голосового чата");
  if (!icon) problems.push_back(std::move(icon.error()));
  // The microphone goes into the same file: when that could not be handled, the second attempt
  // would only fail again.
  if (icon && settings.voice_input_device) {
    if (!quoted_string_literal(*settings.voice_input_device)) {
      problems.push_back(listed_error("INVALID_VOICE_INPUT_DEVICE")
                             .with_detail_str(quoted_string_literal(*settings.voice_input_device).error()));
    } else if (auto done = apply_voice_value(*voice, "voice", "input_device", *settings.voice_input_device,
                                             "прочитать настройку микрофона", "сохранить выбранный микрофон");
               !done) {
      problems.push_back(std::move(done.error()));
    }
  }
  return problems;
}

std::vector<std::string> remove_stale_preference_parts(const fs::path& game_folder) {
  std::vector<std::string> removed;
  // Only where the folders are there, and never through a link in their place.
  auto game = common::open_folder(game_folder);
  if (!game) return removed;
  auto config = common::open_inner_folder(game->get(), std::string(kConfigFolder), false);
  if (!config) return removed;
  const auto remove_beside = [&](const common::UniqueFd& folder, const fs::path& shown, std::string_view file) {
    for (const auto& name : common::remove_stale_part_files(platform::path_in_open_folder(folder.get(), file))) {
      removed.push_back((shown / name).string());
    }
  };
  remove_beside(*config, kConfigFolder, kCullLeavesFile);
  if (auto voice = common::open_inner_folder(config->get(), std::string(kVoiceFolder), false)) {
    remove_beside(*voice, fs::path(kConfigFolder) / kVoiceFolder, kVoiceFile);
  }
  return removed;
}

std::string skipped_preference_line(const LauncherError& problem) {
  return fmt::format("Game preference file left as it was: {}{}", problem.message,
                     problem.detail ? fmt::format(" ({})", *problem.detail) : std::string());
}

}  // namespace kyv::client_preferences
