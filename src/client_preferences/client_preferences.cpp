#include "client_preferences/client_preferences.hpp"

#include <string>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/files.hpp"
#include "error/error_codes.hpp"
#include "json/json.hpp"

namespace kyv::client_preferences {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCullLeavesFile = "cullleaves.json";
constexpr std::string_view kVoiceFolder = "plasmovoice";
constexpr std::string_view kVoiceFile = "client.toml";

// The file's text; a missing file reads as `missing`.
Result<std::string> read_or(const fs::path& path, std::string_view missing, std::string_view step) {
  auto text = common::read_text_file(path);
  if (text) return std::move(*text);
  if (text.error() == std::errc::no_such_file_or_directory) return std::string(missing);
  return fail(error::io_error(step, text.error()));
}

Result<void> apply_leaves_transparency(const fs::path& config, bool transparent) {
  const auto path = config / kCullLeavesFile;
  auto text = read_or(path, "{}", "прочитать настройку прозрачности листвы");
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
  return write_client_config_file(path, contents, "сохранить настройку прозрачности листвы");
}

Result<void> apply_activation_icon(const fs::path& voice_file, bool shown) {
  auto text = read_or(voice_file, "", "прочитать настройку кнопки голосового чата");
  if (!text) return fail(std::move(text.error()));
  const auto updated = upsert_section_value(*text, "overlay", "show_activation_icon", shown ? "true" : "false");
  return write_client_config_file(voice_file, updated, "сохранить настройку кнопки голосового чата");
}

Result<void> apply_microphone(const fs::path& voice_file, const std::string& device) {
  auto text = read_or(voice_file, "", "прочитать настройку микрофона");
  if (!text) return fail(std::move(text.error()));
  auto literal = quoted_string_literal(device);
  if (!literal) {
    return fail(listed_error("INVALID_VOICE_INPUT_DEVICE").with_detail_str(std::move(literal.error())));
  }
  const auto updated = upsert_section_value(*text, "voice", "input_device", *literal);
  return write_client_config_file(voice_file, updated, "сохранить выбранный микрофон");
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

Result<void> write_client_config_file(const fs::path& path, std::string_view contents, std::string_view step) {
  if (auto ec = common::ensure_folder(path.parent_path())) {
    return fail(error::io_error("создать папку клиентских настроек", ec));
  }
  // A crash mid-write must not leave a truncated file that every later launch and settings save
  // would refuse.
  if (auto ec = common::replace_file_durably(path, contents)) return fail(error::io_error(step, ec));
  return {};
}

std::vector<LauncherError> apply_client_preferences(const fs::path& game_folder,
                                                    const settings::UserSettings& settings) {
  const auto config = game_folder / "config";
  const auto voice_file = config / kVoiceFolder / kVoiceFile;
  std::vector<LauncherError> problems;
  if (auto done = apply_leaves_transparency(config, settings.transparent_leaves); !done) {
    problems.push_back(std::move(done.error()));
  }
  auto icon = apply_activation_icon(voice_file, settings.voice_chat_indicator);
  if (!icon) problems.push_back(std::move(icon.error()));
  // The microphone goes into the same file: when that could not be handled, the second attempt
  // would only fail again.
  if (icon && settings.voice_input_device) {
    if (auto done = apply_microphone(voice_file, *settings.voice_input_device); !done) {
      problems.push_back(std::move(done.error()));
    }
  }
  return problems;
}

std::vector<std::string> remove_stale_preference_parts(const fs::path& game_folder) {
  std::vector<std::string> removed;
  for (const auto& file : {fs::path("config") / kCullLeavesFile, fs::path("config") / kVoiceFolder / kVoiceFile}) {
    for (const auto& name : common::remove_stale_part_files(game_folder / file)) {
      removed.push_back((file.parent_path() / name).string());
    }
  }
  return removed;
}

std::string skipped_preference_line(const LauncherError& problem) {
  return fmt::format("Game preference file left as it was: {}{}", problem.message,
                     problem.detail ? fmt::format(" ({})", *problem.detail) : std::string());
}

}  // namespace kyv::client_preferences
