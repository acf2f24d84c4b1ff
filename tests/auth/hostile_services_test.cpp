// Every sign-in request against services that answer in hostile ways, under their real host
// names: redirects that would carry a secret elsewhere, replies too long to hold, and tokens,
// codes and identifiers that hold control characters.
#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "auth/microsoft_device.hpp"
#include "auth/microsoft_login.hpp"
#include "auth/minecraft_session.hpp"
#include "auth/server_account.hpp"
#include "auth_fixture.hpp"

namespace kyv::auth {
namespace {

using test::FakeResponse;

const std::string kLoginUrl = server_url("/api/v1/auth/login");
const std::string kRegisterUrl = server_url("/api/v1/auth/register");
const std::string kConfirmUrl = server_url("/api/v1/auth/minecraft-session");
const std::string kDeviceUrl = "https://login.live.com/oauth20_connect.srf";
const std::string kTokenUrl = "https://login.live.com/oauth20_token.srf";
const std::string kXboxUrl = "https://user.auth.xboxlive.com/user/authenticate";
const std::string kXstsUrl = "https://xsts.auth.xboxlive.com/xsts/authorize";
const std::string kProfileUrl = "https://api.minecraftservices.com/minecraft/profile";
// A host of the client's redirect list that is none of the sign-in services.
const std::string kElsewhere = "https://piston-meta.mojang.com/collect";

const std::string kKyvReply =
    R"({"sessionToken":"kyv-session","account":{"username":"Steve_1","uuid":"0f1e2d3c4b5a69788796a5b4c3d2e1f0"}})";
const std::string kDeviceReply =
    R"({"device_code":"device-code","user_code":"ABCD-1234","verification_uri":"https://www.microsoft.com/link",)"
    R"("expires_in":900})";
const std::string kTokenReply = R"({"access_token":"ms-access","refresh_token":"ms-refresh"})";
const std::string kXboxReply = R"({"Token":"xbl-token","DisplayClaims":{"xui":[{"uhs":"uhs-1"}]}})";
const std::string kGameLoginReply = R"({"access_token":"mc-access","expires_in":3600})";
const std::string kProfileReply = R"({"id":"0123abcd0123abcd0123abcd0123abcd","name":"Steve"})";
const std::string kConfirmReply = R"({"sessionToken":"kyv-session"})";

class HostileServices : public AuthFixture {
 protected:
  // Every service answers well until a test changes one.
  void SetUp() override {
    config.microsoft_client_id = "client-id";
    fake.respond("POST", kLoginUrl, 200, kKyvReply);
    fake.respond("POST", kRegisterUrl, 200, kKyvReply);
    fake.respond("POST", kDeviceUrl, 200, kDeviceReply);
    fake.respond("POST", kTokenUrl, 200, kTokenReply);
    fake.respond("POST", kXboxUrl, 200, kXboxReply);
    fake.respond("POST", kXstsUrl, 200, kXboxReply);
    fake.respond("POST", kGameLoginUrl, 200, kGameLoginReply);
    fake.respond("GET", kProfileUrl, 200, kProfileReply);
    fake.respond("POST", kConfirmUrl, 200, kConfirmReply);
  }

