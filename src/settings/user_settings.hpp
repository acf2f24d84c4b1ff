#pragma once
// The player's choices, kept in "settings.json" in the data folder: defaults, reading, checks and
// the file's writer (settings_store.hpp owns file and memory together).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/launcher_error.hpp"
#include "json/json.hpp"

namespace kyv::settings {

// Member values are the built-in defaults (the game folder aside).
struct UserSettings {
  std::string game_directory;
  std::optional<std::string> java_path;
  std::uint32_t min_memory_mb = 2048;
  std::uint32_t max_memory_mb = 8192;
  std::vector<std::string> jvm_arguments{"-XX:+UseG1GC", "-XX:+ParallelRefProcEnabled"};
  bool fullscreen = false;
  std::uint32_t width = 1280;
  std::uint32_t height = 720;
  bool auto_connect = true;
  bool sound_enabled = true;
  float sound_volume = 0.35F;
  bool ambience_enabled = false;
  std::string motion = "system";
  std::string scene_quality = "high";
  std::uint64_t parallel_downloads = 4;
  bool auto_update = true;
  bool transparent_leaves = false;
  bool voice_chat_indicator = true;
  std::optional<std::string> voice_input_device;

  // The defaults for a game folder (its path as text, invalid UTF-8 replaced).
  [[nodiscard]] static UserSettings defaults(const std::filesystem::path& game_folder);

  friend bool operator==(const UserSettings&, const UserSettings&) = default;
};

inline auto describe(json::tag<UserSettings>) {
  using namespace json;
  using S = UserSettings;
  return record<S>(
      "UserSettings", required("gameDirectory", &S::game_directory), optional("javaPath", &S::java_path),
      required("minMemoryMb", &S::min_memory_mb), required("maxMemoryMb", &S::max_memory_mb),
      required("jvmArguments", &S::jvm_arguments), required("fullscreen", &S::fullscreen), required("width", &S::width),
      required("height", &S::height), required("autoConnect", &S::auto_connect),
      required("soundEnabled", &S::sound_enabled), required("soundVolume", &S::sound_volume),
      required("ambienceEnabled", &S::ambience_enabled), required("motion", &S::motion),
      required("sceneQuality", &S::scene_quality), required("parallelDownloads", &S::parallel_downloads),
      required("autoUpdate", &S::auto_update), defaulted("transparentLeaves", &S::transparent_leaves),
      defaulted("voiceChatIndicator", &S::voice_chat_indicator), defaulted("voiceInputDevice", &S::voice_input_device));
}

inline constexpr std::string_view kSettingsFileName = "settings.json";
// The game folder inside the data folder that the defaults name.
inline constexpr std::string_view kDefaultInstanceFolder = "instance";

// Reads a settings text by the strict reading rules (no checks of the values).
[[nodiscard]] std::expected<UserSettings, error::JsonError> parse_user_settings(std::string_view text);

// The file form: two-space indented, keys in declaration order, no line feed after the last "}".
[[nodiscard]] Result<std::string> settings_file_text(const UserSettings& settings);

// Checks the limits. `home` is the user's home folder, none when it cannot be determined.
[[nodiscard]] Result<void> validate_user_settings(const UserSettings& settings,
                                                  const std::optional<std::filesystem::path>& home);

// Where a "settings.json" that cannot be used is kept for the player (one, the latest).
inline constexpr std::string_view kBadSettingsFileName = "settings.json.bad";

// "settings.json" read and checked; none when its metadata cannot be read. Errors: IO_ERROR
// ("прочитать настройки"), INVALID_JSON, the checks' codes.
[[nodiscard]] Result<std::optional<UserSettings>> read_user_settings(const std::filesystem::path& data_folder,
                                                                     const std::optional<std::filesystem::path>& home);

// The most a settings file is read of (a real one is a few hundred bytes): a larger one counts as
// damaged, never as memory to fill.
inline constexpr std::size_t kMaxSettingsFileBytes = 1024 * 1024;

struct StartSettings {
  UserSettings settings;
  // Set when "settings.json" could not be used as it is: the WARN line for the log, which
  // start-up opens only later.
  std::optional<std::string> warning;
  // ... and what the page tells the player (SETTINGS_RESET): which values are back to their
  // defaults, and where the old file lies.
  std::optional<LauncherError> notice;
  // The file was left as it is, unread or not set aside: nothing but the player's own save may
  // replace it.
  bool file_unread = false;
};

// The settings of this start: "settings.json" read and checked, or the defaults for the data
// folder's "instance" folder. A UTF-8 byte-order mark before the text is taken as Windows editors
// write it. A file that cannot be used as it is (damaged by a crash, edited by hand, naming a game
// folder a later check refuses) must not lock the player out, nor cost the values it still holds:
// it is moved aside as "settings.json.bad", replacing an older one, each value that reads and
// passes its check is kept (from text that is no JSON, the members read whole before it goes
// wrong; bytes that are not UTF-8 read as Latin-1), the others take their defaults, the result is
// written as the new "settings.json", and the page is told. A file that cannot be read at all (the
// disk, a permission) may be readable again later: it is left in place and the defaults serve this
// start.
[[nodiscard]] StartSettings load_user_settings(const std::filesystem::path& data_folder,
                                               const std::optional<std::filesystem::path>& home);

// Checks `settings` and writes them as "settings.json" (the player's alone, 0600) through a
// temporary file of their own that is renamed over the old file; a failure leaves the old file as
// it was. Holds no lock: the
// launcher writes only through SettingsStore, which keeps file and memory together.
[[nodiscard]] Result<void> save_user_settings(const std::filesystem::path& data_folder, const UserSettings& settings,
                                              const std::optional<std::filesystem::path>& home);

}  // namespace kyv::settings
