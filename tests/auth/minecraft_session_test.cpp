// The server's confirmation of a Microsoft account's game profile.
#include <gtest/gtest.h>

#include "auth/minecraft_session.hpp"
#include "auth_fixture.hpp"

namespace kyv::auth {
namespace {

// Fixture that runs each confirmation with one fixed game token, so every test below can also
// check that the token stays out of any error.
class MinecraftSession : public AuthFixture {
 protected:
  // Calls confirm_minecraft_session with the fixture's downloader and config. On failure it
  // asserts that the serialized error never contains the token, so each failing case in the tests
  // also checks that the token is hidden.
  Result<std::string> confirm() {
    auto result = confirm_minecraft_session(*client.downloader, config, "game-token-secret");
    if (!result) expect_no_secret(error_json(result.error()), {"game-token-secret"});
    return result;
  }
};

// The session is answered, not stored: the sign-in stores it with the rest of the account, and the
// launch as the signed-in account's.
TEST_F(MinecraftSession, AnswersTheServersSessionAndStoresNothing) {
  // An existing session entry is stored first; the state() check at the end shows that confirming
  // leaves it untouched.
  put(kSessionEntry, "session-of-a-server-sign-in");
  fake.respond("POST", kConfirm, 200, R"({"sessionToken":"new-session","account":{"username":"x"},"expiresAt":1})");
  // The base URL ends in several slashes, and the path check below shows they collapse into a
  // single separator before the auth path.
  config.auth_api_url = server_url("/api/v1///");
  EXPECT_EQ(confirm(), "new-session");
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/v1/auth/minecraft-session");
  EXPECT_EQ(requests[0].body, R"({"accessToken":"game-token-secret"})");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  // The game token travels only in the JSON body, and no bearer header is added.
  EXPECT_FALSE(requests[0].header("authorization").has_value());
  EXPECT_EQ(state(), AccountState{.session = "session-of-a-server-sign-in"});

  // An empty sessionToken string is still a string, so it is returned as is; a numeric token fails
  // in the next test.
  fake.respond("POST", kConfirm, 200, R"({"sessionToken":""})");
  EXPECT_EQ(confirm(), "");
}

// Each row pairs a status and body with the error it must produce. Failures outside 2xx keep the
// status in the code, and a 200 whose token is not a string gives TOKEN_MISSING.
TEST_F(MinecraftSession, RefusalsAndUnreadableReplies) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string expected;  // the error's JSON, or its code
  } cases[] = {
      {"refusal with a message", 401, R"({"message":"Профиль не подтверждён"})",
       R"({"code":"MINECRAFT_SESSION_401","message":"Профиль не подтверждён","recommendation":"Повторите вход через Minecraft.","retryable":true})"},
      {"refusal in HTML", 401, "<html>401</html>",
       R"({"code":"MINECRAFT_SESSION_401","message":"KYV TALMA не подтвердил лицензионный профиль","recommendation":"Повторите вход через Minecraft.","retryable":true})"},
      {"numeric message", 503, R"({"message":5})",
       R"({"code":"MINECRAFT_SESSION_503","message":"KYV TALMA не подтвердил лицензионный профиль","recommendation":"Повторите вход через Minecraft.","retryable":true})"},
      {"numeric session", 200, R"({"sessionToken":5})",
       R"({"code":"MINECRAFT_SESSION_TOKEN_MISSING","message":"KYV TALMA не вернул сессию","retryable":false})"},
      {"an array", 200, R"(["s"])", "MINECRAFT_SESSION_TOKEN_MISSING"},
      {"empty body", 200, "", "MINECRAFT_SESSION_RESPONSE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.respond("POST", kConfirm, c.status, c.body);
    const auto result = confirm();
    ASSERT_FALSE(result.has_value());
    // Rows whose expected value starts with '{' are compared as the full error JSON; the others
    // only by code, because their message and detail are not pinned.
    if (c.expected.starts_with("{")) {
      EXPECT_EQ(error_json(result.error()), c.expected);
    } else {
      EXPECT_EQ(result.error().code, c.expected);
    }
  }
  // No new reply is registered, so this call gets the last case's empty 200 body again; its fixed
  // message and a non-empty detail are checked here.
  const auto unreadable = confirm();
  EXPECT_EQ(unreadable.error().message, "KYV TALMA вернул некорректный ответ");
  EXPECT_TRUE(unreadable.error().detail.has_value());

  // Requests are cleared first, so the emptiness check covers only the refused call to another
  // host.
  fake.clear_requests();
  config.auth_api_url = "https://evil.example.org/api/v1";
  const auto elsewhere = confirm();
  ASSERT_FALSE(elsewhere.has_value());
  EXPECT_EQ(elsewhere.error().code, "HOST_NOT_ALLOWED");
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace kyv::auth
