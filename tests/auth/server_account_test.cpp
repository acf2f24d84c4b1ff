// Registration, sign-in and sign-out with the server's own account system, against a fake of its
// account API under the server's real host name.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "auth/server_account.hpp"
#include "auth_fixture.hpp"

namespace kyv::auth {
namespace {

using test::FakeRequest;
using test::FakeResponse;

// Token that success_body returns; tests compare stored entries against it and check that no error
// quotes it.
constexpr std::string_view kSession = "session-token-from-server";
const std::string kLogin = server_url("/api/v1/auth/login");
const std::string kRegister = server_url("/api/v1/auth/register");
const std::string kLogout = server_url("/api/v1/auth/logout");

// Builds a successful sign-in reply. The expires argument is a raw JSON fragment appended after
// the account object, so success_body("") gives a reply with no expiresAt key at all. Doubled
// braces are fmt escapes for literal braces.
std::string success_body(std::string_view expires = R"(,"expiresAt":"2027-01-01T00:00:00Z")") {
  return fmt::format(
      R"({{"sessionToken":"{}","account":{{"username":"Steve_1","uuid":"0f1e2d3c4b5a69788796a5b4c3d2e1f0"}}{}}})",
      kSession, expires);
}

// SetUp registers successful replies for both login and register, so each test starts with both
// succeeding and overrides only the reply it needs.
class ServerAccount : public AuthFixture {
 protected:
  void SetUp() override {
    fake.respond("POST", kLogin, 200, success_body());
    fake.respond("POST", kRegister, 200, success_body());
  }
  // The defaults match the name in success_body's account, so a bare login() is accepted.
  Result<AccountSummary> login(std::string_view user = "Steve_1", std::string_view password = kPassword,
                               std::optional<std::string> otp = std::nullopt) {
    return login_kyv(context(), {std::string(user), std::string(password), std::move(otp)});
  }
  // The confirmation is passed apart from the password so that mismatches can be tested; email is
  // optional and sent as null when absent.
  Result<AccountSummary> register_account(std::string_view user, std::string_view password,
                                          std::string_view confirmation,
                                          std::optional<std::string> email = std::nullopt) {
    return register_kyv(context(),
                        {std::string(user), std::string(password), std::string(confirmation), std::move(email)});
  }
};

TEST_F(ServerAccount, LocalChecksRefuseBeforeAnyRequest) {
  // A row with a confirmation goes through registration, and one without goes through sign-in. An
  // empty auth_api_url means the built-in one. The first row uses a name too short to pass, yet it
  // gets PASSWORD_MISMATCH, so the mismatch check runs before the name rule.
  struct Case {
    const char* name;
    std::string username;
    std::string password;
    std::optional<std::string> confirmation;  // set: registration
    std::string auth_api_url;
    std::string expected;
  } cases[] = {
      {"mismatch comes before the name rule", "x", "password-1", "password-2", "", "PASSWORD_MISMATCH"},
      {"confirmation differs in one byte", "Steve", "password-1", "password-1 ", "", "PASSWORD_MISMATCH"},
      {"two characters", "ab", "password-1", std::nullopt, "", "INVALID_USERNAME"},
      {"seventeen characters", "abcdefghijklmnopq", "password-1", std::nullopt, "", "INVALID_USERNAME"},
      {"hyphen", "ste-ve", "password-1", std::nullopt, "", "INVALID_USERNAME"},
      {"Cyrillic letters", "Стивен", "password-1", std::nullopt, "", "INVALID_USERNAME"},
      {"seven characters", "Steve", "passwor", std::nullopt, "", "PASSWORD_POLICY"},
      {"thirty-three characters", "Steve", std::string(33, 'p'), std::nullopt, "", "PASSWORD_POLICY"},
      {"another host", "Steve", "password-1", std::nullopt, "https://evil.example.org/api/v1", "HOST_NOT_ALLOWED"},
      {"a look-alike host", "Steve", "password-1", std::nullopt,
       "https://" + std::string(deployment::server_web_host) + ".evil.example.org/api", "HOST_NOT_ALLOWED"},
      {"plain http", "Steve", "password-1", std::nullopt, "http://" + std::string(deployment::server_web_host),
       "INSECURE_URL"},
  };
  // The three validation codes have fixed messages with no recommendation or detail. Host and
  // scheme refusals are checked only by code.
  const std::map<std::string, std::string> messages = {
      {"PASSWORD_MISMATCH", "Введённые пароли не совпадают"},
      {"INVALID_USERNAME", "Имя должно содержать 3–16 латинских букв, цифр или '_'"},
      {"PASSWORD_POLICY", "Пароль должен содержать от 8 до 32 символов"},
  };
  // The built-in URL is saved so that an empty URL in a row restores it, instead of keeping the
  // previous row's host.
  const auto builtin_api = config.auth_api_url;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config.auth_api_url = c.auth_api_url.empty() ? builtin_api : c.auth_api_url;
    const auto result =
        c.confirmation ? register_account(c.username, c.password, *c.confirmation) : login(c.username, c.password);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, c.expected);
    EXPECT_FALSE(result.error().retryable);
    if (messages.contains(c.expected)) {
      EXPECT_EQ(error_json(result.error()), fmt::format(R"({{"code":"{}","message":"{}","retryable":false}})",
                                                        c.expected, messages.at(c.expected)));
    }
    // Neither the password nor the seven-character one may appear anywhere in the error.
    expect_no_secret(error_json(result.error()), {"password-1", "passwor"});
  }
  // Every row is refused before any request is made, and nothing is stored.
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(state(), AccountState{});
}

