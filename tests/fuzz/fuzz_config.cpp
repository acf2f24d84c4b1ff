// The configuration reader and check on any text ("launcher.config.json" is the user's file).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/app_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = kyv::config::parse_app_config(text);
  if (config) (void)kyv::config::validate_app_config(*config);
  return 0;
}
