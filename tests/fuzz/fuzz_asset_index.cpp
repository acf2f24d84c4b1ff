// The asset index reader and the download plan made from it, on any text: the plan read straight
// from the text is the one the whole index gives, errors included.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "minecraft/asset_install.hpp"
#include "minecraft/version_metadata.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = kyv::minecraft::read_asset_files(text);
  auto index = kyv::minecraft::parse_asset_index(text);
  if (!index) {
    const auto expected = kyv::LauncherError::from(index.error());
    if (read || read.error().code != expected.code || read.error().detail != expected.detail) __builtin_trap();
    return 0;
  }
  const auto planned = kyv::minecraft::plan_asset_downloads(*index);
  if (read.has_value() != planned.has_value()) __builtin_trap();
  if (!read) {
    if (read.error().code != planned.error().code || read.error().detail != planned.error().detail) __builtin_trap();
    return 0;
  }
  if (read->size() != planned->size()) __builtin_trap();
  for (std::size_t i = 0; i < read->size(); ++i) {
    if (read->job(i, "https://r", "/o") != planned->job(i, "https://r", "/o")) __builtin_trap();
  }
  return 0;
}
