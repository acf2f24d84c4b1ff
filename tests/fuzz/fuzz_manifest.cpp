// The modpack manifest reader and its validation on any text (the server's manifest, the
// installed record).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "manifests/manifest.hpp"
#include "manifests/validate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = kyv::manifests::parse_modpack_manifest(text);
  if (manifest) {
    (void)kyv::manifests::validate(*manifest);
    (void)kyv::manifests::serialize_manifest_pretty(*manifest);
  }
  return 0;
}
