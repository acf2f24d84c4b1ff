/*
 * Asks a game server for its status over the server list ping and turns the reply into a
 * ServerStatus. query_server_status splits the configured address and connects a TcpConnection
 * under the connect timeout. Under a separate exchange deadline it then sends the handshake and
 * the status request and reads the framed JSON reply. read_status_reply parses that JSON with a
 * depth cap and takes out the player counts, the version name and the flattened description, each
 * text cleaned by shown_text; the query adds latency and check time afterwards. split_address and
 * game_host_text share one bracket rule for IPv6 literals.
 */
#include "server_status/server_status.hpp"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "common/rfc3339.hpp"
#include "common/utf8.hpp"
#include "error/error_codes.hpp"
#include "json/json.hpp"

namespace kyv::server_status {
namespace {

LauncherError invalid_port(std::string_view reason) {
  return listed_error("INVALID_SERVER_PORT").with_detail_str(reason);
}

// Takes an optional leading '+' and then decimal digits only. The range check after each digit
// keeps the value small, so "65536" fails at its last digit, "" and "+" fail, and "00080" gives
// 80.
Result<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty()) return fail(invalid_port("cannot parse integer from empty string"));
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return fail(invalid_port("invalid digit found in string"));
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fail(invalid_port("invalid digit found in string"));
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return fail(invalid_port("number too large to fit in target type"));
  }
  return static_cast<std::uint16_t>(value);
}