// Each row is a boundary that must pass: names of 3 and 16 characters, and passwords of 8 and 32.
// The last password is 20 characters but 39 bytes, so a limit counted in bytes would reject it as
// over 32.
TEST_F(ServerAccount, NamesAndPasswordsAtTheLimitsPass) {
  struct Case {
    std::string username;
    std::string password;
  } cases[] = {
      {"abc", "12345678"},
      {"abcdefghijklmnop", std::string(32, 'x')},
      {"A_z_0_9", "двадцатьрусскихбукв!"},  // 20 characters, 39 bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.username);
    // The account system signs in the name asked for.
    fake.respond("POST", kLogin, 200,
                 nlohmann::json{{"sessionToken", "s"},
                                {"account", {{"username", c.username}, {"uuid", "0f1e2d3c4b5a69788796a5b4c3d2e1f0"}}}}
                     .dump());
    EXPECT_TRUE(login(c.username, c.password).has_value());
  }
  // One request per row, so three in all.
  EXPECT_EQ(fake.count("/api/v1/auth/login"), 3u);
}

// The base has two trailing slashes. The four calls cover sign-in with and without a one-time
// code, and registration with and without an email.
TEST_F(ServerAccount, RequestBodiesAndHeadersAreExact) {
  config.auth_api_url = server_url("/api/v1//");
  ASSERT_TRUE(login("Steve_1", kPassword, "123456").has_value());
  ASSERT_TRUE(login("Steve_1", kPassword).has_value());
  ASSERT_TRUE(register_account("Steve_1", kPassword, kPassword, "steve@example.org").has_value());
  ASSERT_TRUE(register_account("Steve_1", kPassword, kPassword).has_value());

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 4u);
  // Every body carries the same six keys in alphabetical order, with unused ones sent as null.
  // Sign-in sends passwordConfirmation null, and registration without an email sends email null.
  const std::string expected_bodies[] = {
      R"({"client":"launcher","email":null,"otp":"123456","password":"pa55-word-secret","passwordConfirmation":null,"username":"Steve_1"})",
      R"({"client":"launcher","email":null,"otp":null,"password":"pa55-word-secret","passwordConfirmation":null,"username":"Steve_1"})",
      R"({"client":"launcher","email":"steve@example.org","otp":null,"password":"pa55-word-secret","passwordConfirmation":"pa55-word-secret","username":"Steve_1"})",
      R"({"client":"launcher","email":null,"otp":null,"password":"pa55-word-secret","passwordConfirmation":"pa55-word-secret","username":"Steve_1"})",
  };
  // Each request is a POST to the server's host, with a JSON content type, no authorization header
  // and a fixed user agent.
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& r = requests[i];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.host, deployment::server_web_host);
    // Trailing slashes of the configured base are all dropped.
    EXPECT_EQ(r.path, i < 2 ? "/api/v1/auth/login" : "/api/v1/auth/register");
    EXPECT_EQ(r.body, expected_bodies[i]);
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_FALSE(r.header("authorization").has_value());
    EXPECT_EQ(r.header("user-agent"), "KYV-TALMA-Launcher/0.1");
  }
}

