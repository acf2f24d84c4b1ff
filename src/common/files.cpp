#include "common/files.hpp"

#include <cerrno>
#include <fstream>
#include <random>

#include <fmt/format.h>
#include <glib.h>

namespace kyv::common {
namespace {

// UTF-8 with NUL allowed (GLib's check stops at NUL): a file zeroed by a crash is text, and the
// JSON reader then refuses the NUL with its position.
bool valid_utf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t nul = text.find('\0');
    const std::string_view piece = text.substr(0, nul);
    if (!g_utf8_validate_len(piece.data(), piece.size(), nullptr)) return false;
    if (nul == std::string_view::npos) break;
    text.remove_prefix(nul + 1);
  }
  return true;
}

}  // namespace

std::expected<std::string, std::error_code> read_text_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::unexpected(std::error_code(errno != 0 ? errno : EIO, std::system_category()));
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(std::make_error_code(std::errc::io_error));
  if (!valid_utf8(text)) return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
  return text;
}

std::error_code write_text_file(const std::filesystem::path& path, std::string_view bytes) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return std::error_code(errno != 0 ? errno : EIO, std::system_category());
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return std::make_error_code(std::errc::io_error);
  return {};
}

std::filesystem::path unique_part_path(const std::filesystem::path& target) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  auto name = fmt::format("{}.{:016x}.part", target.filename().string(), random());
  return target.parent_path() / name;
}

std::string file_name_or(const std::filesystem::path& path, std::string_view fallback) {
  const std::string name = path.filename().native();
  if (name.empty() || name == "." || name == ".." ||
      g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr) == FALSE) {
    return std::string(fallback);
  }
  return name;
}

std::filesystem::path part_path(const std::filesystem::path& target) {
  return target.parent_path() / (file_name_or(target, "download") + ".part");
}

}  // namespace kyv::common
