// The game server's status reply (a JSON text of up to 1 MiB from any server the configuration
// names) and the address split, on any input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server_status/server_status.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)kyv::server_status::read_status_reply(text);
  (void)kyv::server_status::split_address(text);
  return 0;
}
