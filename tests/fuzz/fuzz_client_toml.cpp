// The voice-chat client.toml editor on any text: the game's file as a player or a mod left it.
// The first byte chooses the value set, the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "client_preferences/client_preferences.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool flag = (data[0] & 1) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const kyv::client_preferences::TomlValue value = (data[0] & 2) != 0
                                                       ? kyv::client_preferences::TomlValue(flag)
                                                       : kyv::client_preferences::TomlValue(std::string("Mic \"1\""));
  const auto edited = kyv::client_preferences::set_toml_value(text, "voice", "input_device", value);
  if (!edited) return 0;
  // What is written is TOML and holds the value set.
  toml::table table;
  try {
    table = toml::parse(*edited);
  } catch (const toml::parse_error&) {
    std::abort();
  }
  const auto node = table["voice"]["input_device"];
  const bool holds = (data[0] & 2) != 0 ? node.value<bool>() == flag : node.value<std::string>() == "Mic \"1\"";
  if (!holds) std::abort();
  return 0;
}
