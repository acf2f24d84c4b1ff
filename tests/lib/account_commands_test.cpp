// The five account commands through the dispatcher, with the services faked under their real
// host names: answers in their JSON forms, and no secret in an answer or in the launcher log.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <archive.h>
#include <archive_entry.h>
#include <nlohmann/json.hpp>

#include "auth/credentials.hpp"
#include "kyv/deployment.hpp"
#include "lib/account_commands.hpp"
#include "lib/app_state.hpp"
#include "lib/dispatch.hpp"
#include "logging/launcher_log.hpp"
#include "memory_secret_store.hpp"
#include "started_state.hpp"
#include "temp_dir.hpp"
#include "test_client.hpp"

namespace kyv::lib {
namespace {

using models::CommandReply;

// Base of every server API URL the fake is told to answer.
const std::string kApi = "https://" + std::string(deployment::server_web_host) + "/api/v1";
// Sent in requests, so it is in kSecrets and must appear in no reply, log or archive.
constexpr std::string_view kPassword = "password-never-logged";
// Every secret of these tests.
const std::vector<std::string_view> kSecrets = {kPassword,           "kyv-session-secret", "device-code-secret",
                                                "ms-access-secret",  "ms-refresh-secret",  "xbl-token-secret",
                                                "xsts-token-secret", "mc-access-secret",   "kyv-ms-session-secret"};

// Every entry of a ZIP archive, unpacked and joined.
std::string unpacked_archive(const std::string& path) {
  std::string out;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  // 64 KiB is the read block size; an open failure is reported, and the loop below then reads
  // nothing.
  EXPECT_EQ(archive_read_open_filename(a, path.c_str(), 64 * 1024), ARCHIVE_OK) << path;
  archive_entry* entry = nullptr;
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    char buffer[16 * 1024];
    // Data is appended until read returns 0 at the entry's end or a negative error; entries are
    // joined without separators, enough for substring searches.
    for (la_ssize_t n; (n = archive_read_data(a, buffer, sizeof buffer)) > 0;)
      out.append(buffer, static_cast<std::size_t>(n));
  }
  archive_read_free(a);
  return out;
}

class AccountCommands : public ::testing::Test {
 protected:
  // The app runs on the in-memory store, so entry() reads exactly what the commands stored.
  void SetUp() override {
    auto options = test::start_options(tmp.path(), fake);
    options.secrets = secrets;
    auto started = init_app_state(options);
    ASSERT_TRUE(started.has_value()) << started.error().message;
    state = std::move(*started);
  }

  CommandReply call(const std::string& name, const std::string& args = "{}") {
    // get() blocks until the command finishes; every reply is then searched for every secret.
    auto reply = test::start_command(state, name, args).get();
    for (auto secret : kSecrets) EXPECT_EQ(reply.payload.find(secret), std::string::npos) << name << ": " << secret;
    return reply;
  }
  // Neither the launcher log nor a diagnostics archive made now holds any secret of the test.
  void expect_no_secret_in_log_and_diagnostics() {
    const auto log = test::read_file(state->data_dir / "logs" / logging::kLogFileName);
    for (auto secret : kSecrets) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    // The export reply is JSON holding the archive path.
    const auto exported = call("export_diagnostics");
    ASSERT_EQ(exported.kind, CommandReply::Kind::value) << exported.payload;
    const auto archive = unpacked_archive(nlohmann::json::parse(exported.payload).at("path"));
    // The launcher's name must be found, so an empty or unreadable archive cannot pass the secret
    // checks.
    EXPECT_NE(archive.find("KYV TALMA Launcher"), std::string::npos);
    for (auto secret : kSecrets) EXPECT_EQ(archive.find(secret), std::string::npos) << secret;
  }
  [[nodiscard]] std::optional<std::string> entry(std::string_view name) const {
    // nullopt when no entry of that name is stored under the launcher's credential service.
    return secrets->value(auth::credential_service(), name);
  }

  test::TempDir tmp;
  test::HttpsFake fake;
  // Shared with the app through options.secrets, so the test and the app see one store.
  std::shared_ptr<test::MemorySecretStore> secrets = std::make_shared<test::MemorySecretStore>();
  std::shared_ptr<AppState> state;
};

TEST_F(AccountCommands, ServerAccountSignInAndSignOut) {
  const std::string account =
      R"({"sessionToken":"kyv-session-secret","account":{"username":"Steve","uuid":"5a5b5c5d5e5f60616263646566676869"}})";
  fake.respond("POST", kApi + "/auth/register", 200, account);
  fake.respond("POST", kApi + "/auth/login", 200, account);
  // Logout answers 500, yet logout_account below still returns null and clears the local state.
  fake.respond("POST", kApi + "/auth/logout", 500, "");
  const std::string expected =
      R"({"provider":"kyv","username":"Steve","uuid":"5a5b5c5d5e5f60616263646566676869","avatarUrl":null,"expiresAt":null,"authenticated":true})";

  const std::string password(kPassword);
  EXPECT_EQ(call("register_kyv", R"({"username":"Steve","password":")" + password + R"(","passwordConfirmation":")" +
                                     password + R"(","email":null})"),
            CommandReply::value(expected));
  EXPECT_EQ(call("login_kyv", R"({"username":"Steve","password":")" + password + R"(","otp":"123456"})"),
            CommandReply::value(expected));
  // The session is stored as an owned entry tagged with provider and uuid.
  EXPECT_EQ(entry(auth::kSessionEntry),
            auth::owned_entry_text({{"kyv", "5abdbad6cf4021b46639f7b4e2eed7de", "kyv-session-secret"}}));
  const auto mismatch = call("register_kyv", R"({"username":"Steve","password":"a","passwordConfirmation":"b"})");
  EXPECT_EQ(mismatch.kind, CommandReply::Kind::error);
  EXPECT_EQ(nlohmann::json::parse(mismatch.payload).at("code"), "PASSWORD_MISMATCH");

  EXPECT_EQ(call("logout_account"), CommandReply::value("null"));
  EXPECT_FALSE(entry(auth::kSessionEntry).has_value());
  EXPECT_FALSE(std::filesystem::exists(state->data_dir / "account.json"));
  ASSERT_EQ(fake.count("/api/v1/auth/logout"), 1u);
  // Logout sent the stored session token as a bearer header.
  EXPECT_EQ(fake.requests().back().header("authorization"), "Bearer kyv-session-secret");

  expect_no_secret_in_log_and_diagnostics();
}

