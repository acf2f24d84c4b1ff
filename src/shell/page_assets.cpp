/*
 * Looks up embedded files by binary search, which needs the table sorted by path in the byte order
 * string_view's < compares, and a document's inline-script hashes by linear scan.
 */
#include "shell/page_assets.hpp"

#include <algorithm>

namespace kyv::shell {

const EmbeddedFile* PageAssets::find(std::string_view path) const {
  const auto it = std::lower_bound(files.begin(), files.end(), path,
                                   [](const EmbeddedFile& file, std::string_view key) { return file.path < key; });
  return it != files.end() && it->path == path ? &*it : nullptr;
}

std::span<const std::string_view> PageAssets::inline_hashes_of(std::string_view path) const {
  for (const auto& document : inline_hashes) {
    if (document.path == path) return document.hashes;
  }
  return {};
}

}  // namespace kyv::shell