  // The sign-in operation that sends the request to `url`, answered with its error code or "ok".
  std::string run(const std::string& url) {
    std::optional<LauncherError> error;
    if (url == kLoginUrl) {
      auto r = login_kyv(context(), {"Steve_1", std::string(kPassword), std::nullopt});
      if (!r) error = r.error();
    } else if (url == kRegisterUrl) {
      auto r = register_kyv(context(), {"Steve_1", std::string(kPassword), std::string(kPassword), std::nullopt});
      if (!r) error = r.error();
    } else if (url == kDeviceUrl) {
      auto r = begin_microsoft_login(context());
      if (!r) error = r.error();
    } else if (url == kConfirmUrl) {
      auto r = confirm_minecraft_session(*client.downloader, config, "mc-access");
      if (!r) error = r.error();
    } else {
      put(kMicrosoftDeviceEntry,
          fmt::format(R"({{"device_code":"device-code","interval":5,"expires_at":{}}})", kNowSeconds + 600));
      auto r = complete_microsoft_login(context());
      if (!r) error = r.error();
    }
    if (!error) return "ok";
    expect_no_secret(error_json(*error),
                     {kPassword, "device-code", "ms-access", "ms-refresh", "xbl-token", "mc-access", "kyv-session"});
    return error->code;
  }
};

struct SignInRequest {
  std::string method;
  std::string url;
  std::string reply;     // its good answer
  std::string refusal;   // what a redirect that is not followed gives, "{}" for its status
  std::string too_long;  // what a reply past the cap gives
};

const SignInRequest kRequests[] = {
    {"POST", kLoginUrl, kKyvReply, "KYV_AUTH_{}", "KYV_AUTH_RESPONSE"},
    {"POST", kRegisterUrl, kKyvReply, "KYV_AUTH_{}", "KYV_AUTH_RESPONSE"},
    {"POST", kDeviceUrl, kDeviceReply, "MICROSOFT_DEVICE_CODE", "MICROSOFT_DEVICE_RESPONSE"},
    {"POST", kTokenUrl, kTokenReply, "MICROSOFT_TOKEN_RESPONSE", "MICROSOFT_TOKEN_RESPONSE"},
    {"POST", kXboxUrl, kXboxReply, "XBOX_LOGIN_FAILED", "XBOX_LOGIN_FAILED"},
    {"POST", kXstsUrl, kXboxReply, "XSTS_LOGIN_FAILED", "XSTS_LOGIN_FAILED"},
    {"POST", kGameLoginUrl, kGameLoginReply, "MINECRAFT_LICENSE_FAILED", "MINECRAFT_LICENSE_FAILED"},
    {"POST", kConfirmUrl, kConfirmReply, "MINECRAFT_SESSION_{}", "MINECRAFT_SESSION_RESPONSE"},
    {"GET", kProfileUrl, kProfileReply, "", "MINECRAFT_PROFILE_RESPONSE"},
};

// A request with a body (password, device code, tokens) is never sent on, or turned into a GET,
// to another origin, whatever the redirect's status: the redirect is the service's refusal. The
// same redirect within the service's own origin is followed.
TEST_F(HostileServices, BodiesFollowRedirectsOnlyWithinTheirOrigin) {
  for (const auto& request : kRequests) {
    if (request.method != "POST") continue;
    for (const int status : {301, 302, 303, 307, 308}) {
      SCOPED_TRACE(fmt::format("{} {}", status, request.url));
      SetUp();
      fake.clear_requests();
      fake.respond(request.method, request.url, status, "", {{"Location", kElsewhere}});
      // Were the redirect followed, the sign-in would go on as if nothing happened.
      fake.respond("POST", kElsewhere, 200, request.reply);
      fake.respond("GET", kElsewhere, 200, request.reply);
      const std::string code = fmt::format(fmt::runtime(request.refusal), status);
      EXPECT_EQ(run(request.url), code);
      for (const auto& r : fake.requests()) EXPECT_NE(r.host, "piston-meta.mojang.com") << r.method << " " << r.path;

      // The same service moved within its own host: followed, and the chain completes.
      SetUp();
      const std::string moved = request.url + "-moved";
      fake.respond(request.method, request.url, status, "", {{"Location", moved}});
      fake.respond(request.method, moved, 200, request.reply);
      fake.respond("GET", moved, 200, request.reply);
      const std::string followed = run(request.url);
      // 301, 302 and 303 turn a POST into a GET without its body, which no service accepts.
      if (status == 307 || status == 308) {
        EXPECT_EQ(followed, "ok");
      }
    }
  }
}

// A reply past 1 MiB is not read on: announced or not, it is the service's unreadable reply, and
// nothing it holds is stored.
TEST_F(HostileServices, RepliesAreCappedAtOneMebibyte) {
  for (const auto& request : kRequests) {
    for (const bool chunked : {false, true}) {
      SCOPED_TRACE(fmt::format("{} chunked {}", request.url, chunked));
      SetUp();
      secrets.state().items.clear();
      // A well-formed reply padded past the cap: read whole, it would be accepted.
      std::string big = request.reply;
      big.insert(big.size() - 1, R"(,"padding":")" + std::string((1 << 20) + 1, 'x') + "\"");
      FakeResponse response;
      response.body = std::move(big);
      response.chunked = chunked;
      fake.on(request.method, request.url, [response](const test::FakeRequest&) { return response; });
      EXPECT_EQ(run(request.url), request.too_long);
      EXPECT_FALSE(record().has_value());
      EXPECT_FALSE(entry(kMinecraftAccessEntry).has_value());
    }
  }
}

// A token, code or identifier holding a control character (CR/LF would start a header of its
// own, NUL cuts a text short, U+0085 is a line break to some readers) is refused where it
// arrives, before anything of it is stored.
TEST_F(HostileServices, ControlCharactersInTokensCodesAndIdentifiersAreRefused) {
  struct Case {
    std::string url;
    std::string reply;
    std::string expected;
  } cases[] = {
      {kLoginUrl, R"({"sessionToken":"a\r\nX-Injected: 1","account":{"username":"Steve_1","uuid":"u"}})",
       "KYV_AUTH_RESPONSE"},
      {kLoginUrl, R"({"sessionToken":"a","account":{"username":"Steve_1","uuid":"u\u0000cut"}})", "KYV_AUTH_RESPONSE"},
      {kRegisterUrl, R"({"sessionToken":"a","account":{"username":"Ste\nve","uuid":"u"}})", "KYV_AUTH_RESPONSE"},
      {kDeviceUrl,
       R"({"device_code":"d","user_code":"AB\u0000CD","verification_uri":"https://www.microsoft.com/link","expires_in":9})",
       "MICROSOFT_DEVICE_RESPONSE"},
      {kDeviceUrl,
       R"({"device_code":"d\r\n","user_code":"AB","verification_uri":"https://www.microsoft.com/link","expires_in":9})",
       "MICROSOFT_DEVICE_RESPONSE"},
      {kTokenUrl, R"({"access_token":"a\r\nb"})", "MICROSOFT_TOKEN_RESPONSE"},
      {kTokenUrl, R"({"access_token":"a","refresh_token":"r\u007f"})", "MICROSOFT_TOKEN_RESPONSE"},
      {kXboxUrl, R"({"Token":"x\ny","DisplayClaims":{"xui":[{"uhs":"u"}]}})", "XBOX_TOKEN_MISSING"},
      {kXstsUrl, R"({"Token":"x\u0000","DisplayClaims":{"xui":[{"uhs":"u"}]}})", "XSTS_TOKEN_MISSING"},
      {kXstsUrl, R"({"Token":"x","DisplayClaims":{"xui":[{"uhs":"u;\r\n"}]}})", "XBOX_USER_HASH_MISSING"},
      {kGameLoginUrl, R"({"access_token":"m\r\nc"})", "MINECRAFT_TOKEN_MISSING"},
      {kProfileUrl, R"({"id":"0123\u0085","name":"Steve"})", "MINECRAFT_PROFILE_RESPONSE"},
      {kProfileUrl, R"({"id":"0123","name":"Ste\tve"})", "MINECRAFT_PROFILE_RESPONSE"},
      {kConfirmUrl, R"({"sessionToken":"s\r\nX: y"})", "MINECRAFT_SESSION_RESPONSE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    SetUp();
    secrets.state().items.clear();
    const auto method = c.url == kProfileUrl ? "GET" : "POST";
    fake.respond(method, c.url, 200, c.reply);
    EXPECT_EQ(run(c.url), c.expected);
    EXPECT_FALSE(record().has_value());
    // What earlier steps stored (Microsoft's refresh token) stays; nothing stored holds a control.
    for (const auto& [key, value] : secrets.state().items) {
      EXPECT_FALSE(value.find_first_of(std::string("\r\n\t\x7f\0", 5)) != std::string::npos) << key.second;
      EXPECT_EQ(value.find("\u0085"), std::string::npos) << key.second;
    }
  }
}

}  // namespace
}  // namespace kyv::auth
