/*
 * Drives query_server_status against scripted loopback servers and checks three things: the exact
 * handshake and status-request bytes sent, the fields read from the JSON reply, and the error
 * code, texts and retry flag for each refusal. ScriptedServer reads a fixed-length request,
 * records it under a mutex and answers with a prepared reply, optionally keeping the socket open.
 * A fixed clock makes checked_at predictable. Further tests cover split_address, component_text's
 * nesting cap and the key order written by serialize_server_status.
 */
#include "server_status/server_status.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "status_packets.hpp"
#include "tcp_fake.hpp"

namespace kyv::server_status {
namespace {

using test::Bytes;
using test::bytes_of;
using test::cat;
using test::status_reply;
using test::TcpFake;
using test::varint;
using namespace std::chrono_literals;

// The bytes the launcher must send to 127.0.0.1:<port>: handshake, then status request.
Bytes expected_request(std::uint16_t port) {
  return cat({{0x10, 0x00, 0xFF, 0x05, 0x09},
              bytes_of("127.0.0.1"),
              {static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port & 0xFF), 0x01, 0x01, 0x00}});
}

// A fixed instant, so checked_at can be compared as a string; its 250 ms shows up as ".250" in the
// expected text.
const auto kFixedNow = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 10h + 30min + 250ms;

// A short exchange limit, so that a case that hangs fails in seconds.
StatusQueryOptions fast_options() {
  StatusQueryOptions o;
  o.exchange_timeout = 2s;
  o.clock = [] { return std::chrono::system_clock::time_point(kFixedNow); };
  return o;
}

// Where the scripted server listens, and how long a request it reads.
struct Listen {
  // This must equal the length of the request the client sends, or read_exact waits for bytes that
  // never come.
  std::size_t request_bytes = 19;
  std::uint16_t port = 0;
  TcpFake::Loopback loopback = TcpFake::Loopback::v4;
};

// Answers every connection with `reply` after reading the request; records what came in.
struct ScriptedServer {
  // The handler captures this and writes into mutex and received. Those members are declared
  // before server, so server is destroyed first, while they still exist.
  explicit ScriptedServer(Bytes reply, bool hold_open = false, Listen listen = {})
      : server(
            [this, reply = std::move(reply), hold_open, request_bytes = listen.request_bytes](int fd) {
              // The request is read before replying, so the reply always follows the client's full
              // send and can be recorded for comparison.
              auto got = TcpFake::read_exact(fd, request_bytes);
              {
                // request() reads received from the test's side, so both accesses take the same
                // lock.
                std::lock_guard lock(mutex);
                received = got;
              }
              TcpFake::send_all(fd, reply);
              // With hold_open the socket stays open until the client closes it, so the query
              // cannot end on end-of-file and must stop by its own check.
              if (hold_open) TcpFake::wait_for_close(fd);
            },
            listen.port, listen.loopback) {}

  Result<ServerStatus> query(const StatusQueryOptions& options = fast_options()) {
    return query_server_status("127.0.0.1:" + std::to_string(server.port()), options);
  }
  Bytes request() {
    std::lock_guard lock(mutex);
    return received;
  }

