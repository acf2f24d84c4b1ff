#include "settings/user_settings.hpp"

#include <cmath>

#include <fmt/format.h>

#include "common/files.hpp"
#include "common/utf8.hpp"
#include "error/error_codes.hpp"

namespace kyv::settings {
namespace {

// The folder an absolute path names, as components, with "." and ".." resolved lexically (".."
// at the root stays there) and repeated or trailing "/" ignored, so "/tmp/.." is the root and
// "/home/player/games/.." the home folder. Letter case counts.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(at, end - at);
    if (part == "..") {
      if (!out.empty()) out.pop_back();
    } else if (!part.empty() && part != ".") {
      out.push_back(part);
    }
    at = end + 1;
  }
  return out;
}

LauncherError unsafe_instance_path() {
  return listed_error("UNSAFE_INSTANCE_PATH").with_recommendation("Выберите отдельную папку KYV TALMA.");
}

}  // namespace

UserSettings UserSettings::defaults(const std::filesystem::path& game_folder) {
  UserSettings settings;
  settings.game_directory = common::lossy_utf8(game_folder.native());
  return settings;
}

std::expected<UserSettings, error::JsonError> parse_user_settings(std::string_view text) {
  return json::read<UserSettings>(text);
}

Result<std::string> settings_file_text(const UserSettings& settings) {
  auto text = json::write_pretty(settings);
  if (!text) return fail(LauncherError::from(text.error()).with_retryable(false));
  return std::move(*text);
}

Result<void> validate_user_settings(const UserSettings& settings, const std::optional<std::filesystem::path>& home) {
  if (settings.min_memory_mb < 1024 || settings.max_memory_mb < settings.min_memory_mb ||
      settings.max_memory_mb > 131072) {
    return fail(listed_error("INVALID_MEMORY")
                    .with_recommendation("Укажите минимум от 1024 МБ и максимум не меньше минимума."));
  }
  if (settings.parallel_downloads < 1 || settings.parallel_downloads > 8) {
    return fail(listed_error("INVALID_PARALLELISM"));
  }
  if (settings.width < 800 || settings.height < 600) {
    return fail(listed_error("INVALID_RESOLUTION"));
  }
  // A text that is empty, blank or starts with anything but "/" (a blank included) is not absolute.
  // NUL ends a path for the system ("/\0x" is the root): no folder name holds one.
  const std::string& folder = settings.game_directory;
  if (folder.empty() || folder.front() != '/' || folder.find('\0') != std::string::npos) {
    return fail(listed_error({"INVALID_INSTANCE_PATH", "Путь к игре должен быть абсолютным"}));
  }
  // Java joins the class path with ":", so the game could not find its own files under such a folder.
  if (folder.find(':') != std::string::npos) {
    return fail(listed_error({"INVALID_INSTANCE_PATH", "Путь к игре не должен содержать символ «:»"})
                    .with_recommendation("Выберите папку, в пути к которой нет двоеточия."));
  }
  const auto folder_parts = components(folder);
  if (folder_parts.empty()) return fail(unsafe_instance_path());
  if (home && components(home->native()) == folder_parts) return fail(unsafe_instance_path());
  // A volume beyond the 32-bit range is infinite and could not be written back as a number.
  if (!std::isfinite(settings.sound_volume)) {
    return fail(listed_error("INVALID_SOUND_VOLUME"));
  }
  return {};
}

Result<std::optional<UserSettings>> read_user_settings(const std::filesystem::path& data_folder,
                                                       const std::optional<std::filesystem::path>& home) {
  const auto file = data_folder / kSettingsFileName;
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (ec || !std::filesystem::exists(status)) return std::optional<UserSettings>();

  auto text = common::read_text_file(file);
  if (!text) return fail(error::io_error("прочитать настройки", text.error()));
  auto settings = parse_user_settings(*text);
  if (!settings) return fail(LauncherError::from(settings.error()));
  if (auto checked = validate_user_settings(*settings, home); !checked) return fail(std::move(checked.error()));
  return std::optional<UserSettings>(std::move(*settings));
}

StartSettings load_user_settings(const std::filesystem::path& data_folder,
                                 const std::optional<std::filesystem::path>& home) {
  auto defaults = UserSettings::defaults(data_folder / kDefaultInstanceFolder);
  auto read = read_user_settings(data_folder, home);
  if (read) return {.settings = read->has_value() ? std::move(**read) : std::move(defaults), .warning = {}};

  const auto& e = read.error();
  std::string line = fmt::format("Settings file cannot be used ({}{}), ", e.message,
                                 e.detail ? fmt::format(": {}", *e.detail) : std::string());
  // The player's file is kept for them to look at, never deleted; a save then writes a new one.
  const auto file = data_folder / kSettingsFileName;
  const auto bad = data_folder / kBadSettingsFileName;
  std::error_code ec;
  std::filesystem::rename(file, bad, ec);
  if (ec) {
    // An older bad file of the other kind (a folder in place of a file) does not give way to a
    // rename; it is the one kept until now, so it goes.
    std::error_code ignored;
    std::filesystem::remove(bad, ignored);
    std::filesystem::rename(file, bad, ec);
  }
  if (ec) {
    line += fmt::format("and it cannot be moved aside ({}); ", ec.message());
  } else {
    line += fmt::format("moved to {}; ", kBadSettingsFileName);
  }
  line += "starting with the default settings";
  return {.settings = std::move(defaults), .warning = std::move(line)};
}

Result<void> save_user_settings(const std::filesystem::path& data_folder, const UserSettings& settings,
                                const std::optional<std::filesystem::path>& home) {
  if (auto checked = validate_user_settings(settings, home); !checked) return fail(std::move(checked.error()));

  if (auto ec = common::ensure_folder(data_folder)) return fail(error::io_error("создать папку настроек", ec));

  auto text = settings_file_text(settings);
  if (!text) return fail(std::move(text.error()));

  common::ReplaceStage stage{};
  if (auto ec = common::replace_file_durably(data_folder / kSettingsFileName, *text, {.failed_stage = &stage})) {
    return fail(
        error::io_error(stage == common::ReplaceStage::write ? "сохранить настройки" : "применить настройки", ec));
  }
  return {};
}

}  // namespace kyv::settings
