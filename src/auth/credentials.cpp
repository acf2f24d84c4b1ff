#include "auth/credentials.hpp"

#include "auth/account.hpp"
#include "error/error_codes.hpp"
#include "kyv/deployment.hpp"

namespace kyv::auth {

std::string_view credential_service() { return deployment::app_identifier; }

namespace {

using platform::SecretFailureKind;

LauncherError keyring_locked(const platform::SecretStoreFailure& failure) {
  return listed_error({"KEYRING_UNAVAILABLE", "Системное защищённое хранилище заблокировано"})
      .with_detail_str(failure.text)
      .with_recommendation("Разблокируйте связку ключей системы и повторите попытку.")
      .with_retryable(true);
}

// Removes the entry; `absent_is_done` makes a missing entry no failure.
Result<void> remove_entry(const platform::SecretStore& store, std::string_view name, bool absent_is_done) {
  auto entry = secret_entry(store, name);
  if (!entry) return fail(std::move(entry.error()));
  auto removed = (*entry)->remove();
  if (removed) return {};
  if (removed.error().kind == SecretFailureKind::absent && absent_is_done) return {};
  if (removed.error().kind == SecretFailureKind::locked) return fail(keyring_locked(removed.error()));
  return fail(listed_error("KEYRING_DELETE").with_detail_str(removed.error().text));
}

}  // namespace

Result<std::unique_ptr<platform::SecretEntry>> secret_entry(const platform::SecretStore& store, std::string_view name) {
  auto entry = store.entry(credential_service(), name);
  if (!entry) {
    if (entry.error().kind == SecretFailureKind::locked) return fail(keyring_locked(entry.error()));
    return fail(listed_error({"KEYRING_UNAVAILABLE", "Системное защищённое хранилище недоступно"})
                    .with_detail_str(entry.error().text));
  }
  return std::move(*entry);
}

Result<bool> secret_present(const platform::SecretStore& store, std::string_view name) {
  auto entry = secret_entry(store, name);
  if (!entry) return fail(std::move(entry.error()));
  auto present = (*entry)->present();
  if (present) return *present;
  if (present.error().kind == SecretFailureKind::locked) return fail(keyring_locked(present.error()));
  return fail(listed_error({"KEYRING_UNAVAILABLE", "Системное защищённое хранилище недоступно"})
                  .with_detail_str(present.error().text));
}

Result<std::string> secret_get(const platform::SecretStore& store, std::string_view name) {
  auto entry = secret_entry(store, name);
  if (!entry) return fail(std::move(entry.error()));
  auto secret = (*entry)->get();
  if (!secret) {
    if (secret.error().kind == SecretFailureKind::locked) return fail(keyring_locked(secret.error()));
    return fail(listed_error("SESSION_MISSING").with_detail_str(secret.error().text));
  }
  return std::move(*secret);
}

Result<void> secret_set(const platform::SecretStore& store, std::string_view name, std::string_view secret) {
  auto entry = secret_entry(store, name);
  if (!entry) return fail(std::move(entry.error()));
  if (auto stored = (*entry)->set(secret); !stored) {
    if (stored.error().kind == SecretFailureKind::locked) return fail(keyring_locked(stored.error()));
    return fail(listed_error("KEYRING_WRITE").with_detail_str(stored.error().text));
  }
  return {};
}

Result<void> secret_delete(const platform::SecretStore& store, std::string_view name) {
  return remove_entry(store, name, false);
}

Result<void> secret_clear(const platform::SecretStore& store, std::string_view name) {
  return remove_entry(store, name, true);
}

bool keyring_unreachable(const LauncherError& error) {
  const auto unreachable = listed_error({"KEYRING_UNAVAILABLE", "Системное защищённое хранилище недоступно"});
  return error.code == unreachable.code && error.message == unreachable.message;
}

Result<std::string> launch_access_token(const platform::SecretStore& store, const AccountSummary& account) {
  if (account.provider == kProviderMicrosoft) return secret_get(store, kMinecraftAccessEntry);
  // Accounts of the server's own system start the game without a game-services token.
  return std::string("0");
}

}  // namespace kyv::auth