  std::mutex mutex;
  Bytes received;
  TcpFake server;
};

TEST(ServerStatusQuery, SendsHandshakeAndStatusRequestAndReadsTheReply) {
  ScriptedServer fake(status_reply(
      R"({"version":{"name":"1.21.1","protocol":767},"players":{"max":20,"online":3},"description":"A"})"));
  auto status = fake.query();
  // detail is optional, hence value_or when printing it.
  ASSERT_TRUE(status.has_value()) << status.error().code << " " << status.error().detail.value_or("");
  EXPECT_EQ(fake.request(), expected_request(fake.server.port()));
  EXPECT_TRUE(status->online);
  EXPECT_TRUE(status->latency_ms.has_value());
  EXPECT_EQ(status->players_online, 3u);
  EXPECT_EQ(status->players_max, 20u);
  EXPECT_EQ(status->version, "1.21.1");
  EXPECT_EQ(status->motd, "A");
  EXPECT_EQ(status->checked_at, "2024-05-01T10:30:00.250+00:00");
}

TEST(ServerStatusQuery, WithoutPortUsesTheDefaultAndSendsTheDocumentedBytes) {
  // bound() is false when the default port is taken; the test then skips rather than failing.
  ScriptedServer fake(status_reply("[]"), false, {.port = kDefaultServerPort});
  if (!fake.server.bound()) GTEST_SKIP() << "port 25555 is in use on this machine";
  // No port is given, so the query must use kDefaultServerPort.
  auto status = query_server_status("127.0.0.1", fast_options());
  ASSERT_TRUE(status.has_value()) << status.error().code;
  // The same request written out as literal bytes for the default port, so the wire form is pinned
  // independently of expected_request.
  EXPECT_EQ(fake.request(),
            cat({{0x10, 0x00, 0xFF, 0x05, 0x09, 0x31, 0x32, 0x37, 0x2E, 0x30, 0x2E, 0x30, 0x2E, 0x31, 0x63, 0xD3, 0x01},
                 {0x01, 0x00}}));
}

TEST(ServerStatusQuery, ResolvesHostNamesAndSendsTheNameAsGiven) {
  ScriptedServer fake(status_reply("{}"));
  auto status = query_server_status("localhost:" + std::to_string(fake.server.port()), fast_options());
  // The test skips when localhost does not reach this IPv4 listener.
  if (!status && status.error().code == "NETWORK_ERROR") GTEST_SKIP() << "localhost does not reach 127.0.0.1 here";
  ASSERT_TRUE(status.has_value()) << status.error().code;
  const Bytes received = fake.request();
  ASSERT_GE(received.size(), 14u);
  // Bytes 4 to 14 are the host's length byte and its text. The handshake carries the name as
  // given, not the address it resolved to.
  EXPECT_EQ(Bytes(received.begin() + 4, received.begin() + 14), cat({{0x09}, bytes_of("localhost")}));
}

// When message or detail is absent, only the code is checked for that case.
struct ReplyCase {
  const char* name;
  Bytes reply;
  bool hold_open;  // keep the connection after the reply, so only a prompt check can end the query
  const char* code;
  std::optional<std::string> message;
  std::optional<std::string> detail;
};

TEST(ServerStatusQuery, RefusesBadReplies) {
  // The JSON length is one past the limit and no body follows. With hold_open the query can only
  // end by refusing on the header alone.
  const Bytes oversize_header = cat({varint(10), varint(0), varint(kMaxStatusJsonBytes + 1)});
  // A five-byte VarInt with all 32 bits set must be refused as too large rather than used as an
  // allocation size.
  const Bytes all_bits_length = cat({varint(10), varint(0), {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}});
  // 100 bytes of JSON are announced but only 50 are sent, then the connection closes, so the body
  // read hits end-of-file.
  const Bytes short_body = cat({varint(103), varint(0), varint(100), Bytes(50, '{')});
  const ReplyCase cases[] = {
      {"packet id 1", status_reply("{}", 1), false, "STATUS_PROTOCOL", "Сервер вернул неожиданный status-пакет", {}},
      {"one byte over the limit, refused before reading",
       oversize_header,
       true,
       "STATUS_TOO_LARGE",
       "Ответ статуса сервера слишком большой",
       {}},
      {"all 32 bits set, refused without allocating", all_bits_length, true, "STATUS_TOO_LARGE", {}, {}},
      {"varint longer than five bytes",
       Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
       true,
       "INVALID_VARINT",
       "Сервер вернул некорректный protocol-пакет",
       {}},
      {"connection closed before any reply", Bytes{}, false, "NETWORK_ERROR", "Не удалось прочитать protocol-пакет",
       "unexpected end of file"},
      {"connection closed inside a varint", Bytes{0x85}, false, "NETWORK_ERROR", "Не удалось прочитать protocol-пакет",
       "unexpected end of file"},
      {"100 bytes announced, 50 sent", short_body, false, "NETWORK_ERROR", "Не удалось прочитать статус сервера",
       "early eof"},
      {"empty JSON text", status_reply(""), false, "INVALID_JSON", "Получены некорректные данные", {}},
      {"text after the value", status_reply("{} x"), false, "INVALID_JSON", {}, {}},
      {"invalid UTF-8 in a string", status_reply("{\"description\":\"\xC3\x28\"}"), false, "INVALID_JSON", {}, {}},
      {"reply nested beyond the parser's cap",
       status_reply(std::string(10'000, '[') + std::string(10'000, ']')),
       false,
       "INVALID_JSON",
       {},
       {}},
      {"description nested beyond the flattening cap",
       status_reply("{\"description\":" + std::string(100, '[') + "\"x\"" + std::string(100, ']') + "}"),
       false,
       "INVALID_JSON",
       {},
       {}},
  };
  // Each case gets a fresh server, so no reply or recorded request leaks between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer fake(c.reply, c.hold_open);
    auto status = fake.query();
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().code, c.code);
    if (c.message) {
      EXPECT_EQ(status.error().message, *c.message);
    }
    if (c.detail) {
      EXPECT_EQ(status.error().detail, c.detail);
    }
    // Even on refusal the full request must have been sent first, so every error here arises while
    // reading the reply.
    EXPECT_EQ(fake.request(), expected_request(fake.server.port()));
  }
}

