// The Microsoft sign-in chain, against fakes of Microsoft's token endpoint, Xbox Live, XSTS, the
// game services and the server's account API under their real host names.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "auth/microsoft_login.hpp"
#include "auth_fixture.hpp"
#include "common/rfc3339.hpp"
#include "file_size_limit.hpp"

namespace kyv::auth {
namespace {

using test::FakeRequest;
using test::FakeResponse;

// The endpoints this file fakes directly. kGameLoginUrl and kConfirm come from the fixture.
const std::string kToken = "https://login.live.com/oauth20_token.srf";
const std::string kXbox = "https://user.auth.xboxlive.com/user/authenticate";
const std::string kXsts = "https://xsts.auth.xboxlive.com/xsts/authorize";
const std::string kProfile = "https://api.minecraftservices.com/minecraft/profile";

// Every secret the chain handles; none may reach an answer.
const std::initializer_list<std::string_view> kSecrets = {
    "device-code-secret", "ms-access-secret", "ms-refresh-secret", "xbl-token-secret",
    "xsts-token-secret",  "mc-access-secret", "kyv-session-secret"};

// Builds a fake reply. cut_after is handed to the fake unchanged; the tests set it to make a reply
// fail in transport.
FakeResponse answer(int status, std::string body, std::optional<std::size_t> cut_after = std::nullopt) {
  FakeResponse response;
  response.status = status;
  response.body = std::move(body);
  response.cut_after = cut_after;
  return response;
}

// A pending sign-in in the exact text that a start stores, with a chosen absolute expiry in
// seconds.
std::string pending(std::int64_t expires_at) {
  return fmt::format(R"({{"device_code":"device-code-secret","interval":5,"expires_at":{}}})", expires_at);
}

// Every step answers well with a token unique to it, so a leaked secret can be found by searching
// for its text.
class MicrosoftChain : public AuthFixture {
 protected:
  // The pending sign-in has 600 seconds left. Tests override a single service after this, or call
  // SetUp again to restore all of them.
  void SetUp() override {
    config.microsoft_client_id = "client-id";
    put(kMicrosoftDeviceEntry, pending(kNowSeconds + 600));
    fake.respond("POST", kToken, 200, R"({"access_token":"ms-access-secret","refresh_token":"ms-refresh-secret"})");
    fake.respond("POST", kXbox, 200, R"({"Token":"xbl-token-secret","DisplayClaims":{"xui":[{"uhs":"hash-x"}]}})");
    fake.respond("POST", kXsts, 200, R"({"Token":"xsts-token-secret","DisplayClaims":{"xui":[{"uhs":"uhs-1"}]}})");
    fake.respond("POST", kGameLoginUrl, 200, R"({"access_token":"mc-access-secret","expires_in":3600})");
    fake.respond("GET", kProfile, 200, R"({"id":"0123abcd0123abcd0123abcd0123abcd","name":"Steve"})");
    fake.respond("POST", kConfirm, 200, R"({"sessionToken":"kyv-session-secret"})");
  }

