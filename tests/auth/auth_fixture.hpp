#pragma once
// What the sign-in tests share: the services' HTTPS fakes under their real host names, the
// built-in configuration, a credential store in memory, a data folder and a fixed clock.
#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <date/date.h>
#include <nlohmann/json.hpp>

#include "auth/account.hpp"
#include "auth/auth_context.hpp"
#include "auth/credentials.hpp"
#include "config/app_config.hpp"
#include "error/launcher_error.hpp"
#include "kyv/deployment.hpp"
#include "memory_secret_store.hpp"
#include "temp_dir.hpp"
#include "test_client.hpp"

namespace kyv::auth {

// 2026-12-14T10:00:00Z.
inline const std::chrono::system_clock::time_point kNow =
    date::sys_days(date::year(2026) / date::December / 14) + std::chrono::hours(10);
inline const std::int64_t kNowSeconds = std::chrono::floor<std::chrono::seconds>(kNow).time_since_epoch().count();

inline std::string server_url(std::string_view path) {
  return "https://" + std::string(deployment::server_web_host) + std::string(path);
}

// The server's confirmation of a game profile, and the game services' sign-in with Xbox.
inline const std::string kConfirm = server_url("/api/v1/auth/minecraft-session");
inline const std::string kGameLoginUrl = "https://api.minecraftservices.com/authentication/login_with_xbox";
// The password the sign-in tests type.
inline constexpr std::string_view kPassword = "pa55-word-secret";

// The four entries and the record, as the tests compare them.
struct AccountState {
  std::optional<std::string> device = std::nullopt;
  std::optional<std::string> refresh = std::nullopt;
  std::optional<std::string> access = std::nullopt;
  std::optional<std::string> session = std::nullopt;
  std::optional<std::string> record = std::nullopt;

  friend bool operator==(const AccountState&, const AccountState&) = default;
  friend std::ostream& operator<<(std::ostream& out, const AccountState& s) {
    const auto show = [](const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : std::string("none"); };
    return out << "{device " << show(s.device) << ", refresh " << show(s.refresh) << ", access " << show(s.access)
               << ", session " << show(s.session) << ", record " << show(s.record) << "}";
  }
};

class AuthFixture : public ::testing::Test {
 protected:
  test::HttpsFake fake;
  downloads::TestClient client{fake};
  test::MemorySecretStore secrets;
  test::TempDir data;
  config::AppConfig config = config::parse_app_config(config::builtin_config_text()).value();
  std::chrono::system_clock::time_point now = kNow;

  [[nodiscard]] AuthContext context() {
    return AuthContext{data.path(), config, *client.downloader, secrets, [this] { return now; }};
  }

  void put(std::string_view entry, std::string_view value) { secrets.put(credential_service(), entry, value); }
  [[nodiscard]] std::optional<std::string> entry(std::string_view name) const {
    return secrets.value(credential_service(), name);
  }
  [[nodiscard]] std::optional<std::string> record() const {
    std::error_code ec;
    if (!std::filesystem::exists(data / "account.json", ec)) return std::nullopt;
    return test::read_file(data / "account.json");
  }
  // An entry's value as the tests compare it: each secret stored with its account as
  // "<secret> @<provider>/<uuid>", several joined by " + "; a value stored bare as it is.
  [[nodiscard]] static std::optional<std::string> shown(const std::optional<std::string>& value) {
    if (!value) return value;
    const auto owned = nlohmann::json::parse(*value, nullptr, false);
    if (!owned.is_object() || !owned.contains("secrets")) return value;
    std::string out;
    for (const auto& one : owned.at("secrets")) {
      out += (out.empty() ? "" : " + ") + one.value("secret", "?") + " @" + one.value("provider", "?") + "/" +
             one.value("uuid", "?");
    }
    return out;
  }
  [[nodiscard]] AccountState state() const {
    return {entry(kMicrosoftDeviceEntry), shown(entry(kMicrosoftRefreshEntry)), shown(entry(kMinecraftAccessEntry)),
            shown(entry(kSessionEntry)), record()};
  }

  // No test secret may appear in `text` (an answer, a log, an archive).
  static void expect_no_secret(std::string_view text, std::initializer_list<std::string_view> secrets_used) {
    for (auto secret : secrets_used) {
      EXPECT_EQ(text.find(secret), std::string_view::npos) << "\"" << secret << "\" appears in: " << text;
    }
  }
};

// The JSON answer of an error, for whole-record comparisons.
inline std::string error_json(const LauncherError& error) { return serialize_launcher_error(error).dump(); }

}  // namespace kyv::auth
