// The game publisher's version metadata and version manifest, and the rules in them, on any text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/json.hpp"
#include "minecraft/rules.hpp"
#include "minecraft/version_metadata.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto version = kyv::minecraft::parse_minecraft_version(text)) {
    for (const auto& library : version->libraries) (void)kyv::minecraft::rules_allow(library.rules);
  }
  (void)kyv::minecraft::parse_version_manifest(text);
  // The launch reads argument rules from parsed values.
  if (auto value = kyv::json::parse_value(text)) {
    if (auto rules = kyv::minecraft::rule_from_value(*value)) (void)kyv::minecraft::rules_allow(*rules);
  }
  return 0;
}
