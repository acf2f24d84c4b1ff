#pragma once
// The server's own account system: registration, sign-in (with an optional one-time code) and
// sign-out over its HTTPS account API. The session token goes to the credential store, the
// account to "account.json"; nothing is logged.
#include <optional>
#include <string>
#include <string_view>

#include "auth/account.hpp"
#include "auth/auth_context.hpp"
#include "error/launcher_error.hpp"
#include "json/json.hpp"

namespace kyv::auth {

struct ApiAccount {
  std::string username;
  std::string uuid;
};

// The body of a successful registration or sign-in.
struct ApiAuthResponse {
  std::string session_token;
  ApiAccount account;
  std::optional<std::string> expires_at;
};

inline auto describe(json::tag<ApiAccount>) {
  using namespace json;
  return record<ApiAccount>("ApiAccount", required("username", &ApiAccount::username),
                            required("uuid", &ApiAccount::uuid));
}

inline auto describe(json::tag<ApiAuthResponse>) {
  using namespace json;
  using R = ApiAuthResponse;
  return record<R>("ApiAuthResponse", required("sessionToken", &R::session_token), required("account", &R::account),
                   optional("expiresAt", &R::expires_at));
}

struct Registration {
  std::string username;
  std::string password;
  std::string password_confirmation;
  std::optional<std::string> email;
};

struct SignIn {
  std::string username;
  std::string password;
  std::optional<std::string> otp;
};

// PASSWORD_MISMATCH before any other rule; then as server_account_auth with "register".
[[nodiscard]] Result<AccountSummary> register_kyv(const AuthContext& context, const Registration& registration);
// server_account_auth with "login".
[[nodiscard]] Result<AccountSummary> login_kyv(const AuthContext& context, const SignIn& sign_in);

// Checks the name (INVALID_USERNAME) and password (PASSWORD_POLICY) locally, posts the request to
// authApiUrl + "/auth/" + action on the server's web host only, maps a refusal to the API's own
// code and message (or KYV_AUTH_<status>), refuses a session that is already over
// (KYV_AUTH_EXPIRED; an expiresAt that is no RFC 3339 time is KYV_AUTH_RESPONSE), and on success
// stores the session in "kyv-session" and the account in "account.json" as one change
// (save_sign_in: a failure leaves both as they were). `action` is "register" or "login".
[[nodiscard]] Result<AccountSummary> server_account_auth(const AuthContext& context, std::string_view action,
                                                         std::string_view username, std::string_view password,
                                                         const std::optional<std::string>& email,
                                                         const std::optional<std::string>& otp);

// Ends the recorded account's server session when one is stored (the outcome is not awaited for
// any meaning), then
// clears all four credential entries and "account.json", whatever the provider. Only a record
// that cannot be removed fails it.
[[nodiscard]] Result<void> logout_account(const AuthContext& context);

}  // namespace kyv::auth
