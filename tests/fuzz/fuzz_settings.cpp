// The settings reader, its check and its writer on any text ("settings.json", or what the page
// sends to save_settings).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "settings/user_settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto settings = kyv::settings::parse_user_settings(text);
  if (!settings) return 0;
  const bool valid =
      kyv::settings::validate_user_settings(*settings, std::filesystem::path("/home/player")).has_value();
  // What passes the check is written, and what is written reads back the same.
  if (valid) {
    auto file = kyv::settings::settings_file_text(*settings);
    if (!file) std::abort();
    auto again = kyv::settings::parse_user_settings(*file);
    if (!again || !(*again == *settings)) std::abort();
  }
  return 0;
}
