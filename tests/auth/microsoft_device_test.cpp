// The start of a Microsoft sign-in by device code, against a fake of Microsoft's sign-in host.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "auth/microsoft_device.hpp"
#include "auth_fixture.hpp"

namespace kyv::auth {
namespace {

// The fake answers the device-code request at this address. The test that points
// config.endpoints.microsoft_device_code elsewhere sets it back to this value before its last
// step.
const std::string kDeviceCodeUrl = "https://login.live.com/oauth20_connect.srf";
// A pending sign-in from an earlier start, stored before every test. A failed start must leave
// this exact text behind, and a successful one must overwrite it.
constexpr std::string_view kEarlier = R"({"device_code":"earlier","interval":5,"expires_at":1})";

// Builds the service's reply around a fixed device code and user code. `extra` goes in after the
// ignored "message" field, so a case can add, drop or garble expires_in and interval. `page`
// becomes verification_uri. With the defaults, reply() carries expires_in 900 and interval 7.
std::string reply(std::string_view extra = R"(,"expires_in":900,"interval":7)",
                  std::string_view page = "https://www.microsoft.com/link") {
  // Doubled braces are fmt escapes for the braces of the JSON object itself.
  return fmt::format(R"({{"device_code":"device-code-secret","user_code":"ABCD-1234","verification_uri":"{}",)"
                     R"("message":"ignored"{}}})",
                     page, extra);
}

class MicrosoftDevice : public AuthFixture {
 protected:
  // Each test starts with a client identifier configured and kEarlier in the store, so both
  // outcomes show in that one entry.
  void SetUp() override {
    config.microsoft_client_id = "client-id";
    put(kMicrosoftDeviceEntry, kEarlier);
  }
  Result<MicrosoftLoginStart> begin() { return begin_microsoft_login(context()); }
  // Checks a start that must fail: its code, that the error's JSON never quotes the device code,
  // and that kEarlier is still stored.
  void expect_failure(std::string_view code) {
    const auto result = begin();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, code) << error_json(result.error());
    expect_no_secret(error_json(result.error()), {"device-code-secret"});
    // The pending sign-in of an earlier start is untouched.
    EXPECT_EQ(entry(kMicrosoftDeviceEntry), kEarlier);
  }
};

TEST_F(MicrosoftDevice, StartsWithTheFormAndStoresThePendingSignIn) {
  fake.respond("POST", kDeviceCodeUrl, 200, reply());
  const auto start = begin();
  ASSERT_TRUE(start.has_value()) << error_json(start.error());
  // The returned address gains the user code as an otc parameter. The interval is the reply's 7,
  // not the default.
  EXPECT_EQ(json::write_compact(*start).value(),
            R"({"userCode":"ABCD-1234","verificationUri":"https://www.microsoft.com/link?otc=ABCD-1234",)"
            R"("expiresIn":900,"interval":7})");
  // Only the device code, the interval and an absolute expiry are stored. The expiry is now plus
  // expires_in, here kNowSeconds + 900. Neither the user code nor the page is kept.
  EXPECT_EQ(entry(kMicrosoftDeviceEntry),
            fmt::format(R"({{"device_code":"device-code-secret","interval":7,"expires_at":{}}})", kNowSeconds + 900));

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].host, "login.live.com");
  EXPECT_EQ(requests[0].path, "/oauth20_connect.srf");
  // The scope is form-encoded, so each ':' is sent as %3A.
  EXPECT_EQ(requests[0].body,
            "client_id=client-id&scope=service%3A%3Auser.auth.xboxlive.com%3A%3AMBI_SSL&response_type=device_code");
  EXPECT_EQ(requests[0].header("content-type"), "application/x-www-form-urlencoded");
  // This request carries no Authorization header.
  EXPECT_FALSE(requests[0].header("authorization").has_value());
}

