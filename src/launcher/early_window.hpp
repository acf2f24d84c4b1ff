#pragma once
// The mod loader's early loading window, turned off in its "config/fml.toml" so the game opens
// straight into its own window.
#include <filesystem>
#include <string>
#include <string_view>

#include "error/launcher_error.hpp"

namespace kyv::launcher {

inline constexpr std::string_view kEarlyWindowLine = "earlyWindowControl = false";
inline constexpr std::string_view kEarlyWindowComment = "# KYV TALMA: скрываем служебный ранний экран NeoForge.";

// Every line whose text after leading white space begins with "earlyWindowControl" becomes
// exactly kEarlyWindowLine; with none, the comment and that line go first. Line ends come out as
// line feeds.
[[nodiscard]] std::string early_window_text(std::string_view text);

// Rewrites "config/fml.toml" under the game folder (a missing file counts as empty) when its text
// changes, through a temporary file and a rename.
//   IO_ERROR  "создать папку конфигурации NeoForge", "прочитать конфигурацию окна загрузки NeoForge"
//             (not UTF-8 included), "сохранить чистый режим загрузки NeoForge"
[[nodiscard]] Result<void> apply_early_window_setting(const std::filesystem::path& game_folder);

}  // namespace kyv::launcher
