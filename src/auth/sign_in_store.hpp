#pragma once
// Stores a completed sign-in: its secrets and its record as one change. The sign-ins keep every
// secret in hand until their whole chain has succeeded and hand them over here together.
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
// succeeded: an entry 3 cannot rewrite keeps the earlier account's secret beside the new one until
// the next sign-in or sign-out, unread. Entries the sign-in has no secret for are not touched.
[[nodiscard]] Result<void> save_sign_in(const std::filesystem::path& data_dir, const platform::SecretStore& store,
                                        const AccountSummary& account, std::span<const SignInSecret> secrets);

}  // namespace kyv::auth