  // Runs the whole completion. On failure it checks that no secret of the chain appears in the
  // error's JSON.
  Result<AccountSummary> poll() {
    auto result = complete_microsoft_login(context());
    if (!result) expect_no_secret(error_json(result.error()), kSecrets);
    return result;
  }
  // Compares the whole store and account record after the failure, not just the error code.
  void expect_failure(std::string_view code, const AccountState& expected_state) {
    const auto result = poll();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, code) << error_json(result.error());
    EXPECT_EQ(state(), expected_state);
  }
  // Requests to one path in the order they were sent, whatever their host.
  [[nodiscard]] std::vector<FakeRequest> requests_to(std::string_view path) const {
    std::vector<FakeRequest> out;
    for (auto& r : fake.requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }

  // What a failure at any stage of the chain leaves behind: nothing, the pending sign-in ended too
  // (the page starts a new one after any answer but a pending one).
  AccountState before_tokens() const { return {}; }
};

TEST_F(MicrosoftChain, CompletesTheSignInWithByteExactRequests) {
  const auto account = poll();
  ASSERT_TRUE(account.has_value()) << error_json(account.error());
  // expires_at is the moment of the record plus the game token's expires_in of 3600 seconds.
  const AccountSummary expected{.provider = "microsoft",
                                .username = "Steve",
                                .uuid = "0123abcd0123abcd0123abcd0123abcd",
                                .expires_at = "2026-12-14T11:00:00+00:00",
                                .authenticated = true};
  EXPECT_EQ(*account, expected);
  // Each secret stored as the account's.
  EXPECT_EQ(state(), (AccountState{.refresh = "ms-refresh-secret @microsoft/0123abcd0123abcd0123abcd0123abcd",
                                   .access = "mc-access-secret @microsoft/0123abcd0123abcd0123abcd0123abcd",
                                   .session = "kyv-session-secret @microsoft/0123abcd0123abcd0123abcd0123abcd",
                                   .record = account_file_text(expected)}));

  const auto requests = fake.requests();
  // Exactly six requests, each sent once and in chain order. The game login's identityToken pairs
  // the uhs from XSTS, not Xbox's "hash-x", with the XSTS token.
  ASSERT_EQ(requests.size(), 6u);
  struct Expected {
    std::string method, host, path, content_type, body;
    std::optional<std::string> contract, authorization;
  } expected_requests[] = {
      {"POST", "login.live.com", "/oauth20_token.srf", "application/x-www-form-urlencoded",
       "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&client_id=client-id&device_code=device-code-"
       "secret",
       std::nullopt, std::nullopt},
      {"POST", "user.auth.xboxlive.com", "/user/authenticate", "application/json",
       R"({"Properties":{"AuthMethod":"RPS","RpsTicket":"ms-access-secret","SiteName":"user.auth.xboxlive.com"},"RelyingParty":"http://auth.xboxlive.com","TokenType":"JWT"})",
       "1", std::nullopt},
      {"POST", "xsts.auth.xboxlive.com", "/xsts/authorize", "application/json",
       R"({"Properties":{"SandboxId":"RETAIL","UserTokens":["xbl-token-secret"]},"RelyingParty":"rp://api.minecraftservices.com/","TokenType":"JWT"})",
       "1", std::nullopt},
      {"POST", "api.minecraftservices.com", "/authentication/login_with_xbox", "application/json",
       R"({"identityToken":"XBL3.0 x=uhs-1;xsts-token-secret"})", std::nullopt, std::nullopt},
      {"GET", "api.minecraftservices.com", "/minecraft/profile", "", "", std::nullopt, "Bearer mc-access-secret"},
      {"POST", std::string(deployment::server_web_host), "/api/v1/auth/minecraft-session", "application/json",
       R"({"accessToken":"mc-access-secret"})", std::nullopt, std::nullopt},
  };
  // Content type is checked only where a row gives one. The contract version and Authorization
  // headers are always compared, so nullopt means the header must be absent.
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(expected_requests[i].path);
    const auto& r = requests[i];
    const auto& e = expected_requests[i];
    EXPECT_EQ(r.method, e.method);
    EXPECT_EQ(r.host, e.host);
    EXPECT_EQ(r.path, e.path);
    EXPECT_EQ(r.body, e.body);
    if (!e.content_type.empty()) {
      EXPECT_EQ(r.header("content-type"), e.content_type);
    }
    EXPECT_EQ(r.header("x-xbl-contract-version"), e.contract);
    EXPECT_EQ(r.header("authorization"), e.authorization);
  }
}

// authorization_pending and slow_down both map to AUTH_PENDING. Any other OAuth error ends the
// sign-in. Its detail is error_description if present, else the error string, else "unknown" when
// error is not a string.
TEST_F(MicrosoftChain, PollingTheTokenEndpoint) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string expected;  // the error's JSON
  } cases[] = {
      {"pending", 400, R"({"error":"authorization_pending","error_description":"waiting"})",
       R"({"code":"AUTH_PENDING","message":"Ожидаю подтверждение в браузере","retryable":true})"},
      {"slow down", 400, R"({"error":"slow_down"})",
       R"({"code":"AUTH_PENDING","message":"Ожидаю подтверждение в браузере","retryable":true})"},
      {"expired", 400, R"({"error":"expired_token","error_description":"The code has expired."})",
       R"({"code":"MICROSOFT_LOGIN_FAILED","message":"Microsoft-вход не завершён","detail":"The code has expired.","recommendation":"Начните вход заново.","retryable":false})"},
      {"declined", 400, R"({"error":"authorization_declined"})",
       R"({"code":"MICROSOFT_LOGIN_FAILED","message":"Microsoft-вход не завершён","detail":"authorization_declined","recommendation":"Начните вход заново.","retryable":false})"},
      {"numeric error", 400, R"({"error":5})",
       R"({"code":"MICROSOFT_LOGIN_FAILED","message":"Microsoft-вход не завершён","detail":"unknown","recommendation":"Начните вход заново.","retryable":false})"},
      {"no access token", 200, R"({"refresh_token":7,"token_type":"bearer"})",
       R"({"code":"MICROSOFT_ACCESS_TOKEN_MISSING","message":"Microsoft не вернул access token","retryable":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stores the pending entry again each round, because a round that fails for good removes it.
    put(kMicrosoftDeviceEntry, pending(kNowSeconds + 600));
    fake.respond("POST", kToken, c.status, c.body);
    const auto result = poll();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(error_json(result.error()), c.expected);
    // Only a pending answer keeps the sign-in going.
    const bool waiting = result.error().code == "AUTH_PENDING";
    // A pending answer leaves only the device entry. Every other answer leaves nothing at all.
    EXPECT_EQ(state(), waiting ? AccountState{.device = pending(kNowSeconds + 600)} : before_tokens());
  }
  // A 400 whose body is HTML or empty cannot be read as OAuth, so it becomes
  // MICROSOFT_TOKEN_RESPONSE with a detail.
  for (const std::string body : {"<html>busy</html>", ""}) {
    put(kMicrosoftDeviceEntry, pending(kNowSeconds + 600));
    fake.respond("POST", kToken, 400, body);
    const auto result = poll();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "MICROSOFT_TOKEN_RESPONSE");
    EXPECT_EQ(result.error().message, "Microsoft вернул некорректный ответ");
    EXPECT_TRUE(result.error().detail.has_value());
  }
  // Only the token endpoint was asked.
  for (const auto& r : fake.requests()) EXPECT_EQ(r.host, "login.live.com");
}

