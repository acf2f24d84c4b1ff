/*
 * Tests request_game_ticket against an HTTPS fake. Each test sets the fake's answer for the ticket
 * endpoint and builds a config and a FakeStore. The store's source() gives the ticket step the
 * stored session token, a stored access token and a confirmation callback. The test then checks
 * the returned ticket or error, and the requests the fake recorded. The cases cover parsing and
 * size limits of the reply, status errors, host and scheme checks made before any request, and the
 * path where only an access token is stored and must first be confirmed.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "https_fake.hpp"
#include "kyv/deployment.hpp"
#include "launcher/game_ticket.hpp"
#include "test_client.hpp"
#include "test_error.hpp"

namespace kyv::launcher {
namespace {

// Reply URLs and expected request hosts all derive from the deployment's host, so the tests follow
// whatever host that header names.
const std::string kHost(deployment::server_web_host);
const std::string kTicketPath = "/api/v1/auth/game-ticket";

// The signed-in account's entries as the ticket step is handed them, and the confirmation.
struct FakeStore {
  // The transparent std::less<> lets entry() look up a std::string_view key without building a
  // std::string.
  std::map<std::string, std::string, std::less<>> entries;
  // Start refusing so that a test opts in to a successful confirmation; the other two fields
  // record how the callback was called.
  bool confirmation_succeeds = false;
  int confirmations = 0;
  std::string confirmed_with;

  // Returns a copy of the stored value, or nullopt when the name was never stored.
  [[nodiscard]] std::optional<std::string> entry(std::string_view name) const {
    auto found = entries.find(name);
    if (found == entries.end()) return std::nullopt;
    return found->second;
  }
  // The lambda captures this, so the returned source must not outlive the store. Each confirmation
  // is counted and its token recorded, and it fails with a test error unless confirmation_succeeds
  // is set, in which case it yields "fresh-session".
  TicketSessionSource source() {
    return {entry("kyv-session"), entry("minecraft-access"), [this](std::string_view token) -> Result<std::string> {
              ++confirmations;
              confirmed_with = token;
              if (!confirmation_succeeds) return fail(test_error("KYV_MINECRAFT_SESSION_403", "refused"));
              return std::string("fresh-session");
            }};
  }
};

class GameTicket : public testing::Test {
 protected:
  // A new source is built on each call, so changes to store_ between two requests take effect on
  // the next one.
  Result<std::optional<std::string>> request() {
    return request_game_ticket(*client_.downloader, config_, store_.source());
  }
  // A later call takes over from an earlier one: the 401 reply in
  // ResponseErrorsCarryTheirTextsAndNoPosition governs the request after the 200 reply.
  void reply(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    fake_.respond("POST", "https://" + kHost + kTicketPath, status, std::move(body), std::move(headers));
  }

  test::HttpsFake fake_;
  downloads::TestClient client_{fake_};
  config::AppConfig config_ = [] {
    config::AppConfig c;
    c.auth_api_url = "https://" + kHost + "/api/v1";
    return c;
  }();
  // By default only the session token is stored, so the request uses it directly and the
  // confirmation callback is never called.
  FakeStore store_ = [] {
    FakeStore store;
    store.entries["kyv-session"] = "session-token";
    return store;
  }();
};

// The JSON object may carry extra fields and an "expires" value; only "ticket" is read. The empty
// body means no content-type header goes out, and the bearer header appears exactly once.
TEST_F(GameTicket, SendsOneBearerHeaderAndNoBodyAndReadsTheTicket) {
  config_.auth_api_url += "//";
  reply(200, R"({"expires":12,"ticket":"T-123","extra":{"a":[1]}})");
  EXPECT_EQ(request().value(), "T-123");

  const auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, kTicketPath);
  EXPECT_EQ(requests[0].host, kHost);
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[0].headers.count("authorization"), 1u);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer session-token");
  EXPECT_EQ(requests[0].headers.count("content-type"), 0u);
}

struct ReplyCase {
  const char* name;
  int status;
  std::string body;
  std::optional<std::string> ticket;  // the answer, when it succeeds
  // A null code means the case expects success, with ticket as the answer.
  const char* code = nullptr;
  const char* message = nullptr;
  bool retryable = false;
};

class GameTicketReply : public GameTicket, public testing::WithParamInterface<ReplyCase> {};

TEST_P(GameTicketReply, GivesTheTicketOrTheError) {
  const auto& c = GetParam();
  reply(c.status, c.body);
  auto result = request();
  // On an unexpected failure the error code and detail are printed to show why.
  if (!c.code) {
    ASSERT_TRUE(result) << result.error().code << " " << result.error().detail.value_or("");
    EXPECT_EQ(*result, c.ticket);
    return;
  }
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, c.code);
  EXPECT_EQ(result.error().message, c.message);
  EXPECT_EQ(result.error().retryable, c.retryable);
}

// 4096 bytes passes and 4097 fails, so the limit on the ticket's length is inclusive at 4096.
const std::string k4096(4096, 't');

// Both a plain array holding the string and an empty ticket are accepted. Malformed ticket fields
// give GAME_TICKET_RESPONSE; too-long data gives GAME_TICKET_INVALID. A non-200 status gives the
// retryable GAME_TICKET_<status>, using the server's "message" only when it is a string and a
// generic text otherwise.
INSTANTIATE_TEST_SUITE_P(
    Cases, GameTicketReply,
    testing::Values(ReplyCase{"ArrayForm", 200, R"(["T-arr"])", "T-arr"},
                    ReplyCase{"EmptyTicket", 200, R"({"ticket":""})", ""},
                    ReplyCase{"Exactly4096Bytes", 200, R"({"ticket":")" + k4096 + "\"}", k4096},
                    ReplyCase{"Over4096Bytes", 200, R"({"ticket":")" + k4096 + "x\"}", std::nullopt,
                              "GAME_TICKET_INVALID", "Сервис вернул слишком длинную игровую сессию"},
                    // Blanks after the JSON are valid; the reply is still too long to read whole.
                    ReplyCase{"ReplyOver64KiB", 200, R"({"ticket":"a"})" + std::string(64 * 1024, ' '), std::nullopt,
                              "GAME_TICKET_INVALID", "Сервис вернул слишком длинную игровую сессию"},
                    ReplyCase{"Missing", 200, R"({"token":"x"})", std::nullopt, "GAME_TICKET_RESPONSE",
                              "Сервис вернул некорректную игровую сессию"},
                    ReplyCase{"Duplicate", 200, R"({"ticket":"a","ticket":"b"})", std::nullopt, "GAME_TICKET_RESPONSE",
                              "Сервис вернул некорректную игровую сессию"},
                    ReplyCase{"NotAString", 200, R"({"ticket":5})", std::nullopt, "GAME_TICKET_RESPONSE",
                              "Сервис вернул некорректную игровую сессию"},
                    ReplyCase{"TrailingText", 200, R"({"ticket":"a"} x)", std::nullopt, "GAME_TICKET_RESPONSE",
                              "Сервис вернул некорректную игровую сессию"},
                    ReplyCase{"NulInsideTicket", 200, R"({"ticket":"a\u0000b"})", std::nullopt, "GAME_TICKET_RESPONSE",
                              "Сервис вернул некорректную игровую сессию"},
                    ReplyCase{"RefusedWithMessage", 401, R"({"message":"Сессия истекла"})", std::nullopt,
                              "GAME_TICKET_401", "Сессия истекла", true},
                    ReplyCase{"UnavailableWithHtml", 503, "<html>busy</html>", std::nullopt, "GAME_TICKET_503",
                              "Не удалось подтвердить сессию для входа на сервер", true},
                    ReplyCase{"MessageThatIsNotText", 400, R"({"message":{"text":"x"}})", std::nullopt,
                              "GAME_TICKET_400", "Не удалось подтвердить сессию для входа на сервер", true}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// A response error has a detail without a parser position and no recommendation; a 401 error has a
// recommendation and no detail.
TEST_F(GameTicket, ResponseErrorsCarryTheirTextsAndNoPosition) {
  reply(200, R"({"token":"x"})");
  auto result = request();
  ASSERT_FALSE(result);
  ASSERT_TRUE(result.error().detail);
  EXPECT_EQ(result.error().detail->find(" at line "), std::string::npos) << *result.error().detail;
  EXPECT_EQ(result.error().recommendation, std::nullopt);

  reply(401, "{}");
  result = request();
  EXPECT_EQ(result.error().recommendation, "Выйдите из KYV TALMA ID, войдите снова и повторите запуск.");
  EXPECT_EQ(result.error().detail, std::nullopt);
}

// The 307 is not followed: it becomes a status error, and every recorded request went to the
// server host.
TEST_F(GameTicket, RedirectRefusedByThePolicyIsAStatusError) {
  reply(307, "", {{"Location", "https://evil.example.org/steal"}});
  auto result = request();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "GAME_TICKET_307");
  for (const auto& r : fake_.requests()) EXPECT_EQ(r.host, kHost);
}

// A foreign host and a plain-http scheme are both refused before anything is sent. With no session
// stored, the result is nullopt even for a bad address, so the session lookup comes before the
// address check.
TEST_F(GameTicket, AddressOffTheServerHostIsRefusedBeforeAnyRequest) {
  config_.auth_api_url = "https://evil.example.org/api/v1";
  auto result = request();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "HOST_NOT_ALLOWED");
  config_.auth_api_url = "http://" + kHost + "/api/v1";
  EXPECT_EQ(request().error().code, "INSECURE_URL");
  EXPECT_EQ(fake_.requests().size(), 0u);

  // Without a session the address is never looked at.
  store_.entries.clear();
  EXPECT_EQ(request().value(), std::nullopt);
}

// Three steps against one reply: nothing stored, then only an access token whose confirmation
// fails, then the same token confirmed.
TEST_F(GameTicket, SessionLookupThroughTheMicrosoftConfirmation) {
  reply(200, R"({"ticket":"T"})");

  store_.entries.clear();
  EXPECT_EQ(request().value(), std::nullopt);  // nothing stored: no request, no error
  EXPECT_EQ(store_.confirmations, 0);

  // With only an access token, the callback is called with it; a refusal gives nullopt rather than
  // an error, and no request is sent.
  store_.entries = {{"minecraft-access", "mc-token"}};
  EXPECT_EQ(request().value(), std::nullopt);  // confirmation refused: dropped silently
  EXPECT_EQ(store_.confirmations, 1);
  EXPECT_EQ(store_.confirmed_with, "mc-token");
  EXPECT_EQ(fake_.requests().size(), 0u);

  // A successful confirmation's session, not the access token, is sent as the bearer.
  store_.confirmation_succeeds = true;
  EXPECT_EQ(request().value(), "T");
  ASSERT_EQ(fake_.requests().size(), 1u);
  EXPECT_EQ(fake_.requests()[0].header("authorization"), "Bearer fresh-session");
}

// A connection failure is a retryable NETWORK_ERROR with its own message.
TEST_F(GameTicket, NoAnswerIsANetworkError) {
  config_.auth_api_url = "https://" + kHost + ":1/api/v1";  // nothing listens there
  auto result = request();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "NETWORK_ERROR");
  EXPECT_EQ(result.error().message, "Не удалось получить игровую авторизацию KYV TALMA");
  EXPECT_TRUE(result.error().retryable);
}

}  // namespace
}  // namespace kyv::launcher