// Refusals follow these rules. A string "code" from the API is kept verbatim; otherwise the code
// is KYV_AUTH_<status>. A string "message" is kept even when empty. Without one, 5xx and 429 say
// the service is unavailable, and other statuses get a credentials message, or an account-creation
// message at registration. Recommendations depend on the code: RATE_LIMITED asks the player to
// wait, the two-factor codes ask for a code, and an unavailable service without a message says to
// retry later. Code matching is case-sensitive, and arrays and numeric codes are ignored.
TEST_F(ServerAccount, RefusalsKeepTheApisCodeAndMessage) {
  struct Case {
    const char* name;
    bool registration;
    int status;
    std::string body;
    std::string expected;  // the error's JSON
  } cases[] = {
      {"401 with an empty body", false, 401, "",
       R"({"code":"KYV_AUTH_401","message":"Неверное имя или пароль","recommendation":"Проверьте введённые данные.","retryable":true})"},
      {"403 at registration", true, 403, "<html>no</html>",
       R"({"code":"KYV_AUTH_403","message":"Не удалось создать аккаунт","recommendation":"Проверьте введённые данные.","retryable":true})"},
      // An outage or a rate limit is no wrong password: without the service's own message the
      // player is told that the service is unavailable.
      {"500 at registration", true, 500, "<html>oops</html>",
       R"({"code":"KYV_AUTH_500","message":"Система аккаунтов KYV TALMA временно недоступна","recommendation":"Повторите попытку через несколько минут.","retryable":true})"},
      {"503 at sign-in", false, 503, "",
       R"({"code":"KYV_AUTH_503","message":"Система аккаунтов KYV TALMA временно недоступна","recommendation":"Повторите попытку через несколько минут.","retryable":true})"},
      {"429 with no body", false, 429, "",
       R"({"code":"KYV_AUTH_429","message":"Система аккаунтов KYV TALMA временно недоступна","recommendation":"Повторите попытку через несколько минут.","retryable":true})"},
      {"429 with its code but no message", false, 429, R"({"code":"RATE_LIMITED"})",
       R"({"code":"RATE_LIMITED","message":"Система аккаунтов KYV TALMA временно недоступна","recommendation":"Подождите несколько минут и повторите попытку.","retryable":true})"},
      {"502 with the service's message", false, 502, R"({"message":"Техработы"})",
       R"({"code":"KYV_AUTH_502","message":"Техработы","recommendation":"Проверьте введённые данные.","retryable":true})"},
      {"rate limited", false, 429, R"({"code":"RATE_LIMITED","message":"Слишком много попыток"})",
       R"({"code":"RATE_LIMITED","message":"Слишком много попыток","recommendation":"Подождите несколько минут и повторите попытку.","retryable":true})"},
      {"numeric code", false, 400, R"({"code":17,"message":"Bad"})",
       R"({"code":"KYV_AUTH_400","message":"Bad","recommendation":"Проверьте введённые данные.","retryable":true})"},
      {"empty message", false, 403, R"({"code":"BANNED","message":""})",
       R"({"code":"BANNED","message":"","recommendation":"Проверьте введённые данные.","retryable":true})"},
      {"one-time code needed", false, 401, R"({"code":"TWO_FACTOR_REQUIRED"})",
       R"({"code":"TWO_FACTOR_REQUIRED","message":"Неверное имя или пароль","recommendation":"Введите код из приложения-аутентификатора или резервный код.","retryable":true})"},
      {"wrong one-time code", false, 401, R"({"code":"INVALID_TWO_FACTOR","message":"Код неверен"})",
       R"({"code":"INVALID_TWO_FACTOR","message":"Код неверен","recommendation":"Введите код из приложения-аутентификатора или резервный код.","retryable":true})"},
      {"code in other case", false, 429, R"({"code":"rate_limited","message":"m"})",
       R"({"code":"rate_limited","message":"m","recommendation":"Проверьте введённые данные.","retryable":true})"},
      {"a JSON array", false, 400, R"(["code","RATE_LIMITED"])",
       R"({"code":"KYV_AUTH_400","message":"Неверное имя или пароль","recommendation":"Проверьте введённые данные.","retryable":true})"},
  };
  // All rows are retryable, and each registers its reply on the endpoint that row calls.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.respond("POST", c.registration ? kRegister : kLogin, c.status, c.body);
    const auto result = c.registration ? register_account("Steve_1", kPassword, kPassword) : login();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(error_json(result.error()), c.expected);
  }
  // No refusal stores a session or a record.
  EXPECT_EQ(state(), AccountState{});
}