TEST_F(MicrosoftChain, BeforeAnyRequest) {
  // Never started.
  secrets.state().items.clear();
  // With no pending entry at all, the result is SESSION_MISSING.
  auto result = poll();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "SESSION_MISSING");

  // Each failure ends the sign-in, its code with it.
  put(kMicrosoftDeviceEntry, R"({"device_code":"device-code-secret","interval":5})");
  // An entry without expires_at cannot be read, so it fails as INVALID_JSON and is removed.
  expect_failure("INVALID_JSON", {});

  // The very second the code expires, and one second before.
  put(kMicrosoftDeviceEntry, pending(kNowSeconds));
  // An expiry equal to now counts as expired: the entry is removed and nothing is sent. The rows
  // below use now + 1, which still passes.
  result = poll();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(
      error_json(result.error()),
      R"({"code":"MICROSOFT_CODE_EXPIRED","message":"Код Microsoft-входа истёк","recommendation":"Начните вход заново.","retryable":false})");
  EXPECT_FALSE(entry(kMicrosoftDeviceEntry).has_value());
  EXPECT_TRUE(fake.requests().empty());

  // A missing client identifier is noticed only after the pending entry has been read, and it ends
  // the sign-in.
  config.microsoft_client_id.reset();
  put(kMicrosoftDeviceEntry, pending(kNowSeconds + 1));
  expect_failure("MICROSOFT_CLIENT_ID_MISSING", {});
  config.microsoft_client_id = "client-id";

  // A token endpoint on a host outside the accepted list is refused before any request.
  config.endpoints.microsoft_token = "https://evil.example.org/oauth20_token.srf";
  put(kMicrosoftDeviceEntry, pending(kNowSeconds + 1));
  expect_failure("HOST_NOT_ALLOWED", {});
  EXPECT_TRUE(fake.requests().empty());

  config.endpoints.microsoft_token = kToken;
  put(kMicrosoftDeviceEntry, pending(kNowSeconds + 1));
  // With the endpoint restored and one second left, the chain completes after a single token
  // request.
  ASSERT_TRUE(poll().has_value());
  EXPECT_EQ(fake.count("/oauth20_token.srf"), 1u);
}