// A start finds what an earlier run left in the keyring for no signed-in account (here: nobody is
// signed in, a pending Microsoft sign-in and an earlier account's tokens) and removes it while the
// window comes up.
TEST_F(AccountCommands, AStartRemovesTheSecretsOfNoSignedInAccount) {
  const std::string_view names[] = {auth::kSessionEntry, auth::kMinecraftAccessEntry, auth::kMicrosoftRefreshEntry,
                                    auth::kMicrosoftDeviceEntry};
  for (auto name : names) secrets->put(auth::credential_service(), name, "left-by-an-earlier-run");
  // Removal runs in the background; the loop polls up to 3000 times 10 ms, 30 s in all.
  remove_stale_secrets_ahead(state);
  const auto all_gone = [&] { return std::ranges::none_of(names, [&](auto name) { return entry(name).has_value(); }); };
  for (int i = 0; i < 3000 && !all_gone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(all_gone());
}

TEST_F(AccountCommands, MicrosoftSignInFromStartToAccount) {
  fake.respond(
      "POST", "https://login.live.com/oauth20_connect.srf", 200,
      R"({"device_code":"device-code-secret","user_code":"ABCD","verification_uri":"https://www.microsoft.com/link","expires_in":900})");
  // The token endpoint first answers pending, so the first poll must give a retryable
  // AUTH_PENDING.
  fake.respond("POST", "https://login.live.com/oauth20_token.srf", 400, R"({"error":"authorization_pending"})");
  // The user code is appended to the URI as otc; the server sent no interval, so 5 comes from the
  // launcher.
  EXPECT_EQ(call("begin_microsoft_login"),
            CommandReply::value(R"({"userCode":"ABCD","verificationUri":"https://www.microsoft.com/link?otc=ABCD",)"
                                R"("expiresIn":900,"interval":5})"));
  const auto waiting = call("poll_microsoft_login");
  ASSERT_EQ(waiting.kind, CommandReply::Kind::error);
  EXPECT_EQ(waiting.payload, R"({"code":"AUTH_PENDING","message":"Ожидаю подтверждение в браузере","retryable":true})");

  // Registering the token URL again replaces the pending answer, so the next poll runs the whole
  // chain through to the server session.
  fake.respond("POST", "https://login.live.com/oauth20_token.srf", 200,
               R"({"access_token":"ms-access-secret","refresh_token":"ms-refresh-secret"})");
  fake.respond("POST", "https://user.auth.xboxlive.com/user/authenticate", 200, R"({"Token":"xbl-token-secret"})");
  fake.respond("POST", "https://xsts.auth.xboxlive.com/xsts/authorize", 200,
               R"({"Token":"xsts-token-secret","DisplayClaims":{"xui":[{"uhs":"uhs"}]}})");
  fake.respond("POST", "https://api.minecraftservices.com/authentication/login_with_xbox", 200,
               R"({"access_token":"mc-access-secret","expires_in":86400})");
  fake.respond("GET", "https://api.minecraftservices.com/minecraft/profile", 200,
               R"({"id":"01230123012301230123012301230123","name":"Alex"})");
  fake.respond("POST", kApi + "/auth/minecraft-session", 200, R"({"sessionToken":"kyv-ms-session-secret"})");
  const auto done = call("poll_microsoft_login");
  ASSERT_EQ(done.kind, CommandReply::Kind::value) << done.payload;
  const auto account = nlohmann::json::parse(done.payload);
  EXPECT_EQ(account.at("provider"), "microsoft");
  EXPECT_EQ(account.at("username"), "Alex");
  EXPECT_EQ(account.at("authenticated"), true);
  EXPECT_EQ(entry(auth::kMinecraftAccessEntry),
            auth::owned_entry_text({{"microsoft", "01230123012301230123012301230123", "mc-access-secret"}}));
  // The device code entry is gone once the sign-in completes.
  EXPECT_FALSE(entry(auth::kMicrosoftDeviceEntry).has_value());

  EXPECT_EQ(call("logout_account"), CommandReply::value("null"));
  // Logout clears the session and both token entries.
  for (auto name : {auth::kSessionEntry, auth::kMinecraftAccessEntry, auth::kMicrosoftRefreshEntry}) {
    EXPECT_FALSE(entry(name).has_value()) << name;
  }
  expect_no_secret_in_log_and_diagnostics();
}

}  // namespace
}  // namespace kyv::lib
