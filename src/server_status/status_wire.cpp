// Wire elements of the server list ping: VarInts, strings and framed packets.
#include <array>

#include "error/error_codes.hpp"
#include "server_status/server_status.hpp"

namespace kyv::server_status {

// Seven low bits per byte, with the high bit set while more bytes follow. 300 becomes 0xAC 0x02,
// and 0 becomes a single 0x00 byte.
void write_varint(std::vector<std::uint8_t>& out, std::uint32_t value) {
  do {
    auto byte = static_cast<std::uint8_t>(value & 0x7F);
    value >>= 7;
    if (value != 0) byte |= 0x80;
    out.push_back(byte);
  } while (value != 0);
}

void write_string(std::vector<std::uint8_t>& out, std::string_view text) {
  // The prefix counts bytes, not characters.
  write_varint(out, static_cast<std::uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

Result<void> send_packet(TcpConnection& connection, std::uint32_t id, const std::vector<std::uint8_t>& body,
                         Deadline deadline) {
  std::vector<std::uint8_t> payload;
  write_varint(payload, id);
  payload.insert(payload.end(), body.begin(), body.end());
  std::vector<std::uint8_t> frame;
  // The frame is the VarInt length of id plus body, then that payload; 5 is the longest VarInt of
  // a 32-bit length.
  frame.reserve(payload.size() + 5);
  write_varint(frame, static_cast<std::uint32_t>(payload.size()));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return connection.write_all(frame, deadline, "отправить status-пакет");
}

Result<std::uint32_t> read_varint(TcpConnection& connection, Deadline deadline) {
  constexpr std::string_view kStep = "прочитать protocol-пакет";
  std::uint32_t value = 0;
  // A 32-bit VarInt takes at most five bytes. A fifth byte that still has its continuation bit set
  // leads to INVALID_VARINT.
  for (int i = 0; i < 5; ++i) {
    std::array<std::uint8_t, 1> byte{};
    // Reads one byte at a time, so nothing after the VarInt is consumed.
    auto got = connection.read_some(byte, deadline, kStep);
    if (!got) return fail(std::move(got.error()));
    if (*got == 0) {
      return fail(error::network_error_io(kStep, std::make_error_code(std::errc::connection_aborted))
                      .with_detail_str("unexpected end of file"));
    }
    // Bits of a fifth byte beyond the 32-bit value fall off the shift.
    value |= static_cast<std::uint32_t>(byte[0] & 0x7F) << (7 * i);
    if ((byte[0] & 0x80) == 0) return value;
  }
  return fail(listed_error("INVALID_VARINT"));
}

}  // namespace kyv::server_status