// The 307 points at another host and is not followed. The status becomes the error code, and the
// loop shows no request reached that host.
TEST_F(ServerAccount, RedirectRefusedByTheClientIsARefusal) {
  fake.respond("POST", kLogin, 307, "", {{"Location", "https://evil.example.org/steal"}});
  const auto result = login();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "KYV_AUTH_307");
  for (const auto& r : fake.requests()) EXPECT_NE(r.host, "evil.example.org");
  EXPECT_EQ(state(), AccountState{});
}

// Every unreadable 200 reply gives KYV_AUTH_RESPONSE, not retryable, with a detail. Refused bodies
// include non-JSON, a missing or numeric token, an account given as a string, a repeated
// sessionToken key and a short array form.
TEST_F(ServerAccount, UnreadableSuccessRepliesStoreNothing) {
  const std::string cases[] = {
      "not json",
      R"({"account":{"username":"Steve_1","uuid":"0f1e2d3c4b5a69788796a5b4c3d2e1f0"}})",
      R"({"sessionToken":7,"account":{"username":"Steve_1","uuid":"0f1e2d3c4b5a69788796a5b4c3d2e1f0"}})",
      // The reader's complaint must not quote the reply's texts, which may be tokens.
      R"({"sessionToken":"session-token-from-server","account":"session-token-from-server"})",
      R"({"sessionToken":"a","sessionToken":"b","account":{"username":"Steve_1","uuid":"0f1e2d3c4b5a69788796a5b4c3d2e1f0"}})",
      R"(["a",["Steve_1","0f1e2d3c4b5a69788796a5b4c3d2e1f0"]])",
  };
  for (const auto& body : cases) {
    SCOPED_TRACE(body);
    fake.respond("POST", kLogin, 200, body);
    const auto result = login();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "KYV_AUTH_RESPONSE");
    EXPECT_EQ(result.error().message, "Система аккаунтов вернула некорректный ответ");
    EXPECT_TRUE(result.error().detail.has_value());
    EXPECT_FALSE(result.error().retryable);
    // The detail describes the problem without quoting the token or the password.
    expect_no_secret(error_json(result.error()), {kSession, kPassword});
  }
  EXPECT_EQ(state(), AccountState{});
}

