#include "auth/credentials.hpp"

#include "auth/account.hpp"
#include "auth/replies.hpp"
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

LauncherError session_damaged() {
  return listed_error("SESSION_DAMAGED").with_recommendation("Выйдите из аккаунта и войдите снова.");
}

// A value that is another account's or none of ours: never the signed-in account's.
bool is_unusable(const LauncherError& error) {
  return error.code == account_mismatch().code || error.code == session_damaged().code;
}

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

LauncherError account_mismatch() {
  return listed_error("ACCOUNT_MISMATCH").with_recommendation("Выйдите из аккаунта и войдите снова.");
}

LauncherError session_unconfirmed() {
  return listed_error("SESSION_UNCONFIRMED")
      .with_recommendation("Выйдите из аккаунта и войдите через Microsoft снова.");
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

std::optional<EntryValue> read_entry_value(std::string_view value) {
  // The exact start of our own form: the reader's array form of a record is not ours.
  if (value.starts_with(kOwnedEntryStart)) {
    auto entry = json::read<OwnedEntry>(value);
    if (!entry) return std::nullopt;
    for (const auto& one : entry->secrets) {
      if (has_control_character(one.secret)) return std::nullopt;
    }
    return EntryValue{std::move(entry->secrets), std::nullopt};
  }
  // A bare token of an earlier release is one plain word: what starts like our form, or holds a
  // blank or a control character (a header of its own after CR LF), is no token.
  constexpr std::string_view kNotInAToken = "{}[]\":, ";
  if (value.find_first_of(kNotInAToken) != std::string_view::npos || has_control_character(value)) {
    return std::nullopt;
  }
  return EntryValue{{}, std::string(value)};
}

namespace {

enum class Bare { accepted, unconfirmed };

// The secret of entry `name` for `account`; a bare value is the recorded account's, or with
// Bare::unconfirmed not taken before its owner is confirmed.
Result<std::string> own_secret(const platform::SecretStore& store, std::string_view name, const AccountSummary& account,
                               Bare bare) {
  auto value = secret_get(store, name);
  if (!value) return fail(std::move(value.error()));
  auto read = read_entry_value(*value);
  if (!read) return fail(session_damaged());
  if (read->bare) {
    if (bare == Bare::unconfirmed) return fail(session_unconfirmed());
    return std::move(*read->bare);
  }
  // Newest last.
  for (auto it = read->owned.rbegin(); it != read->owned.rend(); ++it) {
    if (owned_by(*it, account)) return std::move(it->secret);
  }
  return fail(account_mismatch());
}

}  // namespace

Result<std::string> account_secret(const platform::SecretStore& store, std::string_view name,
                                   const AccountSummary& account) {
  return own_secret(store, name, account, Bare::accepted);
}

Result<void> secret_set_for(const platform::SecretStore& store, std::string_view name, const AccountSummary& account,
                            std::string_view secret) {
  return secret_set(store, name, owned_entry_text({{account.provider, account.uuid, std::string(secret)}}));
}

Result<std::string> launch_access_token(const platform::SecretStore& store, const AccountSummary& account) {
  // A bare game token may be the token of a Microsoft sign-in an earlier release left cut off.
  if (account.provider == kProviderMicrosoft)
    return own_secret(store, kMinecraftAccessEntry, account, Bare::unconfirmed);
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
  } else if (is_unusable(session.error()) && account.provider != kProviderMicrosoft) {
    // A server account's session is the sign-in itself: another account's would get that
    // account's ticket for a game started under this one's name.
    return fail(std::move(session.error()));
  }
  // Otherwise no session of its own (a Microsoft account's is confirmed again by the ticket step).
  return secrets;
}

}  // namespace kyv::auth
