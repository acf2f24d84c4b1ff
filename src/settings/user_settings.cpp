#include "settings/user_settings.hpp"

#include <cmath>
#include <functional>

#include <fmt/format.h>

#include "common/files.hpp"
#include "common/utf8.hpp"
#include "error/error_codes.hpp"
#include "json/salvage.hpp"
#include "settings/file_lock.hpp"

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

namespace {

// The checks, one per group of values checked together, in the order validation runs them.
Result<void> check_memory(std::uint32_t min_mb, std::uint32_t max_mb) {
  if (min_mb < 1024 || max_mb < min_mb || max_mb > 131072) {
    return fail(listed_error("INVALID_MEMORY")
                    .with_recommendation("Укажите минимум от 1024 МБ и максимум не меньше минимума."));
  }
  return {};
}

Result<void> check_parallelism(std::uint64_t downloads) {
  if (downloads < 1 || downloads > 8) return fail(listed_error("INVALID_PARALLELISM"));
  return {};
}

Result<void> check_window(std::uint32_t width, std::uint32_t height) {
  if (width < 800 || height < 600) return fail(listed_error("INVALID_RESOLUTION"));
  return {};
}

Result<void> check_game_directory(const std::string& folder, const std::optional<std::filesystem::path>& home) {
  // A text that is empty, blank or starts with anything but "/" (a blank included) is not absolute.
  // NUL ends a path for the system ("/\0x" is the root): no folder name holds one.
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
  return {};
}

Result<void> check_volume(float volume) {
  // A volume beyond the 32-bit range is infinite and could not be written back as a number; the
  // page's control goes from silence to full.
  if (!std::isfinite(volume) || volume < 0.0F || volume > 1.0F) return fail(listed_error("INVALID_SOUND_VOLUME"));
  return {};
}

Result<void> check_motion(const std::string& motion) {
  for (std::string_view known : {"system", "full", "reduced", "off"}) {
    if (motion == known) return {};
  }
  return fail(listed_error("INVALID_MOTION"));
}

// A value given back its default, and why.
struct Reset {
  std::string key;
  std::string reason;
};

// Two values checked together: the one that alone makes the pair fail goes back to its default,
// both when neither does alone.
void repair_pair(std::uint32_t& a, std::uint32_t& b, std::uint32_t default_a, std::uint32_t default_b,
                 std::string_view key_a, std::string_view key_b,
                 const std::function<Result<void>(std::uint32_t, std::uint32_t)>& check, std::vector<Reset>& resets) {
  const auto checked = check(a, b);
  if (checked) return;
  const auto& reason = checked.error().message;
  if (check(a, default_b)) {
    b = default_b;
    resets.push_back({std::string(key_b), reason});
  } else if (check(default_a, b)) {
    a = default_a;
    resets.push_back({std::string(key_a), reason});
  } else {
    a = default_a;
    b = default_b;
    resets.push_back({std::string(key_a), reason});
    resets.push_back({std::string(key_b), reason});
  }
}

// The settings a file holds, value by value: each value that reads as its type and passes its
// check is kept, the others take their defaults. A text that is no JSON (cut off by a crash, a
// trailing comma an editor left) gives the members read whole before it went wrong: the game
// folder, the first, most of all. None when it gives no member at all.
std::optional<UserSettings> salvage(std::string_view text, const UserSettings& defaults,
                                    const std::optional<std::filesystem::path>& home, std::vector<Reset>& resets) {
  auto given = json::parse_value(text);
  if (!given || !given->is_object()) {
    auto members = json::members_read_whole(text);
    if (!members || members->empty()) return std::nullopt;
    given = std::move(*members);
  }
  auto merged = json::to_json(defaults);
  if (!merged) return std::nullopt;
  // Each value is tried alone in the defaults, so the reader's own rules judge it.
  for (auto& [key, value] : merged->items()) {
    auto trial = *merged;
    const auto found = given->find(key);
    if (found == given->end()) {
      trial.erase(key);
    } else {
      trial[key] = *found;
    }
    const auto read = json::read<UserSettings>(trial.dump());
    if (read && found != given->end()) {
      value = *found;
    } else if (!read) {
      resets.push_back({key, found == given->end() ? std::string("missing") : read.error().description});
    }
  }
  auto settings = json::read<UserSettings>(merged->dump());
  if (!settings) return std::nullopt;
  auto& s = *settings;
  repair_pair(s.min_memory_mb, s.max_memory_mb, defaults.min_memory_mb, defaults.max_memory_mb, "minMemoryMb",
              "maxMemoryMb", check_memory, resets);
  if (auto checked = check_parallelism(s.parallel_downloads); !checked) {
    s.parallel_downloads = defaults.parallel_downloads;
    resets.push_back({"parallelDownloads", checked.error().message});
  }
  repair_pair(s.width, s.height, defaults.width, defaults.height, "width", "height", check_window, resets);
  if (auto checked = check_game_directory(s.game_directory, home); !checked) {
    s.game_directory = defaults.game_directory;
    resets.push_back({"gameDirectory", checked.error().message});
  }
  if (auto checked = check_volume(s.sound_volume); !checked) {
    s.sound_volume = defaults.sound_volume;
    resets.push_back({"soundVolume", checked.error().message});
  }
  if (auto checked = check_motion(s.motion); !checked) {
    s.motion = defaults.motion;
    resets.push_back({"motion", checked.error().message});
  }
  return s;
}

// A file that could be read but is no settings file (a folder or a FIFO in its place, bytes that
// are no text, far too large) is moved aside like one that does not parse; any other failure to
// read it (a drive that does not answer, a permission) may pass, and the file is left as it is.
bool no_settings_text(const std::error_code& ec) {
  return ec == std::errc::is_a_directory || ec == std::errc::illegal_byte_sequence ||
         ec == common::FileError::not_regular_file || ec == common::FileError::too_large;
}

// Keeps the player's file for them to look at, never deleted; the latest one only. Answers what
// became of it, for the log; `moved` tells whether it now lies aside.
std::string move_aside(const std::filesystem::path& data_folder, bool& moved) {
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
  moved = !ec;
  if (ec) return fmt::format("it cannot be moved aside ({})", ec.message());
  return fmt::format("moved to {}", kBadSettingsFileName);
}

std::string error_text(const LauncherError& e) {
  return e.detail ? fmt::format("{}: {}", e.message, *e.detail) : e.message;
}

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// How much of a damaged file could still be used.
enum class Kept { nothing, some, all };

// The page's notice of a settings file that could not be used as it was; the detail is where the
// old file lies now.
LauncherError reset_notice(const std::filesystem::path& old_file, bool moved, Kept kept) {
  const auto where = common::lossy_utf8(old_file.native());
  const std::string_view what = kept == Kept::all ? "Все значения удалось прочитать"
                                : kept == Kept::some
                                    ? "Значения, которые не удалось прочитать, сброшены, остальные сохранены"
                                    : "Настройки сброшены";
  const auto old =
      moved ? fmt::format("прежний файл сохранён как «{}»", where) : fmt::format("файл «{}» оставлен как был", where);
  return listed_error({"SETTINGS_RESET", "Файл настроек повреждён"})
      .with_detail_bytes(old_file)
      .with_recommendation(fmt::format("{}; {}. Проверьте настройки и сохраните их.", what, old));
}

LauncherError unread_notice(const std::filesystem::path& file, const LauncherError& refused) {
  return listed_error({"SETTINGS_RESET", "Файл настроек не удалось прочитать"})
      .with_detail_bytes(file)
      .with_recommendation(fmt::format("Действуют настройки по умолчанию; файл «{}» оставлен как был ({}). Исправьте "
                                       "доступ к нему и перезапустите лаунчер.",
                                       common::lossy_utf8(file.native()), refused.detail.value_or(refused.message)));
}

}  // namespace