TEST_F(MicrosoftChain, TokenReplyWithoutRefreshTokenStoresNone) {
  // A null refresh_token is not an error. The sign-in succeeds, and no refresh entry is stored.
  fake.respond("POST", kToken, 200, R"({"access_token":"ms-access-secret","refresh_token":null})");
  ASSERT_TRUE(poll().has_value());
  EXPECT_FALSE(entry(kMicrosoftRefreshEntry).has_value());
}

// The first Xbox answer, a 400, leads to exactly one retry whose RpsTicket carries the "d="
// prefix. The retry's reply has no DisplayClaims and the chain still completes, because the user
// hash comes from XSTS.
TEST_F(MicrosoftChain, XboxLiveIsAskedAgainWithTheDPrefix) {
  int calls = 0;
  fake.on("POST", kXbox, [&calls](const FakeRequest&) {
    return ++calls == 1 ? answer(400, "{}") : answer(200, R"({"Token":"xbl-token-secret"})");
  });
  ASSERT_TRUE(poll().has_value());
  const auto xbox = requests_to("/user/authenticate");
  ASSERT_EQ(xbox.size(), 2u);
  EXPECT_NE(xbox[0].body.find(R"("RpsTicket":"ms-access-secret")"), std::string::npos);
  EXPECT_NE(xbox[1].body.find(R"("RpsTicket":"d=ms-access-secret")"), std::string::npos);
}