// The sign-in uses lower-case "steve_1" while the reply names "Steve_1", so the name matches
// regardless of case and is stored as the reply spells it. The older session is replaced, and the
// stale Microsoft game token is removed.
TEST_F(ServerAccount, SignInStoresTheSessionAndTheRepliesAccount) {
  put(kSessionEntry, "older-session");
  put(kMinecraftAccessEntry, "microsoft-game-token");
  const auto account = login("steve_1");
  ASSERT_TRUE(account.has_value()) << account.error().code;
  const AccountSummary expected{.provider = "kyv",
                                .username = "Steve_1",  // as the account system names it
                                .uuid = "0f1e2d3c4b5a69788796a5b4c3d2e1f0",
                                .expires_at = "2027-01-01T00:00:00Z",
                                .authenticated = true};
  EXPECT_EQ(*account, expected);
  // The session stored as the account's; the game token of no account signed in gone.
  EXPECT_EQ(state(), (AccountState{.session = std::string(kSession) + " @kyv/0f1e2d3c4b5a69788796a5b4c3d2e1f0",
                                   .record = account_file_text(expected)}));

  // Array forms, and no expiry at all.
  fake.respond("POST", kRegister, 200, R"(["t-2",["Alex","22222222222222222222222222222222"],null])");
  // The array reply form is [token, [username, uuid], expiresAt]; a null expiry serializes as
  // expiresAt null.
  auto second = register_account("Alex", kPassword, kPassword);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(
      serialize_account_summary(*second),
      R"({"provider":"kyv","username":"Alex","uuid":"22222222222222222222222222222222","avatarUrl":null,"expiresAt":null,"authenticated":true})");
  // The session entry holds the token followed by " @<provider>/<uuid>", binding it to the account
  // that owns it.
  EXPECT_EQ(shown(entry(kSessionEntry)), "t-2 @kyv/22222222222222222222222222222222");
  // success_body("") leaves out expiresAt entirely, which is also read as no expiry.
  fake.respond("POST", kLogin, 200, success_body(""));
  const auto third = login();
  ASSERT_TRUE(third.has_value());
  EXPECT_FALSE(third->expires_at.has_value());
  EXPECT_TRUE(third->authenticated);
}

// A reply whose sign-in is already over (or whose end is no time at all) would be answered as
// signed in while the next snapshot says it is not: it is refused, and the earlier account stays.
TEST_F(ServerAccount, ASignInThatIsAlreadyOverIsRefused) {
  // A first sign-in creates the earlier account that every refused row must leave in place.
  ASSERT_TRUE(login().has_value());
  const auto before = state();
  // The second row equals the fixture's now, and the third is an offset time an hour before it;
  // both count as over. Strings that cannot be parsed are response errors. The last row is one
  // nanosecond after now and is accepted, so the expiry must be strictly later, compared at
  // nanosecond precision.
  struct Case {
    std::string expires_at;
    std::string code;  // empty: accepted
  } cases[] = {
      {"2000-01-01T00:00:00Z", "KYV_AUTH_EXPIRED"},
      {"2026-12-14T10:00:00Z", "KYV_AUTH_EXPIRED"},  // the very moment of the reply
      {"2026-12-14T12:00:00+03:00", "KYV_AUTH_EXPIRED"},
      {"tomorrow", "KYV_AUTH_RESPONSE"},
      {"", "KYV_AUTH_RESPONSE"},
      {"2026-12-14T10:00:00.000000001Z", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expires_at);
    fake.respond(
        "POST", kLogin, 200,
        fmt::format(
            R"({{"sessionToken":"later-session","account":{{"username":"Later","uuid":"99999999-9999-9999-9999-999999999999"}},)"
            R"("expiresAt":"{}"}})",
            c.expires_at));
    const auto result = login("Later");
    // The stored record and secrets are read back at now, independent of the login result. After a
    // refusal they must still show Steve_1 signed in.
    const auto loaded = load_account(data.path(), secrets, now);
    ASSERT_TRUE(loaded.has_value() && loaded->has_value());
    if (c.code.empty()) {
      ASSERT_TRUE(result.has_value()) << error_json(result.error());
      // What the answer says is what the launcher then reads.
      EXPECT_EQ(**loaded, *result);
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, c.code) << error_json(result.error());
    EXPECT_FALSE(result.error().retryable);
    expect_no_secret(error_json(result.error()), {"later-session", kPassword});
    EXPECT_EQ(state(), before);
    EXPECT_EQ((*loaded)->username, "Steve_1");
    EXPECT_TRUE((*loaded)->authenticated);
  }
}