// An empty optional means the field must come out absent.
struct FieldCase {
  const char* name;
  std::string json;
  std::optional<std::uint32_t> online;
  std::optional<std::uint32_t> max;
  std::optional<std::string> version;
  std::optional<std::string> motd;
};

TEST(ServerStatusQuery, ReadsPlayerCountsVersionAndDescription) {
  // These cases show how fields are read. Counts are kept only as whole non-negative numbers that
  // fit in 32 bits. A version name that is not a string gives none. The description is flattened
  // from text and extra at any nesting depth. An unusable description gives an empty motd, while a
  // reply with no description at all gives none.
  const FieldCase cases[] = {
      {"empty array", "[]", {}, {}, {}, {}},
      {"counts, version, string description",
       R"({"players":{"online":3,"max":20},"version":{"name":"1.21.1"},"description":"A"})", 3, 20, "1.21.1", "A"},
      {"fractional and negative counts", R"({"players":{"online":3.0,"max":-1}})", {}, {}, {}, {}},
      // Its low bits would make up a count the server never sent.
      {"counts beyond 32 bits are none", R"({"players":{"online":4294967301,"max":4294967316}})", {}, {}, {}, {}},
      {"the largest 32-bit counts",
       R"({"players":{"online":4294967295,"max":4294967295}})",
       4294967295u,
       4294967295u,
       {},
       {}},
      {"empty version name stays", R"({"version":{"name":""}})", {}, {}, "", {}},
      {"version name that is no string", R"({"version":{"name":767}})", {}, {}, {}, {}},
      {"nested components",
       R"({"description":{"text":"A","extra":[{"text":"B"},"C",["D",{"extra":["E"]}]]}})",
       {},
       {},
       {},
       "ABCDE"},
      {"number text and string extra", R"({"description":{"text":5,"extra":"x"}})", {}, {}, {}, ""},
      {"translate only", R"({"description":{"translate":"multiplayer.status"}})", {}, {}, {}, ""},
      {"null description", R"({"description":null})", {}, {}, {}, ""},
      {"formatting codes kept",
       "{\"description\":\"\xC2\xA7"
       "6KYV \xC2\xA7rTALMA \"}",
       {},
       {},
       {},
       "\xC2\xA7"
       "6KYV \xC2\xA7rTALMA "},
      // Only what the page may show: control characters and the marks that reorder text dropped
      // (the line feed between the two lines of a message stays), then the first characters.
      {"control and bidirectional characters dropped",
       "{\"version\":{\"name\":\"1.21\\u0007.1\\u202e\\n\"},\"description\":\"A\\u0000\\u001b["
       "31mB\\r\\nC\\u2066D\\u200f\\u009b\"}",
       {},
       {},
       "1.21.1",
       "A[31mB\nCD"},
      {"a long message of the day cut to what is shown",
       "{\"version\":{\"name\":\"" + std::string(200, 'v') + "\"},\"description\":\"" + std::string(300, 'm') +
           "\u0416\"}",
       {},
       {},
       std::string(kMaxVersionCharacters, 'v'),
       std::string(kMaxMotdCharacters, 'm')},
      {"cut by characters, not bytes",
       "{\"description\":\"" + std::string(kMaxMotdCharacters - 1, 'm') + "\u0416\u0416\"}",
       {},
       {},
       {},
       std::string(kMaxMotdCharacters - 1, 'm') + "\xD0\x96"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer fake(status_reply(c.json));
    auto status = fake.query();
    ASSERT_TRUE(status.has_value()) << status.error().code;
    // Any readable reply counts as online with a latency, whatever fields it lacks.
    EXPECT_TRUE(status->online);
    EXPECT_TRUE(status->latency_ms.has_value());
    EXPECT_EQ(status->players_online, c.online);
    EXPECT_EQ(status->players_max, c.max);
    EXPECT_EQ(status->version, c.version);
    EXPECT_EQ(status->motd, c.motd);
  }
}

TEST(ServerStatusQuery, AcceptsEdgeLengthsAndVarints) {
  // Exactly 1 MiB of JSON text.
  const std::string big = "\"" + std::string(kMaxStatusJsonBytes - 2, 'a') + "\"";
  ScriptedServer at_limit(status_reply(big));
  auto status = at_limit.query();
  ASSERT_TRUE(status.has_value()) << status.error().code;
  EXPECT_TRUE(status->online);

  // The packet length may be any value, here a five-byte VarInt whose last byte ends it.
  ScriptedServer odd_length(cat({{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, varint(0), varint(2), bytes_of("[]")}));
  status = odd_length.query();
  ASSERT_TRUE(status.has_value()) << status.error().code;
}

TEST(ServerStatusQuery, SilentServerEndsWithinTheExchangeLimit) {
  // Accepts, reads the request and never answers; a second case stops halfway through the reply.
  TcpFake silent([](int fd) { TcpFake::wait_for_close(fd); });
  TcpFake stalls([](int fd) {
    (void)TcpFake::read_exact(fd, 19);
    TcpFake::send_all(fd, cat({varint(50), varint(0), varint(40), bytes_of("{\"desc")}));
    TcpFake::wait_for_close(fd);
  });
  auto options = fast_options();
  // Both servers keep the socket open, so only the exchange limit can end the query. This outcome
  // is retryable, unlike the protocol refusals.
  options.exchange_timeout = 300ms;
  for (const auto* server : {&silent, &stalls}) {
    auto status = query_server_status("127.0.0.1:" + std::to_string(server->port()), options);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().code, "SERVER_TIMEOUT");
    EXPECT_EQ(status.error().message, "Сервер не ответил вовремя");
    EXPECT_TRUE(status.error().retryable);
  }
}

TEST(ServerStatusQuery, RefusedConnectionIsANetworkError) {
  // A port that was free a moment ago and has no listener.
  std::uint16_t port;
  {
    // probe is destroyed at the closing brace, so nothing listens on the port by the time the
    // query connects.
    TcpFake probe([](int) {});
    port = probe.port();
  }
  auto status = query_server_status("127.0.0.1:" + std::to_string(port), fast_options());
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().code, "NETWORK_ERROR");
  EXPECT_EQ(status.error().message, "Не удалось подключиться к серверу");
  EXPECT_EQ(status.error().recommendation, "Проверьте подключение к интернету и повторите операцию.");
  // Connection failures are retryable, unlike the malformed-reply codes.
  EXPECT_TRUE(status.error().retryable);
}

