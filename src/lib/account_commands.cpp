/*
 * Wraps the auth module's account operations as commands. Each command builds an AuthContext from
 * the state, holds account_change for the whole call and converts the result into a CommandAnswer
 * through answer.
 */
#include "lib/account_commands.hpp"

#include <mutex>
#include <thread>

#include "auth/microsoft_device.hpp"
#include "auth/microsoft_login.hpp"
#include "auth/sign_in_store.hpp"
#include "lib/app_state.hpp"

namespace kyv::lib {
namespace {

// An error passes through unchanged. A value is serialized with json::to_json, and a failed
// serialization becomes the answer's error instead.
template <class T>
CommandAnswer answer(Result<T> result) {
  if (!result) return fail(std::move(result.error()));
  auto value = json::to_json(*result);
  if (!value) return fail(LauncherError::from(value.error()));
  return std::move(*value);
}

}  // namespace

auth::AuthContext auth_context(const AppState& state) {
  // A fresh context is built for each command, and state.secrets is dereferenced, so it must be
  // set.
  return auth::AuthContext{state.data_dir, state.config, state.downloader, *state.secrets, state.clocks.system};
}

void remove_stale_secrets_ahead(const std::shared_ptr<AppState>& state) {
  // The thread copies the shared_ptr, so the state lives until the cleanup ends even if the caller
  // drops it. Nothing waits for the detached thread, and because it takes account_change it never
  // runs in the middle of a command's account change.
  std::thread([state] {
    const std::lock_guard change(state->account_change);
    auth::remove_secrets_of_no_account(state->data_dir, *state->secrets, true);
  }).detach();
}

CommandAnswer register_kyv_command(AppState& state, const auth::Registration& registration) {
  const std::lock_guard change(state.account_change);
  return answer(auth::register_kyv(auth_context(state), registration));
}

CommandAnswer login_kyv_command(AppState& state, const auth::SignIn& sign_in) {
  const std::lock_guard change(state.account_change);
  return answer(auth::login_kyv(auth_context(state), sign_in));
}

CommandAnswer logout_account_command(AppState& state) {
  const std::lock_guard change(state.account_change);
  if (auto done = auth::logout_account(auth_context(state)); !done) return fail(std::move(done.error()));
  // A successful sign-out answers JSON null.
  return nullptr;
}

CommandAnswer begin_microsoft_login_command(AppState& state) {
  const std::lock_guard change(state.account_change);
  return answer(auth::begin_microsoft_login(auth_context(state)));
}

CommandAnswer poll_microsoft_login_command(AppState& state) {
  const std::lock_guard change(state.account_change);
  return answer(auth::complete_microsoft_login(auth_context(state)));
}

}  // namespace kyv::lib
