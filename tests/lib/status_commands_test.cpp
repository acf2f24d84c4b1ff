// bootstrap and check_server against a local HTTPS manifest service and a local game server.
#include "lib/status_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <date/date.h>
#include <nlohmann/json.hpp>

#include "../server_status/status_packets.hpp"
#include "../server_status/tcp_fake.hpp"
#include "json/json.hpp"
#include "lib/app_state.hpp"
#include "manifests/builtin_manifest.hpp"
#include "memory_secret_store.hpp"
#include "started_state.hpp"
#include "temp_dir.hpp"
#include "test_client.hpp"

namespace kyv::lib {
namespace {

using namespace std::chrono;
using nlohmann::json;
using test::status_reply;
using test::TcpFake;

// The fixture's system clock returns this instant, so every checkedAt expected below is it,
// written with a +00:00 offset.
constexpr auto kStatusNow = date::sys_days{date::year{2025} / 6 / 2} + 12h + 30s;

// Each test gets a fresh data folder, a fresh HTTPS fake and a state built against both, so no
// test sees another's manifest, log or status.
class StatusCommands : public ::testing::Test {
 protected:
  // The clock, an in-memory secret store and an empty Java search keep the built state from
  // reading anything outside the temporary folder; value() throws if the state cannot be built,
  // which fails the test before it runs.
  void SetUp() override {
    auto options = test::start_options(tmp.path(), fake);
    options.clocks.system = [] { return system_clock::time_point(kStatusNow); };
    options.secrets = std::make_shared<test::MemorySecretStore>();
    options.java_search = java::JavaSearch{};
    state = init_app_state(options).value();
    // Nothing listens on the discard port.
    state->config.server_address = "127.0.0.1:9";
  }

  // A failed command records its code and message as a test failure and yields a null json, so the
  // field checks after it fail too rather than crash; a success is dumped with the project's own
  // writer and parsed again, so fields can be compared by path.
  json answer_of(CommandAnswer answer) {
    EXPECT_TRUE(answer.has_value()) << answer.error().code << " " << answer.error().message;
    return answer ? json::parse(kyv::json::dump_compact(*answer)) : json();
  }

  // Only lines after the log's first are compared, so each test sees just what its command logged,
  // without time stamps.
  std::vector<std::string> later_lines() const { return test::later_log_lines(*state); }

