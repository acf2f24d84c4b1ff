#pragma once
// The secrets of the signed-in account, one credential-store entry each, under the application's
// own identifier as the service name. No token is ever kept anywhere else.
#include <memory>
#include <string>
#include <string_view>

#include "error/launcher_error.hpp"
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

// The access token the game is started with: the stored game-services token of a Microsoft
// account, and "0" for every other provider (the store is then not touched).
[[nodiscard]] Result<std::string> launch_access_token(const platform::SecretStore& store,
                                                      const AccountSummary& account);

}  // namespace kyv::auth
