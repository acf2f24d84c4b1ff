// The settings reader, its check and its writer on any text ("settings.json", or what the page
// sends to save_settings), and what a damaged file still gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "json/json.hpp"
#include "json/salvage.hpp"
#include "settings/user_settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // A whole object gives every member back as the reader reads it.
  const auto members = kyv::json::members_read_whole(text);
  if (const auto whole = kyv::json::parse_value(text); whole && whole->is_object()) {
    if (!members || !(*members == *whole)) std::abort();
  }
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
