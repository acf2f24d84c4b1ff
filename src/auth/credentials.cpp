#include "auth/credentials.hpp"

#include "auth/account.hpp"
#include "kyv/deployment.hpp"

namespace kyv::auth {

std::string_view credential_service() { return deployment::app_identifier; }

Result<std::unique_ptr<platform::SecretEntry>> secret_entry(const platform::SecretStore& store, std::string_view name) {
  auto entry = store.entry(credential_service(), name);
  if (!entry) {
    return fail(LauncherError::make("KEYRING_UNAVAILABLE", "Системное защищённое хранилище недоступно")
                    .with_detail_str(entry.error().text));
  }
  return std::move(*entry);
}

Result<std::string> secret_get(const platform::SecretStore& store, std::string_view name) {
  auto entry = secret_entry(store, name);
  if (!entry) return fail(std::move(entry.error()));
  auto secret = (*entry)->get();
  if (!secret) {
    return fail(
        LauncherError::make("SESSION_MISSING", "Защищённая сессия не найдена").with_detail_str(secret.error().text));
  }
  return std::move(*secret);
}

Result<void> secret_set(const platform::SecretStore& store, std::string_view name, std::string_view secret) {
  auto entry = secret_entry(store, name);
  if (!entry) return fail(std::move(entry.error()));
  if (auto stored = (*entry)->set(secret); !stored) {
    return fail(LauncherError::make("KEYRING_WRITE", "Не удалось сохранить сессию в защищённом хранилище")
                    .with_detail_str(stored.error().text));
  }
  return {};
}

Result<void> secret_delete(const platform::SecretStore& store, std::string_view name) {
  auto entry = secret_entry(store, name);
  if (!entry) return fail(std::move(entry.error()));
  if (auto removed = (*entry)->remove(); !removed) {
    return fail(LauncherError::make("KEYRING_DELETE", "Не удалось удалить защищённую сессию")
                    .with_detail_str(removed.error().text));
  }
  return {};
}

Result<std::string> launch_access_token(const platform::SecretStore& store, const AccountSummary& account) {
  if (account.provider == kProviderMicrosoft) return secret_get(store, kMinecraftAccessEntry);
  // Accounts of the server's own system start the game without a game-services token.
  return std::string("0");
}

}  // namespace kyv::auth
