#pragma once
// The mod loader's early loading window, turned off in its "config/fml.toml" so the game opens
// straight into its own window.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kyv::launcher {

inline constexpr std::string_view kEarlyWindowLine = "earlyWindowControl = false";
inline constexpr std::string_view kEarlyWindowComment = "# KYV TALMA: скрываем служебный ранний экран NeoForge.";

// Every line whose text after leading white space begins with "earlyWindowControl" becomes
// exactly kEarlyWindowLine; with none, the comment and that line go first. Line ends come out as
// line feeds.
[[nodiscard]] std::string early_window_text(std::string_view text);

// Read of "fml.toml" at most: the loader's own file is a few lines.
inline constexpr std::size_t kEarlyWindowFileMaxBytes = 1024 * 1024;

// Sets the early window off in "config/fml.toml" under the game folder (a missing file counts as
// empty), through a temporary file and a rename that keep the file's permission bits, and only when
// its text changes. The setting is cosmetic, so a file it cannot use never stops a launch: the file
// is then left exactly as found and the answer says why, naming it (for a WARN line). So are a
// "config" folder or a "fml.toml" that is a link (never written through, never replaced), a file
// that is not a regular file, is larger than kEarlyWindowFileMaxBytes or is not UTF-8, and a
// folder or file that cannot be made, read or written. None: the file holds the setting.
[[nodiscard]] std::optional<std::string> apply_early_window_setting(const std::filesystem::path& game_folder);

}  // namespace kyv::launcher
