#pragma once
// Stores a completed sign-in: its secrets and its record as one change. The sign-ins keep every
// secret in hand until their whole chain has succeeded and hand them over here together.
//
// The account module takes no lock: two changes of who is signed in, or of the secrets kept for it,
// must not run at once (their writes would interleave: one account's record beside the other's
// token), and the launcher makes them one at a time under its account-change lock (the account
// commands, the launch's writes of the account's secrets, the removal at start-up).
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "auth/account.hpp"
#include "error/launcher_error.hpp"
#include "platform/secret_store.hpp"

namespace kyv::auth {

// One secret of a sign-in, for its credential-store entry.
struct SignInSecret {
  std::string_view entry;
  std::string secret;
};

// Stores each secret in its entry as `account`'s, then `account` as "account.json", so that
// whatever stops it (a refused write, a record that cannot be written, the process killed between
// two writes) the launcher finds either the earlier account with all its own secrets or the new one
// with all of its, never one's record with the other's token:
//   1. each entry gets the new secret beside the recorded account's own, which its readers go on
//      taking while the record names that account (credentials.hpp);
//   2. the record is replaced: the one step that changes who is signed in;
//   3. each entry keeps the new secret alone.
// A failure in 1 or 2 puts every entry back as it was and is the answer (an entry that cannot be
// put back still holds the earlier account's secret). Once the record is written the sign-in has
// succeeded: a Microsoft sign-in still pending is ended, and what the other entries hold of no
// signed-in account goes (an entry 3 cannot rewrite keeps the earlier account's secret beside the
// new one, unread, until then).
[[nodiscard]] Result<void> save_sign_in(const std::filesystem::path& data_dir, const platform::SecretStore& store,
                                        const AccountSummary& account, std::span<const SignInSecret> secrets);

// Removes from the three token entries every secret that is not the recorded account's: an earlier
// account's after a switch, a cut-off sign-in's, a value that is none of ours; all of them when
// nobody is signed in. A bare value of an earlier release counts as the recorded account's. With
// `starting`, also the pending Microsoft sign-in, which no page waits for after a start. Nothing is
// touched while "account.json" is there but unreadable, nor in a keyring that is locked (no unlock
// prompt is raised for it).
void remove_secrets_of_no_account(const std::filesystem::path& data_dir, const platform::SecretStore& store,
                                  bool starting = false);

}  // namespace kyv::auth