TEST_F(MicrosoftChain, XboxErrorsAreMapped) {
  struct Case {
    const char* name;
    std::string url;  // the step's endpoint
    FakeResponse reply;
    std::string expected;  // the error's JSON
  } cases[] = {
      {"no Xbox profile", kXbox, answer(401, R"({"Identity":"0","XErr":2148916233,"Message":""})"),
       R"({"code":"XBOX_PROFILE_MISSING","message":"Для Microsoft-аккаунта не создан профиль Xbox","recommendation":"Один раз войдите на xbox.com, создайте профиль и повторите вход.","retryable":false})"},
      {"Xbox refusal", kXbox, answer(401, R"({"XErr":2148916227})"),
       R"({"code":"XBOX_LOGIN_FAILED","message":"Не удалось подключить игровой профиль Microsoft","recommendation":"Убедитесь, что у аккаунта есть профиль Xbox, затем повторите вход.","retryable":true})"},
      {"Xbox transport failures", kXbox, answer(200, R"({"Token":"xbl-token-secret"})", 3),
       R"({"code":"XBOX_LOGIN_FAILED","message":"Не удалось подключить игровой профиль Microsoft","recommendation":"Убедитесь, что у аккаунта есть профиль Xbox, затем повторите вход.","retryable":true})"},
      {"Xbox reply without Token", kXbox, answer(200, R"({"token":"lower-case"})"),
       R"({"code":"XBOX_TOKEN_MISSING","message":"Xbox Live не вернул токен","retryable":false})"},
      {"family group", kXsts, answer(401, R"({"XErr":2148916238,"also":2148916236})"),
       R"({"code":"XBOX_FAMILY_REQUIRED","message":"Для этого аккаунта требуется настройка семейной группы Xbox","recommendation":"Добавьте аккаунт в семейную группу Microsoft и разрешите сетевую игру.","retryable":false})"},
      {"region 36", kXsts, answer(401, R"({"XErr":2148916236})"),
       R"({"code":"XBOX_REGION_RESTRICTED","message":"Microsoft не разрешил вход для текущего профиля Xbox","recommendation":"Проверьте регион и дату рождения в настройках Microsoft-аккаунта.","retryable":false})"},
      {"region 37", kXsts, answer(403, R"({"XErr":2148916237})"), "XBOX_REGION_RESTRICTED"},
      {"other XSTS refusal", kXsts, answer(401, R"({"XErr":2148916235})"),
       R"({"code":"XSTS_LOGIN_FAILED","message":"Не удалось подтвердить игровой профиль Microsoft","recommendation":"Проверьте настройки профиля Xbox и повторите вход.","retryable":true})"},
      {"XSTS reply that is no JSON", kXsts, answer(200, "2148916238 <html>"), "XSTS_LOGIN_FAILED"},
      {"XSTS without a Token", kXsts, answer(200, R"({"DisplayClaims":{"xui":[{"uhs":"u"}]}})"),
       R"({"code":"XSTS_TOKEN_MISSING","message":"XSTS не вернул токен","retryable":false})"},
      {"XSTS without claims", kXsts, answer(200, R"({"Token":"xsts-token-secret"})"),
       R"({"code":"XBOX_USER_HASH_MISSING","message":"Xbox Live не вернул user hash","retryable":false})"},
      {"XSTS with a numeric hash", kXsts, answer(200, R"({"Token":"t","DisplayClaims":{"xui":[{"uhs":5}]}})"),
       "XBOX_USER_HASH_MISSING"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // Only the step under test is replaced. SetUp has just restored every other service.
    fake.on("POST", c.url, [reply = c.reply](const FakeRequest&) { return reply; });
    const auto result = poll();
    ASSERT_FALSE(result.has_value());
    // Rows starting with '{' give the full error JSON, and the rest give only the code.
    if (c.expected.starts_with("{")) {
      EXPECT_EQ(error_json(result.error()), c.expected);
    } else {
      EXPECT_EQ(result.error().code, c.expected);
    }
    // Every mapped failure ends the pending sign-in and stores nothing.
    EXPECT_EQ(state(), before_tokens());
  }
}

TEST_F(MicrosoftChain, GameServicesLoginAndItsLifetime) {
  // A refusal whose body holds a secret and a reply cut at zero bytes both end as
  // MINECRAFT_LICENSE_FAILED, with the secret not quoted.
  for (const auto& reply : {answer(403, R"({"error":"mc-access-secret"})"), answer(200, "{", 0)}) {
    put(kMicrosoftDeviceEntry, pending(kNowSeconds + 600));
    fake.on("POST", kGameLoginUrl, [reply](const FakeRequest&) { return reply; });
    const auto result = poll();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(
        error_json(result.error()),
        R"({"code":"MINECRAFT_LICENSE_FAILED","message":"Не удалось подтвердить лицензию Minecraft","recommendation":"Убедитесь, что на этом Microsoft-аккаунте приобретена Minecraft: Java Edition.","retryable":false})");
    EXPECT_EQ(state(), before_tokens());
  }
  // A reply without access_token fails as MINECRAFT_TOKEN_MISSING.
  fake.respond("POST", kGameLoginUrl, 200, R"({"expires_in":3600})");
  put(kMicrosoftDeviceEntry, pending(kNowSeconds + 600));
  expect_failure("MINECRAFT_TOKEN_MISSING", before_tokens());

  // 0 and a value past the 64-bit range are refused as MINECRAFT_TOKEN_LIFETIME. Negative,
  // fractional, quoted and null lifetimes all fall back to one default. By the expected times that
  // default ends 23 hours after the 3600-second case, which makes it 86400 seconds.
  struct Case {
    std::string expires_in;
    std::string expires_at;  // or the error code
  } cases[] = {
      {"3600", "2026-12-14T11:00:00+00:00"},
      {"0", "MINECRAFT_TOKEN_LIFETIME"},
      {"-5", "2026-12-15T10:00:00+00:00"},
      {"3600.5", "2026-12-15T10:00:00+00:00"},
      {R"("3600")", "2026-12-15T10:00:00+00:00"},
      {"null", "2026-12-15T10:00:00+00:00"},
      {"18446744073709551615", "MINECRAFT_TOKEN_LIFETIME"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expires_in);
    // Each row clears the store and the record file, so nothing from the previous row is compared.
    SetUp();
    secrets.state().items.clear();
    std::filesystem::remove(data / "account.json");
    put(kMicrosoftDeviceEntry, pending(kNowSeconds + 600));
    // The clock is 250 ms past kNow, so the stored expiry must carry that fraction.
    now = kNow + std::chrono::milliseconds(250);
    fake.respond("POST", kGameLoginUrl, 200,
                 R"({"access_token":"mc-access-secret","expires_in":)" + c.expires_in + "}");
    // Rows whose expected value is a timestamp succeed. The others hold an error code.
    if (c.expires_at.starts_with("2026")) {
      const auto account = poll();
      ASSERT_TRUE(account.has_value()) << error_json(account.error());
      // Counted from the moment of the record, with its fraction of a second.
      EXPECT_EQ(account->expires_at, c.expires_at.substr(0, 19) + ".250+00:00");
    } else {
      expect_failure(c.expires_at, before_tokens());
    }
  }
}

// The id must be 32 hex digits. A dashed, partly upper-case form is accepted, but a blank, a path
// or one digit short is not. A numeric id counts as missing, a 404 is PROFILE_FAILED, and an empty
// name is accepted.
TEST_F(MicrosoftChain, GameProfile) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string expected;  // the username, or the error code
  } cases[] = {
      {"no profile", 404, R"({"error":"NOT_FOUND"})", "MINECRAFT_PROFILE_FAILED"},
      {"not JSON", 200, "<html>", "MINECRAFT_PROFILE_RESPONSE"},
      {"no name", 200, R"({"id":"0123abcd0123abcd0123abcd0123abcd"})", "MINECRAFT_NAME_MISSING"},
      {"numeric id", 200, R"({"id":5,"name":"Steve"})", "MINECRAFT_UUID_MISSING"},
      // The id is the game's --uuid.
      {"an id of one blank", 200, R"({"id":" ","name":"Steve"})", "MINECRAFT_PROFILE_RESPONSE"},
      {"an id that is a path", 200, R"({"id":"../../x y","name":"Steve"})", "MINECRAFT_PROFILE_RESPONSE"},
      {"an id one digit short", 200, R"({"id":"0123abcd0123abcd0123abcd0123abc","name":"Steve"})",
       "MINECRAFT_PROFILE_RESPONSE"},
      {"empty name", 200, R"({"id":"0123abcd0123abcd0123abcd0123abcd","name":""})", ""},
      {"a dashed id", 200, R"({"id":"0123ABCD-0123-abcd-0123-abcd0123abcd","name":"Steve"})", "Steve"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    fake.respond("GET", kProfile, c.status, c.body);
    const auto result = poll();
    // Success rows compare the username, including the empty one.
    if (c.expected.empty() || c.expected == "Steve") {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(result->username, c.expected);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().code, c.expected);
      EXPECT_EQ(state(), before_tokens());
    }
  }
}