// The account system's answer names the account signed in, and its uuid reaches the game's command
// line: an answer for another name than the one asked, or with a uuid of another form, is refused
// before anything is stored.
TEST_F(ServerAccount, TheAccountSignedInIsTheOneAskedFor) {
  ASSERT_TRUE(login().has_value());
  const auto before = state();
  // A name that differs only in case is accepted and the reply's spelling kept. A uuid must be 32
  // hex digits, in either case, or dashed in 8-4-4-4-12 groups. Other groupings, paths, blanks and
  // non-hex letters are refused.
  struct Case {
    const char* name;
    std::string username, uuid;
    bool accepted;
  } cases[] = {
      {"another player", "Player_Two", "0f1e2d3c4b5a69788796a5b4c3d2e1f0", false},
      {"a path for a uuid", "Player_One", "../../x y", false},
      {"a blank for a uuid", "Player_One", " ", false},
      {"a uuid with a letter that is no digit", "Player_One", "0f1e2d3c4b5a69788796a5b4c3d2e1fg", false},
      {"a uuid grouped wrongly", "Player_One", "0f1e2d3c-4b5a6978-8796-a5b4-c3d2e1f0", false},
      {"the name in another letter case", "player_one", "0F1E2D3C4B5A69788796A5B4C3D2E1F0", true},
      {"a dashed uuid", "Player_One", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.respond(
        "POST", kLogin, 200,
        nlohmann::json{{"sessionToken", "other-session"}, {"account", {{"username", c.username}, {"uuid", c.uuid}}}}
            .dump());
    // Every row asks for Player_One, so only the reply's name and uuid vary.
    const auto result = login("Player_One");
    if (c.accepted) {
      ASSERT_TRUE(result.has_value()) << error_json(result.error());
      EXPECT_EQ(result->username, c.username);
      EXPECT_EQ(result->uuid, c.uuid);
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "KYV_AUTH_RESPONSE") << error_json(result.error());
    // A refused answer changes neither the entries nor the record.
    EXPECT_EQ(state(), before);
  }
}

// A switch to another account leaves none of the earlier account's secrets: its Microsoft tokens
// too, which a server sign-in does not replace.
TEST_F(ServerAccount, ASwitchLeavesNoSecretOfTheEarlierAccount) {
  // An earlier Microsoft record and three entries, each owned by its uuid. After the kyv sign-in
  // only the new session and record remain, including removal of the refresh token that this
  // sign-in never writes.
  const AccountSummary earlier{
      .provider = "microsoft", .username = "Alex", .uuid = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", .authenticated = true};
  ASSERT_TRUE(save_account(data.path(), earlier));
  put(kSessionEntry, owned_entry_text({{"microsoft", earlier.uuid, "alex-session"}}));
  put(kMinecraftAccessEntry, owned_entry_text({{"microsoft", earlier.uuid, "alex-game-token"}}));
  put(kMicrosoftRefreshEntry, owned_entry_text({{"microsoft", earlier.uuid, "alex-refresh"}}));
  const auto account = login();
  ASSERT_TRUE(account.has_value());
  EXPECT_EQ(state(), (AccountState{.session = std::string(kSession) + " @kyv/0f1e2d3c4b5a69788796a5b4c3d2e1f0",
                                   .record = account_file_text(*account)}));
}

// A Microsoft sign-in left pending would replace this account when a later poll completes: a
// successful sign-in ends it.
TEST_F(ServerAccount, SignInEndsAPendingMicrosoftSignIn) {
  // A pending device-code entry is removed by a successful sign-in or registration, but kept when
  // the server refuses.
  put(kMicrosoftDeviceEntry, R"({"device_code":"d","interval":5,"expires_at":99999999999})");
  ASSERT_TRUE(login().has_value());
  EXPECT_FALSE(entry(kMicrosoftDeviceEntry).has_value());
  put(kMicrosoftDeviceEntry, "{}");
  ASSERT_TRUE(register_account("Steve_1", kPassword, kPassword).has_value());
  EXPECT_FALSE(entry(kMicrosoftDeviceEntry).has_value());
  // A refused sign-in leaves the pending one alone.
  put(kMicrosoftDeviceEntry, "{}");
  fake.respond("POST", kLogin, 401, "");
  ASSERT_FALSE(login().has_value());
  EXPECT_EQ(entry(kMicrosoftDeviceEntry), "{}");
}

TEST_F(ServerAccount, StoreAndSaveFailures) {
  // With the store unreachable, the sign-in fails with the keyring code and no record is written.
  secrets.state().unreachable = true;
  auto result = login();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "KEYRING_UNAVAILABLE");
  EXPECT_FALSE(record().has_value());

  // The record cannot be written: the session is not kept either (one account's record is never
  // left beside another's session).
  secrets.state().unreachable = false;
  put(kSessionEntry, "earlier-session");
  // A directory inside account.json turns that path into a directory, so writing the record fails
  // and the earlier session entry must stay as it was.
  std::filesystem::create_directories(data / "account.json" / "in-the-way");
  result = login();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "Не удалось применить профиль аккаунта");
  EXPECT_EQ(entry(kSessionEntry), "earlier-session");
}

