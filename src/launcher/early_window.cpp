#include "launcher/early_window.hpp"

#include <vector>

#include "client_preferences/client_preferences.hpp"
#include "common/files.hpp"
#include "common/utf8.hpp"

namespace kyv::launcher {

namespace fs = std::filesystem;

std::string early_window_text(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::string_view rest = text; !rest.empty();) {
    const auto end = rest.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(rest);
      break;
    }
    auto line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    rest.remove_prefix(end + 1);
  }
  bool found = false;
  for (auto& line : lines) {
    if (common::trim_white_space(line).starts_with("earlyWindowControl")) {
      line = kEarlyWindowLine;
      found = true;
    }
  }
  if (!found) lines.insert(lines.begin(), {kEarlyWindowComment, kEarlyWindowLine});
  std::string out;
  for (const auto& line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

Result<void> apply_early_window_setting(const fs::path& game_folder) {
  const auto path = game_folder / "config" / "fml.toml";
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(error::io_error("создать папку конфигурации NeoForge", ec));

  std::string text;
  if (auto read = common::read_text_file(path)) {
    text = std::move(*read);
  } else if (read.error() != std::errc::no_such_file_or_directory) {
    return fail(error::io_error("прочитать конфигурацию окна загрузки NeoForge", read.error()));
  }
  const auto updated = early_window_text(text);
  if (updated == text) return {};
  // Replaced through a rename, like the other game-side files: a half-written file must never
  // be what the mod loader reads.
  return client_preferences::write_client_config_file(path, updated, "сохранить чистый режим загрузки NeoForge");
}

}  // namespace kyv::launcher
