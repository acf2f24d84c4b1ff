#include "launcher/early_window.hpp"

#include <vector>

#include "client_preferences/client_preferences.hpp"
#include "common/files.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;

// Length of the Unicode White_Space character at the start of `text`, or 0.
std::size_t leading_space(std::string_view text) {
  if (text.empty()) return 0;
  const auto c = static_cast<unsigned char>(text[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (std::string_view space : {"\u0085", "\u00A0"})
    if (text.starts_with(space)) return 2;
  for (std::string_view space : {"\u1680", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"})
    if (text.starts_with(space)) return 3;
  // U+2000 to U+200A: E2 80 80 to E2 80 8A.
  if (text.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(text[1]) == 0x80 &&
      static_cast<unsigned char>(text[2]) <= 0x8A)
    return 3;
  return 0;
}

std::string_view trim_start(std::string_view text) {
  while (auto n = leading_space(text)) text.remove_prefix(n);
  return text;
}

}  // namespace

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
    if (trim_start(line).starts_with("earlyWindowControl")) {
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
