#include "auth/sign_in_store.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "auth/credentials.hpp"

namespace kyv::auth {
namespace {

bool same_account(const AccountSummary& a, const AccountSummary& b) {
  return a.provider == b.provider && a.uuid == b.uuid;
}

// What an entry holds while the record still names `recorded`: that account's own secret as the
// entry had it, and the new one. A value that is none of ours is not kept.
std::string staged_value(const std::optional<std::string>& earlier, const std::optional<AccountSummary>& recorded,
                         const AccountSummary& account, const std::string& secret) {
  std::vector<OwnedSecret> kept;
  if (earlier && recorded && !same_account(*recorded, account)) {
    if (auto read = read_entry_value(*earlier)) {
      if (read->bare) {
        // Stored before tokens carried their account: the recorded account's, as it was read.
        kept.push_back({recorded->provider, recorded->uuid, std::move(*read->bare)});
      }
      for (auto& one : read->owned) {
        if (owned_by(one, *recorded)) kept.push_back(std::move(one));
      }
    }
  }
  kept.push_back({account.provider, account.uuid, secret});
  return owned_entry_text(kept);
}

// Puts the first `count` entries back as they were; one that cannot be still holds the earlier
// account's secret beside the new one.
void put_back(const platform::SecretStore& store, std::span<const SignInSecret> secrets,
              const std::vector<std::optional<std::string>>& earlier, std::size_t count) {
  for (std::size_t i = count; i-- > 0;) {
    if (earlier[i]) {
      (void)secret_set(store, secrets[i].entry, *earlier[i]);
    } else {
      (void)secret_clear(store, secrets[i].entry);
    }
  }
}

constexpr std::string_view kTokenEntries[] = {kSessionEntry, kMinecraftAccessEntry, kMicrosoftRefreshEntry};

// What entry `name`'s `value` keeps of the account `recorded` (none: nobody is signed in): the same
// value, another one, or none (the entry goes).
std::optional<std::string> kept_of(std::string_view name, const std::string& value,
                                   const std::optional<AccountSummary>& recorded) {
  if (!recorded) return std::nullopt;
  auto read = read_entry_value(value);
  if (!read) return std::nullopt;
  if (read->bare) {
    // An earlier release's token is the recorded account's, where it can be: a server account has
    // no game or Microsoft token of its own.
    if (name != kSessionEntry && recorded->provider != kProviderMicrosoft) return std::nullopt;
    return value;
  }
  std::vector<OwnedSecret> own;
  for (auto& one : read->owned) {
    if (owned_by(one, *recorded)) own.push_back(std::move(one));
  }
  if (own.empty()) return std::nullopt;
  if (own.size() == read->owned.size()) return value;
  // The newest of the account's own.
  return owned_entry_text({std::move(own.back())});
}

// The removal itself. An entry that cannot be read is left as it is.
void remove_unowned(const platform::SecretStore& store, const std::optional<AccountSummary>& recorded,
                    std::span<const std::string_view> entries) {
  for (const auto name : entries) {
    auto value = secret_find(store, name);
    if (!value || !*value) continue;
    const auto kept = kept_of(name, **value, recorded);
    if (!kept) {
      (void)secret_clear(store, name);
    } else if (*kept != **value) {
      (void)secret_set(store, name, *kept);
    }
  }
}

}  // namespace

Result<void> save_sign_in(const std::filesystem::path& data_dir, const platform::SecretStore& store,
                          const AccountSummary& account, std::span<const SignInSecret> secrets) {
  const auto recorded = read_account_record(data_dir);
  // Everything is read before anything is written: a store that cannot be read changes nothing.
  std::vector<std::optional<std::string>> earlier;
  earlier.reserve(secrets.size());
  for (const auto& secret : secrets) {
    auto value = secret_find(store, secret.entry);
    if (!value) return fail(std::move(value.error()));
    earlier.push_back(std::move(*value));
  }

  std::vector<std::string> staged;
  for (std::size_t i = 0; i < secrets.size(); ++i) {
    staged.push_back(staged_value(earlier[i], recorded, account, secrets[i].secret));
    if (auto stored = secret_set(store, secrets[i].entry, staged.back()); !stored) {
      put_back(store, secrets, earlier, i);
      return fail(std::move(stored.error()));
    }
  }
  if (auto saved = save_account(data_dir, account); !saved) {
    put_back(store, secrets, earlier, secrets.size());
    return fail(std::move(saved.error()));
  }
  // The new account is signed in: the earlier one's secrets go, from the entries written here and
  // from the others, and so does a Microsoft sign-in still pending, which would otherwise replace
  // this account when its poll completes. A failed removal leaves what the next change or start
  // removes.
  for (std::size_t i = 0; i < secrets.size(); ++i) {
    const auto alone = owned_entry_text({{account.provider, account.uuid, secrets[i].secret}});
    if (staged[i] != alone) (void)secret_set(store, secrets[i].entry, alone);
  }
  std::vector<std::string_view> others;
  for (const auto name : kTokenEntries) {
    const bool written =
        std::any_of(secrets.begin(), secrets.end(), [&](const SignInSecret& s) { return s.entry == name; });
    if (!written) others.push_back(name);
  }
  remove_unowned(store, account, others);
  (void)secret_clear(store, kMicrosoftDeviceEntry);
  return {};
}

void remove_secrets_of_no_account(const std::filesystem::path& data_dir, const platform::SecretStore& store,
                                  bool starting) {
  std::error_code ec;
  const bool record_file = std::filesystem::exists(std::filesystem::symlink_status(data_dir / kAccountFileName, ec));
  const auto recorded = read_account_record(data_dir);
  // A record there but unreadable names nobody we could tell: its secrets may still be its own.
  if (record_file && !recorded) return;
  // Asked without unlocking first: a locked keyring is left for a change the player makes.
  for (const auto name : kTokenEntries) {
    if (!secret_present(store, name)) return;
  }
  remove_unowned(store, recorded, kTokenEntries);
  if (starting) (void)secret_clear(store, kMicrosoftDeviceEntry);
}

}  // namespace kyv::auth
