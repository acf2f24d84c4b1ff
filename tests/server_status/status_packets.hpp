#pragma once
// Status packets as a game server frames them, built independently of the code under test, so a
// framing bug cannot cancel itself out.
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "tcp_fake.hpp"

namespace kyv::test {

inline Bytes varint(std::uint64_t v) {
  Bytes out;
  do {
    std::uint8_t b = v & 0x7F;
    v >>= 7;
    if (v) b |= 0x80;
    out.push_back(b);
  } while (v);
  return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A status response: packet length, packet id, then the JSON text as a String.
inline Bytes status_reply(std::string_view json, std::uint32_t id = 0) {
  const Bytes body = cat({varint(id), varint(json.size()), bytes_of(json)});
  return cat({varint(body.size()), body});
}

}  // namespace kyv::test