TEST_F(ServerAccount, UnreachableAccountApiIsANetworkError) {
  // The fake is destroyed when the block ends, so the client is left with nothing to connect to
  // and every request fails at the network level.
  std::unique_ptr<downloads::TestClient> offline;
  {
    test::HttpsFake gone;
    offline = std::make_unique<downloads::TestClient>(gone);
  }
  // The context is built by hand around the offline downloader; its clock returns the fixture's
  // now.
  const AuthContext ctx{data.path(), config, *offline->downloader, secrets, [this] { return now; }};
  const auto result = login_kyv(ctx, {"Steve_1", std::string(kPassword), std::nullopt});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "NETWORK_ERROR");
  EXPECT_EQ(result.error().message, "Не удалось связаться с системой аккаунтов KYV TALMA");
  EXPECT_EQ(result.error().recommendation, "Проверьте подключение к интернету и повторите операцию.");
  EXPECT_TRUE(result.error().retryable);
  expect_no_secret(error_json(result.error()), {kPassword});

  // Sign-out without the server still clears everything.
  put(kSessionEntry, kSession);
  put(kMicrosoftDeviceEntry, "{}");
  ASSERT_TRUE(logout_account(ctx).has_value());
  EXPECT_EQ(state(), AccountState{});
}

TEST_F(ServerAccount, SignOutAlwaysClearsTheEntriesAndTheRecord) {
  // The logout endpoint answers 500, yet sign-out succeeds. The one request carries the bare token
  // as a bearer with an empty body, even though the stored entry has an owner suffix.
  fake.respond("POST", kLogout, 500, "server error");
  ASSERT_TRUE(login().has_value());
  put(kMicrosoftRefreshEntry, "r");
  put(kMinecraftAccessEntry, "a");
  put(kMicrosoftDeviceEntry, "d");
  ASSERT_TRUE(logout_account(context()).has_value());
  EXPECT_EQ(state(), AccountState{});
  ASSERT_EQ(fake.count("/api/v1/auth/logout"), 1u);
  const auto request = fake.requests().back();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("authorization"), "Bearer " + std::string(kSession));
  EXPECT_EQ(request.body, "");

  // Nothing stored: no request, and the failing deletes are no error.
  fake.clear_requests();
  ASSERT_TRUE(logout_account(context()).has_value());
  EXPECT_TRUE(fake.requests().empty());

  // A session with the API on another host: nothing is sent anywhere, everything is cleared.
  put(kSessionEntry, kSession);
  test::write_file(data / "account.json", "{}");
  // A session plus an API URL on another host: no request is made, and the entries and record are
  // still cleared.
  config.auth_api_url = "https://evil.example.org/api/v1";
  ASSERT_TRUE(logout_account(context()).has_value());
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(state(), AccountState{});

  // Another account's sign-in cut off before its record: the recorded account's own session ends.
  config.auth_api_url = server_url("/api/v1");
  ASSERT_TRUE(login().has_value());
  // The entry holds two owned tokens. Only the kyv one, whose uuid matches the record, is sent to
  // logout, and both are cleared.
  put(kSessionEntry, owned_entry_text({{"kyv", "0f1e2d3c4b5a69788796a5b4c3d2e1f0", std::string(kSession)},
                                       {"microsoft", "u-next", "next-session"}}));
  fake.clear_requests();
  ASSERT_TRUE(logout_account(context()).has_value());
  ASSERT_EQ(fake.count("/api/v1/auth/logout"), 1u);
  EXPECT_EQ(fake.requests().back().header("authorization"), "Bearer " + std::string(kSession));
  EXPECT_EQ(state(), AccountState{});
}

