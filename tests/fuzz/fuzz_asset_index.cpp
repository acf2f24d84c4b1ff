// The asset index reader and the download plan made from it, on any text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "minecraft/asset_install.hpp"
#include "minecraft/version_metadata.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto index = kyv::minecraft::parse_asset_index(text);
  if (index) {
    for (const auto& [name, object] : index->objects) (void)kyv::minecraft::asset_object_path(object.hash);
  }
  return 0;
}
