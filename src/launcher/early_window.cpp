/*
 * Turns off the mod loader's early window in its "config/fml.toml". early_window_text is a pure
 * text transform: it splits the text into lines, then replaces each matching line or puts the
 * comment and the setting first. apply_early_window_setting refuses a linked folder or file and
 * reads the current text under a size and UTF-8 limit. It writes only when the transform changed
 * that text. Every failure becomes a message instead of an error; none means the file holds the
 * setting.
 */
#include "launcher/early_window.hpp"

#include <sys/types.h>

#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "common/files.hpp"
#include "common/utf8.hpp"
#include "error/launcher_error.hpp"

namespace kyv::launcher {

namespace fs = std::filesystem;

std::string early_window_text(std::string_view text) {
  std::vector<std::string_view> lines;
  // Empty lines are kept, but not the piece after a final line feed: "a\n" gives one line and ""
  // gives none. A last line with no line feed gets one on output.
  for (std::string_view rest = text; !rest.empty();) {
    const auto end = rest.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(rest);
      break;
    }
    auto line = rest.substr(0, end);
    // Only a carriage return directly before a line feed is dropped; one in the middle of a line
    // stays.
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    rest.remove_prefix(end + 1);
  }
  bool found = false;
  for (auto& line : lines) {
    // A commented-out "# earlyWindowControl" does not match, as it starts with "#". An indented
    // match comes out unindented.
    if (common::trim_white_space(line).starts_with("earlyWindowControl")) {
      line = kEarlyWindowLine;
      found = true;
    }
  }
  // For empty input the output is just these two lines, each ended by a line feed.
  if (!found) lines.insert(lines.begin(), {kEarlyWindowComment, kEarlyWindowLine});
  std::string out;
  for (const auto& line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

std::optional<std::string> apply_early_window_setting(const fs::path& game_folder) {
  const auto folder = game_folder / "config";
  const auto path = folder / "fml.toml";
  const auto left = [&path](std::string_view why) {
    return fmt::format("{} left as it was: {}", common::lossy_utf8(path.native()), why);
  };
  // A linked folder or file belongs to something else (another instance, the player's own set-up):
  // the launcher neither writes through it nor puts a file of its own in its place.
  std::error_code ec;
  // A status error reads as "not a link", and ensure_folder then meets the problem.
  if (fs::is_symlink(fs::symlink_status(folder, ec))) return left("its folder is a link");
  if (const auto made = common::ensure_folder(folder)) {
    return left(fmt::format("its folder cannot be made ({})", error::system_error_text(made)));
  }
  const auto found = fs::symlink_status(path, ec);
  if (fs::is_symlink(found)) return left("it is a link");

  std::string text;
  // The mode for a file made new; an existing file keeps its own permission bits.
  mode_t mode = 0644;
  if (found.type() != fs::file_type::not_found) {
    auto read = common::read_text_file(path, {.max_bytes = kEarlyWindowFileMaxBytes, .follow_links = false});
    if (!read && read.error() == common::FileError::too_large) {
      return left(fmt::format("it is larger than {} bytes", kEarlyWindowFileMaxBytes));
    }
    if (!read && read.error() == std::errc::illegal_byte_sequence) return left("it is not UTF-8 text");
    if (!read) return left(fmt::format("it cannot be read ({})", error::system_error_text(read.error())));
    text = std::move(*read);
    mode = static_cast<mode_t>(found.permissions()) & 07777;
  }
  const auto updated = early_window_text(text);
  // A file whose text is already exactly the output is left untouched. A file with CRLF line ends
  // is rewritten, because its line ends change.
  if (updated == text) return std::nullopt;
  // Through a rename: a half-written file must never be what the mod loader reads.
  if (const auto written = common::replace_file_durably(path, updated, {.mode = mode})) {
    return left(fmt::format("it cannot be written ({})", error::system_error_text(written)));
  }
  return std::nullopt;
}

}  // namespace kyv::launcher