// A non-negative integer of 32 bits; a larger one is no count (its low bits would show a made-up
// number).
std::optional<std::uint32_t> player_count(const nlohmann::json& reply, const char* key) {
  if (!reply.is_object()) return std::nullopt;
  const auto players = reply.find("players");
  if (players == reply.end() || !players->is_object()) return std::nullopt;
  const auto value = players->find(key);
  // Only an unsigned integer counts, so a negative or fractional count such as -1 or 3.5 gives
  // none instead of a wrapped number.
  if (value == players->end() || !value->is_number_unsigned()) return std::nullopt;
  const auto count = value->get<std::uint64_t>();
  // A count of 4294967296 or more gives none rather than its low 32 bits.
  if (count > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(count);
}

// Control characters (a line feed stays where `keep_line_feeds`) and the characters that reorder
// text on the page (bidirectional marks, embeddings, overrides and isolates).
bool dropped_character(char32_t c, bool keep_line_feeds) {
  // The line feed is decided first because the `c < 0x20` test below would otherwise always drop
  // it.
  if (c == U'\n') return !keep_line_feeds;
  // C0 controls, DEL and the C1 controls, the Arabic letter mark, the left-to-right and
  // right-to-left marks, embeddings and overrides (U+202A to U+202E) and isolates (U+2066 to
  // U+2069).
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The server's text as the page may be given it: cleaned, then at most `max_characters` of it. The
// text is valid UTF-8 (the JSON reader checked it).
std::string shown_text(std::string_view text, std::size_t max_characters, bool keep_line_feeds) {
  std::string out;
  std::size_t characters = 0;
  // The limit counts kept characters, not bytes; dropped characters do not use it up.
  for (std::size_t at = 0; at < text.size() && characters < max_characters;) {
    // The step is at least one byte, so the loop always advances whatever sequence_length reports.
    const std::size_t length = std::max<std::size_t>(1, common::sequence_length(text.substr(at)));
    const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[at + i])); };
    char32_t c = byte(0);
    // Decodes the code point only to test it. For example, "é" as C3 A9 gives (0x03 << 6) | 0x29 =
    // 0xE9.
    if (length == 2) c = ((c & 0x1F) << 6) | (byte(1) & 0x3F);
    if (length == 3) c = ((c & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    if (length == 4) c = ((c & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    if (!dropped_character(c, keep_line_feeds)) {
      // Appends the original bytes of the sequence, not a re-encoding of `c`.
      out.append(text.substr(at, length));
      ++characters;
    }
    at += length;
  }
  return out;
}

std::optional<std::string> version_name(const nlohmann::json& reply) {
  if (!reply.is_object()) return std::nullopt;
  const auto version = reply.find("version");
  if (version == reply.end() || !version->is_object()) return std::nullopt;
  const auto name = version->find("name");
  if (name == version->end() || !name->is_string()) return std::nullopt;
  // The version name loses its line feeds too and is cut to 128 characters.
  return shown_text(name->get_ref<const std::string&>(), kMaxVersionCharacters, false);
}

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  // An empty optional becomes JSON null, so the key is still written.
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

ServerStatus ServerStatus::offline(std::chrono::system_clock::time_point now) {
  // Only checked_at is set; every other field keeps its default: offline, with empty optionals.
  ServerStatus s;
  s.checked_at = common::format_rfc3339(now);
  return s;
}

nlohmann::ordered_json serialize_server_status(const ServerStatus& status) {
  // ordered_json keeps keys in insertion order, which fixes the order of the seven keys below.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["online"] = status.online;
  out["latencyMs"] = or_null(status.latency_ms);
  out["playersOnline"] = or_null(status.players_online);
  out["playersMax"] = or_null(status.players_max);
  out["version"] = or_null(status.version);
  out["motd"] = or_null(status.motd);
  out["checkedAt"] = status.checked_at;
  return out;
}

Result<ServerAddress> split_address(std::string_view address) {
  address = common::trim_white_space(address);
  // An IPv6 literal is written in brackets, so that its own colons are not taken for the port's.
  if (address.starts_with('[')) {
    if (const auto close = address.find(']'); close != std::string_view::npos) {
      // "[::1]:25565" gives host "::1" and port 25565; "[::1]" gives the default port.
      const auto host = address.substr(1, close - 1);
      const auto rest = address.substr(close + 1);
      if (rest.empty()) return ServerAddress{std::string(host), kDefaultServerPort};
      // Any text after "]" that does not start with ':', as in "[::1]x", is a port error.
      if (rest.front() != ':') return fail(invalid_port("invalid digit found in string"));
      auto port = parse_port(rest.substr(1));
      if (!port) return fail(std::move(port.error()));
      return ServerAddress{std::string(host), *port};
    }
  }
  // "example.org:25565" gives host "example.org". An unbracketed "::1" splits at its last colon
  // into host ":" and port "1". "host:" fails, because an empty port fails parse_port.
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return ServerAddress{std::string(address), kDefaultServerPort};
  auto port = parse_port(address.substr(colon + 1));
  if (!port) return fail(std::move(port.error()));
  return ServerAddress{std::string(address.substr(0, colon)), *port};
}

std::string game_host_text(const ServerAddress& address) {
  // A colon in the host can only come from an IPv6 literal, so "::1" becomes "[::1]".
  if (address.host.find(':') == std::string::npos) return address.host;
  return "[" + address.host + "]";
}

Result<ServerStatus> query_server_status(std::string_view address, const StatusQueryOptions& options) {
  auto target = split_address(address);
  if (!target) return fail(std::move(target.error()));

  // Taken before the connect, so the latency includes name resolution and connecting.
  const auto start = std::chrono::steady_clock::now();
  auto connection = TcpConnection::connect(target->host, target->port, start + options.connect_timeout);
  if (!connection) return fail(std::move(connection.error()));
  // The exchange deadline starts only once the connection exists, so a slow connect does not
  // shorten it.
  const Deadline deadline = std::chrono::steady_clock::now() + options.exchange_timeout;

  // The handshake body is the protocol version, the host as a string, the port big-endian, and the
  // next state.
  std::vector<std::uint8_t> handshake;
  write_varint(handshake, kStatusProtocolVersion);
  write_string(handshake, target->host);
  // Port 25565 is 0x63DD and goes out as 0x63, 0xDD.
  handshake.push_back(static_cast<std::uint8_t>(target->port >> 8));
  handshake.push_back(static_cast<std::uint8_t>(target->port & 0xFF));
  write_varint(handshake, 1);  // next state: status
  if (auto sent = send_packet(*connection, 0, handshake, deadline); !sent) return fail(std::move(sent.error()));
  // An empty packet with id 0 is the status request.
  if (auto sent = send_packet(*connection, 0, {}, deadline); !sent) return fail(std::move(sent.error()));

  // The announced packet length is not relied on.
  if (auto length = read_varint(*connection, deadline); !length) return fail(std::move(length.error()));
  auto id = read_varint(*connection, deadline);
  if (!id) return fail(std::move(id.error()));
  // The reply must be packet 0; any other id is STATUS_PROTOCOL.
  if (*id != 0) return fail(listed_error("STATUS_PROTOCOL"));
  // The JSON string's own VarInt length prefix, which sizes the body.
  auto json_length = read_varint(*connection, deadline);
  if (!json_length) return fail(std::move(json_length.error()));
  // Checked before the buffer is made, so a hostile length never becomes an allocation.
  if (*json_length > kMaxStatusJsonBytes) {
    return fail(listed_error("STATUS_TOO_LARGE"));
  }

  constexpr std::string_view kReadStep = "прочитать статус сервера";
  // The body has exactly the announced length, and read_some fills it in as many pieces as the
  // server sends.
  std::vector<std::uint8_t> body(*json_length);
  std::size_t filled = 0;
  while (filled < body.size()) {
    auto got = connection->read_some(std::span(body).subspan(filled), deadline, kReadStep);
    if (!got) return fail(std::move(got.error()));
    // A return of 0 means the server closed the connection before the whole body arrived.
    if (*got == 0) {
      return fail(error::network_error_io(kReadStep, std::make_error_code(std::errc::connection_aborted))
                      .with_detail_str("early eof"));
    }
    filled += *got;
  }
  auto status = read_status_reply(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  if (!status) return status;
  const auto end = std::chrono::steady_clock::now();
  // Latency runs from before the connect to the end of reading the body, so it covers the whole
  // check.
  status->latency_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count());
  // The check time comes from options.clock, so a caller can fix it.
  status->checked_at = common::format_rfc3339(options.clock());
  return status;
}

Result<ServerStatus> read_status_reply(std::string_view json_text) {
  // Outside input: the reader caps nesting before any deep tree exists.
  auto reply = json::parse_value(json_text, kMaxStatusJsonDepth);
  if (!reply) return fail(LauncherError::from(reply.error()));
  ServerStatus status;
  // Online as soon as the reply parses, even if no field below is present.
  status.online = true;
  status.players_online = player_count(*reply, "online");
  status.players_max = player_count(*reply, "max");
  status.version = version_name(*reply);
  // A reply that is not an object is still online, with every other field empty.
  if (reply->is_object()) {
    if (auto description = reply->find("description"); description != reply->end()) {
      auto text = component_text(*description);
      // A description nested too deeply fails the whole reply, not only the message of the day.
      if (!text) return fail(std::move(text.error()));
      // The message of the day keeps its line feeds and is cut to 256 characters.
      status.motd = shown_text(*text, kMaxMotdCharacters, true);
    }
  }
  return status;
}

}  // namespace kyv::server_status
