#pragma once
// The secrets of the signed-in account, one credential-store entry each, under the application's
// own identifier as the service name. No token is ever kept anywhere else.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/launcher_error.hpp"
#include "json/json.hpp"
#include "platform/secret_store.hpp"

namespace kyv::auth {

struct AccountSummary;

// The server account system's session token.
inline constexpr std::string_view kSessionEntry = "kyv-session";
// The game services' access token of a Microsoft account.
inline constexpr std::string_view kMinecraftAccessEntry = "minecraft-access";
// Microsoft's refresh token (kept, never read).
inline constexpr std::string_view kMicrosoftRefreshEntry = "microsoft-refresh";
// The pending device-code sign-in.
inline constexpr std::string_view kMicrosoftDeviceEntry = "microsoft-device";

// The service name of every entry.
[[nodiscard]] std::string_view credential_service();

// Every operation waits for the store at most the store's deadline. A keyring that stays locked
// (nobody answers its unlock prompt) gives KEYRING_UNAVAILABLE "Системное защищённое хранилище
// заблокировано", retryable, whatever the operation.

// KEYRING_UNAVAILABLE when no store is reachable.
[[nodiscard]] Result<std::unique_ptr<platform::SecretEntry>> secret_entry(const platform::SecretStore& store,
                                                                          std::string_view name);
// Whether the entry exists, asked without unlocking anything (no prompt): the test of a sign-in
// that every snapshot makes. KEYRING_UNAVAILABLE when the store cannot tell.
[[nodiscard]] Result<bool> secret_present(const platform::SecretStore& store, std::string_view name);
// The entry's value, or none when there is no such entry; KEYRING_UNAVAILABLE when the store
// cannot tell.
[[nodiscard]] Result<std::optional<std::string>> secret_find(const platform::SecretStore& store, std::string_view name);
// SESSION_MISSING for any other failed read, an absent entry included.
[[nodiscard]] Result<std::string> secret_get(const platform::SecretStore& store, std::string_view name);
// KEYRING_WRITE when the store refuses the write.
[[nodiscard]] Result<void> secret_set(const platform::SecretStore& store, std::string_view name,
                                      std::string_view secret);
// KEYRING_DELETE when the removal fails, an absent entry included.
[[nodiscard]] Result<void> secret_delete(const platform::SecretStore& store, std::string_view name);
// The same, for entries that may well be absent: an absent entry is no failure; one that is still
// there afterwards always is.
[[nodiscard]] Result<void> secret_clear(const platform::SecretStore& store, std::string_view name);

// The KEYRING_UNAVAILABLE of a store that cannot be reached at all (not of a locked one).
[[nodiscard]] bool keyring_unreachable(const LauncherError& error);

// A token is stored with the account it was issued for (provider and uuid), so that a record and a
// token of two different accounts are never taken for one sign-in, whatever left them side by side
// (a sign-in cut off between its writes, a keyring that refused one, a record restored from a
// backup). An entry's value is the compact JSON {"secrets":[{"provider":…,"uuid":…,"secret":…}]}:
// one secret, or while a sign-in replaces the account also the earlier account's own, which its
// readers go on taking until the record names the new account. A value stored before tokens
// carried their account is the token itself, and is taken as the recorded account's (a game
// token only once the game services have confirmed it, confirm_unowned_game_token).
struct OwnedSecret {
  std::string provider;
  std::string uuid;
  std::string secret;

  friend bool operator==(const OwnedSecret&, const OwnedSecret&) = default;
};

inline auto describe(json::tag<OwnedSecret>) {
  using namespace json;
  return record<OwnedSecret>("OwnedSecret", required("provider", &OwnedSecret::provider),
                             required("uuid", &OwnedSecret::uuid), required("secret", &OwnedSecret::secret));
}

// Whether `secret` was issued for `account`.
[[nodiscard]] bool owned_by(const OwnedSecret& secret, const AccountSummary& account);
// The value an entry holding `secrets` is given.
[[nodiscard]] std::string owned_entry_text(const std::vector<OwnedSecret>& secrets);

// What an entry's value holds, read whole: its secrets with their accounts, or an earlier release's
// token, stored bare. Nothing else is a value of ours: a form cut short or with a repeated key, a
// number where a text goes, a leading blank, a bare value with JSON punctuation, a blank or a
// control character in it, a secret with a control character. Such a value is never used, sent or
// taken for anyone's.
struct EntryValue {
  std::vector<OwnedSecret> owned;
  std::optional<std::string> bare;
};
[[nodiscard]] std::optional<EntryValue> read_entry_value(std::string_view value);

// The secret of entry `name` issued for `account`: SESSION_MISSING (as secret_get) when there is
// none, SESSION_DAMAGED when the value is none of ours (read_entry_value), ACCOUNT_MISMATCH when the
// entry holds only other accounts' secrets. A bare value is the recorded account's.
[[nodiscard]] Result<std::string> account_secret(const platform::SecretStore& store, std::string_view name,
                                                 const AccountSummary& account);
// ACCOUNT_MISMATCH: a stored secret that is another account's.
[[nodiscard]] LauncherError account_mismatch();
// SESSION_UNCONFIRMED: a bare game token whose owner the game services did not confirm.
[[nodiscard]] LauncherError session_unconfirmed();

// Stores `secret` in entry `name` as `account`'s alone.
[[nodiscard]] Result<void> secret_set_for(const platform::SecretStore& store, std::string_view name,
                                          const AccountSummary& account, std::string_view secret);

// The access token the game is started with: the stored game-services token of a Microsoft
// account, its own (ACCOUNT_MISMATCH when the entry holds another account's, SESSION_DAMAGED when
// its value is none of ours, SESSION_UNCONFIRMED while it is a bare token nobody has confirmed as
// the account's), and "0" for every other provider (the store is then not touched).
[[nodiscard]] Result<std::string> launch_access_token(const platform::SecretStore& store,
                                                      const AccountSummary& account);

// What a launch of `account` takes from the store, each its own: the token the game is started
// with (as launch_access_token) and the stored server session the game ticket is asked with, when
// there is one. A server account whose stored session is another account's is ACCOUNT_MISMATCH, one
// that is none of ours SESSION_DAMAGED; a Microsoft account's is passed over either way, as the
// ticket step has the server confirm the account again.
struct LaunchSecrets {
  std::string access_token;
  std::optional<std::string> session;
};
[[nodiscard]] Result<LaunchSecrets> launch_secrets(const platform::SecretStore& store, const AccountSummary& account);

}  // namespace kyv::auth
