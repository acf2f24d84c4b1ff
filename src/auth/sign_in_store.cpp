#include "auth/sign_in_store.hpp"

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
// entry had it, and the new one.
std::string staged_value(const std::optional<std::string>& earlier, const std::optional<AccountSummary>& recorded,
                         const AccountSummary& account, const std::string& secret) {
  std::vector<OwnedSecret> kept;
  if (earlier && recorded && !same_account(*recorded, account)) {
    if (auto owned = read_owned_entry(*earlier)) {
      for (auto& one : *owned) {
        if (owned_by(one, *recorded)) kept.push_back(std::move(one));
      }
    } else {
      // Stored before tokens carried their account: the recorded account's, as it was read.
      kept.push_back({recorded->provider, recorded->uuid, *earlier});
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
  // The new account is signed in: the earlier one's secrets go.
  for (std::size_t i = 0; i < secrets.size(); ++i) {
    const auto alone = owned_entry_text({{account.provider, account.uuid, secrets[i].secret}});
    if (staged[i] != alone) (void)secret_set(store, secrets[i].entry, alone);
  }
  return {};
}

}  // namespace kyv::auth
