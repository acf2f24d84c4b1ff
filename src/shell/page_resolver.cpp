/*
 * Maps addresses on the page's origin to embedded files and prepares them for sending.
 * request_path strips, trims and percent-decodes the address, and resolve_page_file tries its
 * fallbacks in the table. content_type_for and is_document read the lower-cased extension.
 * decompress restores the Brotli bytes into a buffer of the recorded size.
 */
#include "shell/page_resolver.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

#include "common/ascii.hpp"
#include "common/utf8.hpp"
#include "error/error_codes.hpp"

namespace kyv::shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Escapes that are not two hex digits stay as written.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both hex digits must lie inside the text: "a%4" keeps its "%" because i + 2 equals the size.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // For "%2F" high is 2 and low is 15, giving 47, the byte '/'.
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return common::lossy_utf8(out);
}

std::string lower_extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder name, so "/a.b/c" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return common::ascii_lower(path.substr(dot + 1));
}

}  // namespace

bool on_page_origin(std::string_view uri) {
  if (!uri.starts_with(kPageOrigin)) return false;
  const std::string_view rest = uri.substr(kPageOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::optional<std::string> request_path(std::string_view uri) {
  if (!on_page_origin(uri)) return std::nullopt;
  std::string_view path = uri.substr(kPageOrigin.size());
  path = path.substr(0, path.find_first_of("?#"));
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (decoded.empty()) return std::string("/index.html");
  if (decoded.front() != '/') decoded.insert(decoded.begin(), '/');
  return decoded;
}

const EmbeddedFile* resolve_page_file(const PageAssets& assets, std::string_view uri) {
  const auto path = request_path(uri);
  if (!path) return nullptr;
  // Candidates are tried in order: "/settings" finds "/settings.html" or "/settings/index.html",
  // and anything unmatched gets "/index.html", or nullptr if the table lacks it.
  for (const std::string& candidate : {*path, *path + ".html", *path + "/index.html", std::string("/index.html")}) {
    if (const EmbeddedFile* file = assets.find(candidate)) return file;
  }
  return nullptr;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kTypes{{
      {"html", "text/html"},        {"htm", "text/html"},
      {"js", "text/javascript"},    {"mjs", "text/javascript"},
      {"css", "text/css"},          {"json", "application/json"},
      {"map", "application/json"},  {"svg", "image/svg+xml"},
      {"png", "image/png"},         {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
      {"webp", "image/webp"},       {"ico", "image/vnd.microsoft.icon"},
      {"woff", "font/woff"},        {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},          {"txt", "text/plain"},
      {"wasm", "application/wasm"},
  }};
  const std::string ext = lower_extension(path);
  for (const auto& [known, type] : kTypes) {
    if (ext == known) return type;
  }
  return "application/octet-stream";
}

bool is_document(std::string_view path) {
  const std::string ext = lower_extension(path);
  return ext == "html" || ext == "htm";
}

Result<std::string> decompress(const EmbeddedFile& file) {
  // The buffer is sized from the table, so output longer or shorter than the recorded size fails
  // as PAGE_FILE_UNREADABLE instead of being truncated.
  std::string out(file.size, '\0');
  std::size_t size = out.size();
  const auto status = BrotliDecoderDecompress(file.brotli.size(), file.brotli.data(), &size,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != file.size) {
    return fail(listed_error("PAGE_FILE_UNREADABLE").with_detail_str(std::string(file.path)));
  }
  return out;
}

}  // namespace kyv::shell
