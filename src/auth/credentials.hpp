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

// KEYRING_UNAVAILABLE when no store is reachable.
[[nodiscard]] Result<std::unique_ptr<platform::SecretEntry>> secret_entry(const platform::SecretStore& store,
                                                                          std::string_view name);
// SESSION_MISSING for any failed read, an absent entry included.
[[nodiscard]] Result<std::string> secret_get(const platform::SecretStore& store, std::string_view name);
// KEYRING_WRITE when the store refuses the write.
[[nodiscard]] Result<void> secret_set(const platform::SecretStore& store, std::string_view name,
                                      std::string_view secret);
// KEYRING_DELETE when the removal fails, an absent entry included.
[[nodiscard]] Result<void> secret_delete(const platform::SecretStore& store, std::string_view name);

// The access token the game is started with: the stored game-services token of a Microsoft
// account, and "0" for every other provider (the store is then not touched).
[[nodiscard]] Result<std::string> launch_access_token(const platform::SecretStore& store,
                                                      const AccountSummary& account);

}  // namespace kyv::auth