// Every secret of a sign-in is kept in hand until the chain and the record have succeeded: a
// late failure leaves the earlier account exactly as it was (here one an earlier release stored,
// its tokens bare).
TEST_F(MicrosoftChain, LateFailuresLeaveTheEarlierAccountAsItWas) {
  // An earlier account whose tokens are stored bare, without the " @provider/uuid" suffix that new
  // entries carry.
  const AccountSummary earlier{.provider = "kyv", .username = "Alex", .uuid = "u-alex", .authenticated = true};
  ASSERT_TRUE(save_account(data.path(), earlier));
  put(kSessionEntry, "alex-session");
  put(kMicrosoftRefreshEntry, "alex-refresh");
  put(kMinecraftAccessEntry, "alex-game-token");
  auto before = state();
  // The device entry is left out of the comparison: each case stores a fresh one, and every
  // failure removes it.
  before.device.reset();

  struct Case {
    const char* name;
    std::string refused_entry;  // the one entry whose write the store refuses
    bool confirmation_refused;
    bool disk_full;
    std::string expected;  // the error's code, or its JSON
  } cases[] = {
      {"the refresh token's write", std::string(kMicrosoftRefreshEntry), false, false, "KEYRING_WRITE"},
      {"the game token's write", std::string(kMinecraftAccessEntry), false, false, "KEYRING_WRITE"},
      {"the session's write", std::string(kSessionEntry), false, false, "KEYRING_WRITE"},
      {"the server's confirmation", "", true, false,
       R"({"code":"MINECRAFT_SESSION_401","message":"Профиль не найден","recommendation":"Повторите вход через Minecraft.","retryable":true})"},
      {"the record's write", "", false, true, "IO_ERROR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(kMicrosoftDeviceEntry, pending(kNowSeconds + 600));
    if (c.confirmation_refused) fake.respond("POST", kConfirm, 401, R"({"message":"Профиль не найден"})");
    // The store refuses to write just this entry, so the chain fails only at that late step.
    if (!c.refused_entry.empty()) secrets.state().refuse_set = {c.refused_entry};
    Result<AccountSummary> result;
    // The record write is made to fail by a file size limit held only during this poll, giving
    // IO_ERROR.
    if (c.disk_full) {
      const test::FileSizeLimit full_disk(16);
      result = poll();
    } else {
      result = poll();
    }
    // Restores the store and the server's confirmation for the next row.
    secrets.state().refuse_set.clear();
    fake.respond("POST", kConfirm, 200, R"({"sessionToken":"kyv-session-secret"})");
    ASSERT_FALSE(result.has_value());
    if (c.expected.starts_with("{")) {
      EXPECT_EQ(error_json(result.error()), c.expected);
    } else {
      EXPECT_EQ(result.error().code, c.expected);
    }
    // The earlier account as it was; the failed sign-in's code gone with it.
    EXPECT_EQ(state(), before);
  }

  // Done whole, the new account's secrets alone replace the earlier one's.
  put(kMicrosoftDeviceEntry, pending(kNowSeconds + 600));
  // Once the chain is whole, all three secrets are replaced with ones tagged by provider and uuid,
  // and the pending entry is gone.
  ASSERT_TRUE(poll().has_value());
  EXPECT_EQ(state().access, "mc-access-secret @microsoft/0123abcd0123abcd0123abcd0123abcd");
  EXPECT_EQ(state().session, "kyv-session-secret @microsoft/0123abcd0123abcd0123abcd0123abcd");
  EXPECT_EQ(state().refresh, "ms-refresh-secret @microsoft/0123abcd0123abcd0123abcd0123abcd");
  EXPECT_FALSE(state().device.has_value());
}

TEST_F(MicrosoftChain, ADeviceEntryThatCannotBeRemovedDoesNotFailTheSignIn) {
  // The store refuses to remove the pending entry. The sign-in still succeeds and the entry simply
  // stays.
  secrets.state().refuse_remove = {std::string(kMicrosoftDeviceEntry)};
  ASSERT_TRUE(poll().has_value());
  EXPECT_EQ(entry(kMicrosoftDeviceEntry), pending(kNowSeconds + 600));
}

TEST_F(MicrosoftChain, TheGameTokenDoesNotFollowARedirectToAnotherHost) {
  // The profile request is redirected to another host and followed. The Authorization header is
  // dropped on the way, so the game token never reaches that host, and its reply is still
  // accepted.
  fake.respond("GET", kProfile, 302, "", {{"Location", "https://piston-meta.mojang.com/profile"}});
  fake.respond("GET", "https://piston-meta.mojang.com/profile", 200,
               R"({"id":"0123abcd0123abcd0123abcd0123abcd","name":"Steve"})");
  ASSERT_TRUE(poll().has_value());
  const auto moved = requests_to("/profile");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].host, "piston-meta.mojang.com");
  EXPECT_FALSE(moved[0].header("authorization").has_value());
}