// A server at an IPv6 literal: the address read as the game reads it, the literal sent in the
// handshake without its brackets, as the game sends it.
TEST(ServerStatusQuery, AServerAtABracketedIpv6LiteralIsOnline) {
  // handshake (11 bytes) and status request (2 bytes)
  ScriptedServer fake(status_reply(R"({"players":{"online":3,"max":20}})"), false,
                      {.request_bytes = 13, .loopback = TcpFake::Loopback::v6});
  TcpFake& server = fake.server;
  if (!server.bound()) GTEST_SKIP() << "no IPv6 loopback here";
  const std::string port = std::to_string(server.port());
  // The second address carries leading blanks and a trailing tab, which must be trimmed before the
  // brackets are read.
  for (const std::string& address : {"[::1]:" + port, "  [::1]:" + port + "\t"}) {
    SCOPED_TRACE(address);
    auto status = query_server_status(address, fast_options());
    ASSERT_TRUE(status.has_value()) << status.error().code << " " << status.error().detail.value_or("");
    EXPECT_TRUE(status->online);
    EXPECT_EQ(status->players_online, 3u);
    // 5 + 3 + 5 = 13 bytes, matching request_bytes. The host is sent without its brackets.
    EXPECT_EQ(fake.request(), cat({{0x0A, 0x00, 0xFF, 0x05, 0x03},
                                   bytes_of("::1"),
                                   {static_cast<std::uint8_t>(server.port() >> 8),
                                    static_cast<std::uint8_t>(server.port() & 0xFF), 0x01, 0x01, 0x00}}));
  }
}

