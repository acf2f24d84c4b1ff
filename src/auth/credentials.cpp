#include "auth/credentials.hpp"

#include "auth/account.hpp"
#include "error/error_codes.hpp"
#include "kyv/deployment.hpp"

namespace kyv::auth {

std::string_view credential_service() { return deployment::app_identifier; }

namespace {

using platform::SecretFailureKind;

// An entry's value in its owned form.
struct OwnedEntry {
  std::vector<OwnedSecret> secrets;
};

inline auto describe(json::tag<OwnedEntry>) {
  using namespace json;
  return record<OwnedEntry>("OwnedEntry", required("secrets", &OwnedEntry::secrets));
}

constexpr std::string_view kOwnedEntryStart = R"({"secrets":[)";

LauncherError account_mismatch() {
  return listed_error("ACCOUNT_MISMATCH").with_recommendation("Выйдите из аккаунта и войдите снова.");
}

bool is_account_mismatch(const LauncherError& error) { return error.code == account_mismatch().code; }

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

Result<std::optional<std::string>> secret_find(const platform::SecretStore& store, std::string_view name) {
  auto entry = secret_entry(store, name);
  if (!entry) return fail(std::move(entry.error()));
  auto secret = (*entry)->get();
  if (secret) return std::optional<std::string>(std::move(*secret));
  if (secret.error().kind == SecretFailureKind::absent) return std::optional<std::string>();
  if (secret.error().kind == SecretFailureKind::locked) return fail(keyring_locked(secret.error()));
  return fail(listed_error({"KEYRING_UNAVAILABLE", "Системное защищённое хранилище недоступно"})
                  .with_detail_str(secret.error().text));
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

bool owned_by(const OwnedSecret& secret, const AccountSummary& account) {
  return secret.provider == account.provider && secret.uuid == account.uuid;
}

std::string owned_entry_text(const std::vector<OwnedSecret>& secrets) {
  return json::write_compact(OwnedEntry{secrets}).value_or(std::string());
}

std::optional<std::vector<OwnedSecret>> read_owned_entry(std::string_view value) {
  // The exact start of our own form: a bare token never begins so, and the reader's array form of
  // a record is not ours.
  if (!value.starts_with(kOwnedEntryStart)) return std::nullopt;
  auto entry = json::read<OwnedEntry>(value);
  if (!entry) return std::nullopt;
  return std::move(entry->secrets);
}

Result<std::string> account_secret(const platform::SecretStore& store, std::string_view name,
                                   const AccountSummary& account) {
  auto value = secret_get(store, name);
  if (!value) return fail(std::move(value.error()));
  auto owned = read_owned_entry(*value);
  // Stored before tokens carried their account: the recorded account's, as it always was.
  if (!owned) return std::move(*value);
  // Newest last.
  for (auto it = owned->rbegin(); it != owned->rend(); ++it) {
    if (owned_by(*it, account)) return std::move(it->secret);
  }
  return fail(account_mismatch());
}

Result<void> secret_set_for(const platform::SecretStore& store, std::string_view name, const AccountSummary& account,
                            std::string_view secret) {
  return secret_set(store, name, owned_entry_text({{account.provider, account.uuid, std::string(secret)}}));
}

Result<std::string> launch_access_token(const platform::SecretStore& store, const AccountSummary& account) {
  if (account.provider == kProviderMicrosoft) return account_secret(store, kMinecraftAccessEntry, account);
  // Accounts of the server's own system start the game without a game-services token.
  return std::string("0");
}

Result<LaunchSecrets> launch_secrets(const platform::SecretStore& store, const AccountSummary& account) {
  auto token = launch_access_token(store, account);
  if (!token) return fail(std::move(token.error()));
  LaunchSecrets secrets{std::move(*token), std::nullopt};
  auto session = account_secret(store, kSessionEntry, account);
  if (session) {
    secrets.session = std::move(*session);
  } else if (is_account_mismatch(session.error()) && account.provider != kProviderMicrosoft) {
    // A server account's session is the sign-in itself: another account's would get that
    // account's ticket for a game started under this one's name.
    return fail(std::move(session.error()));
  }
  // Otherwise no session of its own (a Microsoft account's is confirmed again by the ticket step).
  return secrets;
}

}  // namespace kyv::auth
