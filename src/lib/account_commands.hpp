#pragma once
// The account commands: registration, sign-in and sign-out with the server's accounts, and the
// Microsoft device-code sign-in. Each holds the state's account-change lock for the whole of it (one
// change of the account at a time); none writes the log.
#include <memory>

#include "auth/auth_context.hpp"
#include "auth/server_account.hpp"
#include "lib/command_answer.hpp"

namespace kyv::lib {

struct AppState;

// What the account module works with, from the state.
[[nodiscard]] auth::AuthContext auth_context(const AppState& state);

// Removes, on a thread of its own, the secrets of no signed-in account that an earlier run left in
// the credential store (an earlier account's, a cut-off sign-in's, a pending Microsoft sign-in no
// page waits for any more).
void remove_stale_secrets_ahead(const std::shared_ptr<AppState>& state);

// register_kyv: the new account's compact JSON.
[[nodiscard]] CommandAnswer register_kyv_command(AppState& state, const auth::Registration& registration);
// login_kyv: the account's compact JSON.
[[nodiscard]] CommandAnswer login_kyv_command(AppState& state, const auth::SignIn& sign_in);
// logout_account: null.
[[nodiscard]] CommandAnswer logout_account_command(AppState& state);
// begin_microsoft_login: the code and address to show.
[[nodiscard]] CommandAnswer begin_microsoft_login_command(AppState& state);
// poll_microsoft_login: the account once the sign-in is complete, AUTH_PENDING before.
[[nodiscard]] CommandAnswer poll_microsoft_login_command(AppState& state);

}  // namespace kyv::lib