Result<void> validate_user_settings(const UserSettings& settings, const std::optional<std::filesystem::path>& home) {
  if (auto checked = check_memory(settings.min_memory_mb, settings.max_memory_mb); !checked) return checked;
  if (auto checked = check_parallelism(settings.parallel_downloads); !checked) return checked;
  if (auto checked = check_window(settings.width, settings.height); !checked) return checked;
  if (auto checked = check_game_directory(settings.game_directory, home); !checked) return checked;
  if (auto checked = check_volume(settings.sound_volume); !checked) return checked;
  return check_motion(settings.motion);
}

namespace {

Result<UserSettings> checked_settings(std::string_view text, const std::optional<std::filesystem::path>& home) {
  auto settings = parse_user_settings(text);
  if (!settings) return fail(LauncherError::from(settings.error()));
  if (auto checked = validate_user_settings(*settings, home); !checked) return fail(std::move(checked.error()));
  return std::move(*settings);
}

}  // namespace

Result<std::optional<UserSettings>> read_user_settings(const std::filesystem::path& data_folder,
                                                       const std::optional<std::filesystem::path>& home) {
  const auto file = data_folder / kSettingsFileName;
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (ec || !std::filesystem::exists(status)) return std::optional<UserSettings>();

  auto text = common::read_text_file(file, {.max_bytes = kMaxSettingsFileBytes});
  if (!text) return fail(error::io_error("прочитать настройки", text.error()));
  std::string_view view = *text;
  if (view.starts_with(kUtf8ByteOrderMark)) view.remove_prefix(kUtf8ByteOrderMark.size());
  auto settings = checked_settings(view, home);
  if (!settings) return fail(std::move(settings.error()));
  return std::optional<UserSettings>(std::move(*settings));
}