TEST_F(MicrosoftDevice, ClientIdentifier) {
  // An absent identifier, an empty one, and ones made only of whitespace all count as missing. The
  // whitespace cases cover ASCII blanks, the ideographic and no-break spaces, vertical tab, NEL
  // and the line separator.
  for (std::optional<std::string> id :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>(" \t"),
        std::optional<std::string>("\u3000\u00a0"), std::optional<std::string>("\v"),
        std::optional<std::string>("\u0085 \u2028")}) {
    config.microsoft_client_id = id;
    const auto result = begin();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(error_json(result.error()),
              R"({"code":"MICROSOFT_CLIENT_ID_MISSING","message":"Лицензионный вход временно недоступен.",)"
              R"("recommendation":"Обновите лаунчер или обратитесь к администратору.","retryable":false})");
  }
  // Every refusal above happens before any request is sent.
  EXPECT_TRUE(fake.requests().empty());

  // Sent as configured, blanks included.
  config.microsoft_client_id = " client id ";
  fake.respond("POST", kDeviceCodeUrl, 200, reply());
  ASSERT_TRUE(begin().has_value());
  // An identifier with real text is not trimmed. Its blanks reach the body form-encoded as '+'.
  EXPECT_TRUE(fake.requests().at(0).body.starts_with("client_id=+client+id+&"));
}

// An absent or null interval falls back to 5. An explicit 0 is kept as 0, not replaced by the
// default. The returned value and the stored value always agree.
TEST_F(MicrosoftDevice, PollingInterval) {
  struct Case {
    std::string extra;
    std::uint64_t interval;
  } cases[] = {
      {R"(,"expires_in":900)", 5},
      {R"(,"expires_in":900,"interval":null)", 5},
      {R"(,"expires_in":900,"interval":0)", 0},
      {R"(,"expires_in":900,"interval":30)", 30},
  };
  // The fake's answer is replaced each round, and each successful start overwrites the previous
  // round's entry.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    fake.respond("POST", kDeviceCodeUrl, 200, reply(c.extra));
    const auto start = begin();
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(start->interval, c.interval);
    EXPECT_EQ(entry(kMicrosoftDeviceEntry),
              fmt::format(R"({{"device_code":"device-code-secret","interval":{},"expires_at":{}}})", c.interval,
                          kNowSeconds + 900));
  }
}

TEST_F(MicrosoftDevice, UnusableRepliesStoreNothing) {
  // Refused cases: a string interval; a negative, fractional or quoted lifetime; a missing
  // user_code; text that is not JSON; an empty body. The last two lifetimes are refused because
  // adding them to the current seconds would overflow.
  const std::string cases[] = {
      reply(R"(,"expires_in":900,"interval":"5")"),
      reply(R"(,"expires_in":-1)"),
      reply(R"(,"expires_in":1.5)"),
      reply(R"(,"expires_in":"900")"),
      R"({"device_code":"device-code-secret","verification_uri":"https://www.microsoft.com/link","expires_in":900})",
      // The reader's complaint must not quote the device code.
      R"({"device_code":"device-code-secret","user_code":"device-code-secret","verification_uri":"x","expires_in":"device-code-secret"})",
      "not json",
      "",
      // A lifetime no clock can add.
      reply(R"(,"expires_in":18446744073709551615)"),
      reply(R"(,"expires_in":9223372036854775807)"),
  };
  for (const auto& body : cases) {
    SCOPED_TRACE(body);
    fake.respond("POST", kDeviceCodeUrl, 200, body);
    expect_failure("MICROSOFT_DEVICE_RESPONSE");
  }
}