// Splitting at the last colon keeps earlier colons in the host ("a:b"). A leading plus, leading
// zeros, port 0 and an empty host are all accepted. "host:99999x" reports the overflow rather than
// the stray letter, because the number is already too large before the letter is reached.
TEST(SplitAddress, SplitsAtTheLastColon) {
  struct Case {
    const char* text;
    std::optional<ServerAddress> expected;
    const char* detail;
  } cases[] = {
      {"host", ServerAddress{"host", 25555}, nullptr},
      {"host:25565", ServerAddress{"host", 25565}, nullptr},
      {"a:b:25565", ServerAddress{"a:b", 25565}, nullptr},
      {"host:+25565", ServerAddress{"host", 25565}, nullptr},
      {"host:025565", ServerAddress{"host", 25565}, nullptr},
      {"host:0", ServerAddress{"host", 0}, nullptr},
      {"host:65535", ServerAddress{"host", 65535}, nullptr},
      {":25565", ServerAddress{"", 25565}, nullptr},
      // An IPv6 literal in brackets, its port after them; blanks around the address dropped.
      {"[::1]:25565", ServerAddress{"::1", 25565}, nullptr},
      {"[::1]", ServerAddress{"::1", 25555}, nullptr},
      {"[2001:db8::7]:38501", ServerAddress{"2001:db8::7", 38501}, nullptr},
      {" \tplay.example:25565 \n", ServerAddress{"play.example", 25565}, nullptr},
      {"[::1]:", std::nullopt, "cannot parse integer from empty string"},
      {"[::1]25565", std::nullopt, "invalid digit found in string"},
      {"[::1]:65536", std::nullopt, "number too large to fit in target type"},
      {"host:", std::nullopt, "cannot parse integer from empty string"},
      {"host:-1", std::nullopt, "invalid digit found in string"},
      {"host:x", std::nullopt, "invalid digit found in string"},
      {"host:+", std::nullopt, "invalid digit found in string"},
      {"host:65536", std::nullopt, "number too large to fit in target type"},
      {"host:99999x", std::nullopt, "number too large to fit in target type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = split_address(c.text);
    if (c.expected) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, *c.expected);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().code, "INVALID_SERVER_PORT");
      EXPECT_EQ(got.error().message, "Некорректный порт сервера");
      // detail is an optional string, compared here with the expected C string.
      EXPECT_EQ(got.error().detail, c.detail);
      EXPECT_FALSE(got.error().retryable);
    }
  }
}

TEST(ComponentText, RefusesNestingBeyondTheCapInsteadOfRecursingWithoutEnd) {
  // Built from the inside out; the parser's own cap is not involved here.
  nlohmann::json deep = "x";
  // The nesting is built in a loop with moves, so building it needs no recursion, and
  // component_text must refuse it with INVALID_JSON instead of recursing 100,000 levels deep.
  for (int i = 0; i < 100'000; ++i) {
    nlohmann::json wrapper = nlohmann::json::array();
    wrapper.push_back(std::move(deep));
    deep = std::move(wrapper);
  }
  auto text = component_text(deep);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().code, "INVALID_JSON");

  nlohmann::json at_cap = "x";
  // kMaxComponentDepth wrappings, each an object holding an extra array, still flatten to "x".
  for (int i = 0; i < kMaxComponentDepth; ++i) at_cap = nlohmann::json{{"extra", nlohmann::json::array({at_cap})}};
  EXPECT_EQ(component_text(at_cap), "x");
}

TEST(ServerStatusJson, WritesEveryKeyInOrderWithTheCheckedAtForm) {
  const auto day = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 10h;
  // Keys come out in a fixed order, and absent optionals are written as null. For this
  // whole-second instant, checkedAt has no fraction.
  EXPECT_EQ(serialize_server_status(ServerStatus::offline(day)).dump(),
            R"({"online":false,"latencyMs":null,"playersOnline":null,"playersMax":null,"version":null,)"
            R"("motd":null,"checkedAt":"2024-05-01T10:00:00+00:00"})");
  // The aggregate order is online, latency, players online, players max, version, motd,
  // checked_at. An empty motd is written as "" rather than null.
  ServerStatus online{true, 42, 3, 20, "1.21.1", "", "2024-05-01T10:00:00+00:00"};
  EXPECT_EQ(serialize_server_status(online).dump(),
            R"({"online":true,"latencyMs":42,"playersOnline":3,"playersMax":20,"version":"1.21.1",)"
            R"("motd":"","checkedAt":"2024-05-01T10:00:00+00:00"})");
}

}  // namespace
}  // namespace kyv::server_status
