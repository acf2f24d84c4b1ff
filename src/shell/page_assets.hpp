#pragma once
// The table of page files compiled into the program: each file's path, its Brotli-compressed
// bytes and its size, plus the script hashes the page's security policy names. The table is
// generated at build time from the page's build folder and never changes afterwards.
#include <cstddef>
#include <span>
#include <string_view>

namespace kyv::shell {

struct EmbeddedFile {
  std::string_view path;  // "/index.html", "/assets/index-1a2b3c4d.js", ...
  std::span<const unsigned char> brotli;
  std::size_t size = 0;  // bytes once decompressed
};

// Hash sources of the inline scripts of one document.
struct DocumentScriptHashes {
  std::string_view path;
  std::span<const std::string_view> hashes;
};

struct PageAssets {
  std::span<const EmbeddedFile> files;                  // sorted by path (byte order)
  std::span<const std::string_view> script_hashes;      // "'sha256-<base64>'" of every script file
  std::span<const DocumentScriptHashes> inline_hashes;  // one entry per document

  // Exact match of the path text; nullptr when absent.
  [[nodiscard]] const EmbeddedFile* find(std::string_view path) const;
  // The inline-script hashes of a document (empty for other files).
  [[nodiscard]] std::span<const std::string_view> inline_hashes_of(std::string_view path) const;
};

// The program's own page, generated from the page build folder.
[[nodiscard]] const PageAssets& embedded_page_assets();

}  // namespace kyv::shell