// Only https on an accepted host passes. An existing query and fragment are kept, with otc placed
// before the '#'. A host that merely ends like an accepted one is refused, and so is a different
// sign-in host. An address with user info before the host, set off by '@' or a backslash, is
// invalid.
TEST_F(MicrosoftDevice, VerificationPageMustBeMicrosofts) {
  struct Case {
    std::string page;
    std::string expected;  // the answer's address, or the error code
  } cases[] = {
      {"https://microsoft.com/devicelogin", "https://microsoft.com/devicelogin?otc=ABCD-1234"},
      {"https://www.microsoft.com/link?lang=ru#top", "https://www.microsoft.com/link?lang=ru&otc=ABCD-1234#top"},
      {"http://www.microsoft.com/link", "INSECURE_URL"},
      {"https://evil.example.org/link", "HOST_NOT_ALLOWED"},
      {"https://microsoft.com.evil.example.org/link", "HOST_NOT_ALLOWED"},
      {"https://login.live.com/oauth20_remoteconnect.srf", "HOST_NOT_ALLOWED"},
      {"https://evil.example.org@www.microsoft.com/link", "INVALID_URL"},
      // One backslash once the JSON text is read.
      {"https://evil.example.org\\\\@www.microsoft.com/link", "INVALID_URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    fake.respond("POST", kDeviceCodeUrl, 200, reply(R"(,"expires_in":900)", c.page));
    // Success rows hold the expected address, and failure rows hold an error code.
    if (c.expected.starts_with("https://")) {
      const auto start = begin();
      ASSERT_TRUE(start.has_value()) << error_json(start.error());
      EXPECT_EQ(start->verification_uri, c.expected);
      // Restores kEarlier after a success, so later failing rows can still compare against it.
      put(kMicrosoftDeviceEntry, kEarlier);
    } else {
      expect_failure(c.expected);
    }
  }
}

TEST_F(MicrosoftDevice, UserCodeIsFormEncodedIntoTheAddress) {
  fake.respond(
      "POST", kDeviceCodeUrl, 200,
      R"({"device_code":"d","user_code":"AB CD&x=1","verification_uri":"https://www.microsoft.com/link?a=b","expires_in":0})");
  const auto start = begin();
  ASSERT_TRUE(start.has_value());
  // The user code is form-encoded before it is appended: space becomes '+', '&' becomes %26 and
  // '=' becomes %3d. Its "&x=1" therefore cannot add a parameter of its own.
  EXPECT_EQ(start->verification_uri, "https://www.microsoft.com/link?a=b&otc=AB+CD%26x%3d1");
  // A lifetime of 0 expires at this very second.
  EXPECT_EQ(entry(kMicrosoftDeviceEntry),
            fmt::format(R"({{"device_code":"d","interval":5,"expires_at":{}}})", kNowSeconds));
}

TEST_F(MicrosoftDevice, RefusalsAndUnreachableService) {
  // The HTML body holds the secret. The error's detail carries only the status line, never the
  // body.
  fake.respond("POST", kDeviceCodeUrl, 400, "<html><body>device-code-secret</body></html>");
  auto result = begin();
  ASSERT_FALSE(result.has_value());
  // The reply's body is not passed on; its status is.
  EXPECT_EQ(error_json(result.error()),
            R"({"code":"MICROSOFT_DEVICE_CODE","message":"Microsoft не разрешил начать вход",)"
            R"("detail":"HTTP 400 Bad Request","retryable":true})");

  // For a JSON OAuth error, error_description is appended to the status in detail. The earlier
  // pending entry stays.
  fake.respond("POST", kDeviceCodeUrl, 400,
               R"({"error":"invalid_client","error_description":"The client does not exist."})");
  result = begin();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().detail, "HTTP 400 Bad Request: The client does not exist.");
  EXPECT_EQ(entry(kMicrosoftDeviceEntry), kEarlier);

  // An endpoint configured on a host outside the accepted list is refused before any request goes
  // out.
  config.endpoints.microsoft_device_code = "https://evil.example.org/oauth20_connect.srf";
  fake.clear_requests();
  expect_failure("HOST_NOT_ALLOWED");
  EXPECT_TRUE(fake.requests().empty());

  // The fake server is destroyed when this block ends, so the client is left with nothing to
  // reach. The start then fails as a retryable NETWORK_ERROR.
  std::unique_ptr<downloads::TestClient> offline;
  {
    test::HttpsFake gone;
    offline = std::make_unique<downloads::TestClient>(gone);
  }
  config.endpoints.microsoft_device_code = kDeviceCodeUrl;
  // The context is built by hand so the start uses the offline downloader, together with the
  // fixture's store, config and clock.
  const AuthContext ctx{data.path(), config, *offline->downloader, secrets, [this] { return now; }};
  result = begin_microsoft_login(ctx);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "NETWORK_ERROR");
  EXPECT_EQ(result.error().message, "Не удалось начать Microsoft-вход");
  EXPECT_TRUE(result.error().retryable);
}

TEST_F(MicrosoftDevice, StoreUnavailable) {
  fake.respond("POST", kDeviceCodeUrl, 200, reply());
  // The store refuses to write the pending entry. The start fails with KEYRING_WRITE, and kEarlier
  // stays in place.
  secrets.state().refuse_set.insert(std::string(kMicrosoftDeviceEntry));
  expect_failure("KEYRING_WRITE");
}

}  // namespace
}  // namespace kyv::auth