TEST_F(ServerAccount, TheSessionDoesNotFollowARedirectToAnotherHost) {
  // A host the client's redirect policy admits, other than the account API's.
  const std::string moved = "https://piston-meta.mojang.com/logout";
  // The logout redirect goes to an admitted host, but the follow-up request there carries no
  // authorization header, and sign-out still succeeds.
  fake.respond("POST", kLogout, 307, "", {{"Location", moved}});
  fake.respond("POST", moved, 204, "");
  put(kSessionEntry, kSession);
  ASSERT_TRUE(logout_account(context()).has_value());
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer " + std::string(kSession));
  EXPECT_EQ(requests[1].host, "piston-meta.mojang.com");
  EXPECT_FALSE(requests[1].header("authorization").has_value());
}

// A keyring that stays locked keeps the tokens: sign-out says so instead of answering success, and
// keeps the record, so that the player can sign out again once the keyring is unlocked.
TEST_F(ServerAccount, SignOutWithALockedKeyringReportsTheTokensItCouldNotDelete) {
  ASSERT_TRUE(login().has_value());
  const auto signed_in = state();
  // With the keyring locked, the error reports it, the state is unchanged and no logout request is
  // sent, because the session could not be read. Unlocking and signing out again clears
  // everything.
  secrets.state().locked = true;
  const auto result = logout_account(context());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(
      error_json(result.error()),
      R"({"code":"KEYRING_UNAVAILABLE","message":"Системное защищённое хранилище заблокировано",)"
      R"("detail":"memory store locked","recommendation":"Разблокируйте связку ключей системы и повторите попытку.",)"
      R"("retryable":true})");
  EXPECT_EQ(state(), signed_in);
  // The session could not be read, so the server was not asked to end it.
  EXPECT_EQ(fake.count("/api/v1/auth/logout"), 0u);

  secrets.state().locked = false;
  ASSERT_TRUE(logout_account(context()).has_value());
  EXPECT_EQ(state(), AccountState{});

  // A removal the store refuses is reported the same way.
  ASSERT_TRUE(login().has_value());
  // A store that refuses one removal gives KEYRING_DELETE and keeps the record, so the sign-out
  // can be repeated.
  secrets.state().refuse_remove.insert(std::string(kMinecraftAccessEntry));
  put(kMinecraftAccessEntry, "a");
  const auto refused = logout_account(context());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "KEYRING_DELETE");
  EXPECT_TRUE(record().has_value());
}

TEST_F(ServerAccount, SignOutThatCannotRemoveTheRecordStillClearsTheEntries) {
  put(kSessionEntry, kSession);
  // The record path is blocked, so sign-out reports IO_ERROR, yet the session entry is already
  // removed: clearing the entries does not depend on removing the record.
  std::filesystem::create_directories(data / "account.json" / "in-the-way");
  const auto result = logout_account(context());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "IO_ERROR");
  EXPECT_EQ(result.error().message, "Не удалось удалить локальную сессию");
  EXPECT_FALSE(entry(kSessionEntry).has_value());
}

}  // namespace
}  // namespace kyv::auth