  // Members are destroyed in reverse order, so the state goes before the fake and the folder it
  // was built on.
  test::TempDir tmp;
  test::HttpsFake fake;
  std::shared_ptr<AppState> state;
};

TEST_F(StatusCommands, BootstrapWithBothServicesDownShowsTheBuiltInPackWhereNothingIsInstalled) {
  // The manifest service answers 503 with an empty body; the server address still points at the
  // discard port, so both services are down.
  fake.respond("GET", test::kManifestPath, 503, "");
  const json snapshot = answer_of(bootstrap_command(*state));
  EXPECT_EQ(later_lines(), std::vector<std::string>{"[WARN] Remote modpack manifest unavailable: "
                                                    "Сервер manifest временно недоступен"});
  // With no remote manifest the snapshot falls back to the built-in pack's version and mod count.
  EXPECT_EQ(snapshot["modpack"]["packVersion"], "1.7.1");
  EXPECT_EQ(snapshot["modpack"]["totalMods"], 75);
  EXPECT_EQ(snapshot["server"], json::parse(R"({"online":false,"latencyMs":null,"playersOnline":null,)"
                                            R"("playersMax":null,"version":null,"motd":null,)"
                                            R"("checkedAt":"2025-06-02T12:00:30+00:00"})"));
  EXPECT_EQ(snapshot["launchState"], "install");
  // The fallback is shown but not stored as the server's pack.
  EXPECT_EQ(state->server_pack.copy().manifest, std::nullopt);
  EXPECT_EQ(snapshot["modpack"]["updateAvailable"], false);
}

TEST_F(StatusCommands, BootstrapMakesTheServersManifestCurrentAndStoresTheServerStatus) {
  // The served manifest is the built-in one with only its version and change log changed, so the
  // snapshot's version shows which manifest won.
  auto manifest = manifests::local_manifest().value();
  manifest.pack_version = "1.8.0";
  manifest.change_log = {"Новая сборка"};
  fake.respond("GET", test::kManifestPath, 200, manifests::serialize_manifest_pretty(manifest));
  TcpFake server([](int fd) {
    (void)TcpFake::read_exact(fd, 19);
    TcpFake::send_all(fd, status_reply(R"({"version":{"name":"1.21.1"},"players":{"max":50,"online":7},)"
                                       R"("description":{"text":"KYV ","extra":["TALMA"]}})"));
  });
  // The status check is sent to the local fake instead of the discard port.
  state->config.server_address = "127.0.0.1:" + std::to_string(server.port());

  const json snapshot = answer_of(bootstrap_command(*state));
  EXPECT_EQ(later_lines(), std::vector<std::string>{"[INFO] Remote modpack manifest loaded: 1.8.0"});
  EXPECT_EQ(snapshot["modpack"]["packVersion"], "1.8.0");
  EXPECT_EQ(snapshot["modpack"]["changeLog"], json::array({"Новая сборка"}));
  EXPECT_EQ(snapshot["server"]["online"], true);
  EXPECT_EQ(snapshot["server"]["playersOnline"], 7);
  EXPECT_EQ(snapshot["server"]["playersMax"], 50);
  // The description's text and its extra parts are joined in order into one line.
  EXPECT_EQ(snapshot["server"]["motd"], "KYV TALMA");
  // The status is kept in the state too, not only returned in the snapshot.
  EXPECT_EQ(state->server_status.copy().online, true);
}

TEST_F(StatusCommands, BootstrapAsksTheGameServerWhileTheManifestIsFetched) {
  // The manifest service answers once the game server has been asked, or after a while: a
  // bootstrap that asks one after the other still ends, and fails here.
  std::promise<void> asked;
  // set_value may run only once, and the game server may be asked more than once.
  std::once_flag asked_once;
  // Shared, so the manifest handler can wait on it.
  const auto asked_future = asked.get_future().share();
  // Written on the fake's thread and read on the test's thread.
  std::atomic<bool> asked_during_fetch{false};
  TcpFake server([&](int fd) {
    (void)TcpFake::read_exact(fd, 19);
    std::call_once(asked_once, [&asked] { asked.set_value(); });
    TcpFake::send_all(fd, status_reply(R"({"players":{"max":20,"online":3},"description":"up"})"));
  });
  state->config.server_address = "127.0.0.1:" + std::to_string(server.port());
  // If bootstrap fetched the manifest first and asked the server only afterwards, this handler
  // would wait out its five seconds, record false and still answer 503, so the test ends and
  // fails.
  fake.on("GET", test::kManifestPath, [&](const test::FakeRequest&) {
    asked_during_fetch = asked_future.wait_for(5s) == std::future_status::ready;
    test::FakeResponse unavailable;
    unavailable.status = 503;
    return unavailable;
  });

  const json snapshot = answer_of(bootstrap_command(*state));
  EXPECT_TRUE(asked_during_fetch);
  EXPECT_EQ(snapshot["server"]["playersOnline"], 3);
  EXPECT_EQ(later_lines(), std::vector<std::string>{"[WARN] Remote modpack manifest unavailable: "
                                                    "Сервер manifest временно недоступен"});
}

// A server address written as an IPv6 literal with its port, as the game's own arguments take it:
// the snapshot has the server online, with the counts it sent and nothing more.
TEST_F(StatusCommands, CheckServerReachesAServerAtABracketedIpv6Literal) {
  TcpFake server(
      [](int fd) {
        (void)TcpFake::read_exact(fd, 13);
        TcpFake::send_all(fd, status_reply(R"({"players":{"online":3},"description":"up"})"));
      },
      0, TcpFake::Loopback::v6);
  // Hosts without an IPv6 loopback skip the test instead of failing it.
  if (!server.bound()) GTEST_SKIP() << "no IPv6 loopback here";
  state->config.server_address = "[::1]:" + std::to_string(server.port());
  const json snapshot = answer_of(check_server_command(*state));
  EXPECT_EQ(snapshot["server"]["online"], true);
  EXPECT_EQ(snapshot["server"]["playersOnline"], 3);
  // The reply carried no maximum, so the field stays null instead of taking a default.
  EXPECT_EQ(snapshot["server"]["playersMax"], nullptr);
  // A successful check logs nothing.
  EXPECT_EQ(later_lines(), std::vector<std::string>{});
}

TEST_F(StatusCommands, CheckServerAsksAgainAndWarnsWhenTheServerIsDown) {
  TcpFake server([](int fd) {
    (void)TcpFake::read_exact(fd, 19);
    TcpFake::send_all(fd, status_reply(R"({"players":{"max":20,"online":1},"description":"up"})"));
  });
  state->config.server_address = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(answer_of(check_server_command(*state))["server"]["motd"], "up");
  EXPECT_TRUE(later_lines().empty());
  // One call, one connection: the check does not retry a server that answered.
  EXPECT_EQ(server.connections(), 1);

  state->config.server_address = "127.0.0.1:9";
  const json snapshot = answer_of(check_server_command(*state));
  EXPECT_EQ(snapshot["server"]["online"], false);
  // A failed check still stamps the time it was made.
  EXPECT_EQ(snapshot["server"]["checkedAt"], "2025-06-02T12:00:30+00:00");
  ASSERT_EQ(later_lines().size(), 1u);
  // Only the start of the warning is fixed; the rest of the message is not pinned.
  EXPECT_EQ(later_lines()[0].rfind("[WARN] Server status check failed: ", 0), 0u) << later_lines()[0];
  // No manifest was asked for.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(StatusCommands, RefreshSnapshotAndInstallStateAnswerWithoutTouchingTheServices) {
  const json snapshot = answer_of(refresh_snapshot_command(*state));
  // The snapshot's install part is the same answer the install-state command gives.
  EXPECT_EQ(snapshot["install"], answer_of(install_state_command(*state)));
  // No check has run, so the server counts as offline.
  EXPECT_EQ(snapshot["server"]["online"], false);
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace kyv::lib