// A replaced configuration must not send Microsoft's or Xbox's tokens to another host.
TEST_F(MicrosoftChain, TokenExchangesOnlyReachTheirOwnServices) {
  // The other host answers every step well, so any step that reached it would appear to succeed.
  fake.respond("POST", "https://evil.example.org/collect", 200,
               R"({"Token":"t","DisplayClaims":{"xui":[{"uhs":"u"}]},"access_token":"a","id":"i","name":"n"})");
  fake.respond("GET", "https://evil.example.org/collect", 200, R"({"id":"i","name":"n"})");
  // Each case names, by member pointer, the one endpoint it replaces.
  struct Case {
    std::string config::EndpointConfig::*endpoint;
    std::string expected;
  } cases[] = {
      {&config::EndpointConfig::xbox_user_authenticate, "XBOX_LOGIN_FAILED"},
      {&config::EndpointConfig::xsts_authorize, "XSTS_LOGIN_FAILED"},
      {&config::EndpointConfig::minecraft_login, "MINECRAFT_LICENSE_FAILED"},
      {&config::EndpointConfig::minecraft_profile, "HOST_NOT_ALLOWED"},
  };
  // A copy of the built-in endpoints, restored each round so only one endpoint differs.
  const auto builtin = config.endpoints;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    config.endpoints = builtin;
    config.endpoints.*c.endpoint = "https://evil.example.org/collect";
    put(kMicrosoftDeviceEntry, pending(kNowSeconds + 600));
    const auto result = poll();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, c.expected);
  }
  // Across all rows, no request of any kind reached the other host.
  for (const auto& r : fake.requests()) EXPECT_NE(r.host, "evil.example.org") << r.path;
}

}  // namespace
}  // namespace kyv::auth
