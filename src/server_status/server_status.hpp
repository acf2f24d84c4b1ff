#pragma once
// The game server's status, learnt with the game's server list ping: handshake, status request,
// JSON reply.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error/launcher_error.hpp"
#include "server_status/tcp_connection.hpp"

namespace kyv::server_status {

inline constexpr std::uint16_t kDefaultServerPort = 25555;
// The protocol version sent in the handshake, whatever the configured game version.
inline constexpr std::uint32_t kStatusProtocolVersion = 767;
inline constexpr std::uint32_t kMaxStatusJsonBytes = 1024 * 1024;
// Nesting allowed in the reply as a whole, and inside the description while it is flattened.
inline constexpr std::size_t kMaxStatusJsonDepth = 127;
inline constexpr int kMaxComponentDepth = 64;

struct ServerStatus {
  bool online = false;
  std::optional<std::uint64_t> latency_ms;
  // As the server sent them; none when it sent none or a count that is no 32-bit number.
  std::optional<std::uint32_t> players_online;
  std::optional<std::uint32_t> players_max;
  std::optional<std::string> version;
  std::optional<std::string> motd;
  std::string checked_at;

  // The value of a failed check (and of start-up): offline, everything else empty.
  [[nodiscard]] static ServerStatus offline(std::chrono::system_clock::time_point now);

  friend bool operator==(const ServerStatus&, const ServerStatus&) = default;
};

// All seven keys in order, empty optionals as null.
[[nodiscard]] nlohmann::ordered_json serialize_server_status(const ServerStatus& status);

struct ServerAddress {
  std::string host;
  std::uint16_t port = kDefaultServerPort;
  friend bool operator==(const ServerAddress&, const ServerAddress&) = default;
};

// The server's address as the configuration writes it, read the one way the status check and the
// game's launch both take it: blanks around it dropped; "[<IPv6 literal>]" with an optional
// ":port" (the host is the literal without its brackets); else "host" or "host:port" split at the
// last ":". The default port is 25555. A bad port, or anything but ":port" after "]", is
// INVALID_SERVER_PORT.
[[nodiscard]] Result<ServerAddress> split_address(std::string_view address);

// The host as the game's "--server" argument takes it: an IPv6 literal in brackets again.
[[nodiscard]] std::string game_host_text(const ServerAddress& address);

// What the page is given of the server's own texts, at most: the message of the day and the
// version name, cleaned of control and bidirectional formatting characters (a line feed stays in
// the message of the day).
inline constexpr std::size_t kMaxMotdCharacters = 256;
inline constexpr std::size_t kMaxVersionCharacters = 128;

// Wire elements of the protocol.
void write_varint(std::vector<std::uint8_t>& out, std::uint32_t value);
void write_string(std::vector<std::uint8_t>& out, std::string_view text);
// Frames `body` as packet `id` and writes it in one piece.
[[nodiscard]] Result<void> send_packet(TcpConnection& connection, std::uint32_t id,
                                       const std::vector<std::uint8_t>& body, Deadline deadline);
[[nodiscard]] Result<std::uint32_t> read_varint(TcpConnection& connection, Deadline deadline);

// The plain text of a chat component: strings, arrays and {"text", "extra"} objects joined in
// order. Nesting beyond kMaxComponentDepth is INVALID_JSON.
[[nodiscard]] Result<std::string> component_text(const nlohmann::json& component);

struct StatusQueryOptions {
  // For name resolution and connecting.
  std::chrono::milliseconds connect_timeout{4'000};
  // For everything after the connection is made, so a silent server cannot hold the check.
  std::chrono::milliseconds exchange_timeout{4'000};
  std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };
};

// What a status reply's JSON text says (online, players, version, message of the day); latency
// and check time are left to the query.
[[nodiscard]] Result<ServerStatus> read_status_reply(std::string_view json_text);

// One complete check of the server at `address`; a failure is the caller's to turn into the
// offline value.
[[nodiscard]] Result<ServerStatus> query_server_status(std::string_view address,
                                                       const StatusQueryOptions& options = {});

}  // namespace kyv::server_status