StartSettings load_user_settings(const std::filesystem::path& data_folder,
                                 const std::optional<std::filesystem::path>& home) {
  auto defaults = UserSettings::defaults(data_folder / kDefaultInstanceFolder);
  const auto file = data_folder / kSettingsFileName;
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (ec || !std::filesystem::exists(status)) return {.settings = std::move(defaults), .warning = {}, .notice = {}};
  // A file that cannot be used is moved aside and replaced: not while another launcher writes it.
  const auto file_lock = SettingsFileLock::take(data_folder);

  auto bytes = common::read_regular_file(file, {.max_bytes = kMaxSettingsFileBytes});
  if (!bytes && !no_settings_text(bytes.error())) {
    // Perhaps only for now: the file stays, and only the player's own save replaces it.
    const auto refused = error::io_error("прочитать настройки", bytes.error());
    return {.settings = std::move(defaults),
            .warning = fmt::format("Settings file cannot be read ({}), left in place; starting with the default "
                                   "settings",
                                   error_text(refused)),
            .notice = unread_notice(file, refused),
            .file_unread = true};
  }
  LauncherError refused;
  std::vector<Reset> resets;
  std::optional<UserSettings> kept;
  if (bytes) {
    std::string_view text = *bytes;
    // Windows editors begin a UTF-8 file with a byte-order mark.
    if (text.starts_with(kUtf8ByteOrderMark)) text.remove_prefix(kUtf8ByteOrderMark.size());
    if (common::is_utf8_allowing_nul(text)) {
      auto settings = checked_settings(text, home);
      if (settings) return {.settings = std::move(*settings), .warning = {}, .notice = {}};
      refused = std::move(settings.error());
      // What the file holds that can still be used is kept; only what is refused takes its default.
      kept = salvage(text, defaults, home, resets);
    } else {
      // Saved by an editor in a Western code page.
      refused = error::io_error("прочитать настройки", std::make_error_code(std::errc::illegal_byte_sequence));
      kept = salvage(common::utf8_with_latin1_bytes(text), defaults, home, resets);
    }
  } else {
    refused = error::io_error("прочитать настройки", bytes.error());
  }
  bool moved = false;
  const auto aside = move_aside(data_folder, moved);
  const auto old_file = moved ? data_folder / kBadSettingsFileName : file;
  if (!kept) {
    return {.settings = std::move(defaults),
            .warning = fmt::format("Settings file cannot be used ({}), {}; starting with the default settings",
                                   error_text(refused), aside),
            .notice = reset_notice(old_file, moved, Kept::nothing)};
  }
  std::string reset;
  for (const auto& r : resets) reset += fmt::format("{}{} ({})", reset.empty() ? "" : ", ", r.key, r.reason);
  auto line = fmt::format("Settings file cannot be used in full ({}), {}; {}", error_text(refused), aside,
                          resets.empty() ? std::string("every value kept")
                                         : fmt::format("reset to their defaults: {}; every other value kept", reset));
  auto notice = reset_notice(old_file, moved, resets.empty() ? Kept::all : Kept::some);
  // Only a file set aside is replaced by the values kept of it; one that stays in place is the
  // player's to replace, by a save.
  if (!moved) {
    return {.settings = std::move(*kept), .warning = std::move(line), .notice = std::move(notice), .file_unread = true};
  }
  // Written back, so that the next start finds the values kept, not the defaults.
  if (auto saved = save_user_settings(data_folder, *kept, home); !saved) {
    line += fmt::format("; the values kept could not be saved ({})", error_text(saved.error()));
  }
  return {.settings = std::move(*kept), .warning = std::move(line), .notice = std::move(notice)};
}

Result<void> save_user_settings(const std::filesystem::path& data_folder, const UserSettings& settings,
                                const std::optional<std::filesystem::path>& home) {
  if (auto checked = validate_user_settings(settings, home); !checked) return fail(std::move(checked.error()));

  if (auto ec = common::ensure_private_folder(data_folder)) {
    return fail(error::io_error("создать папку настроек", ec));
  }

  auto text = settings_file_text(settings);
  if (!text) return fail(std::move(text.error()));

  common::ReplaceStage stage{};
  // The player's alone: it names their folders and their microphone.
  if (auto ec = common::replace_file_durably(data_folder / kSettingsFileName, *text,
                                             {.mode = 0600, .failed_stage = &stage})) {
    return fail(
        error::io_error(stage == common::ReplaceStage::write ? "сохранить настройки" : "применить настройки", ec));
  }
  return {};
}

}  // namespace kyv::settings
