#pragma once
// The system's store of text secrets, each addressed by a service name and an account name
// (Secret Service on Linux, Keychain generic passwords on macOS). Nothing here falls back to a
// file: when no store is reachable, every operation fails.
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace kyv::platform {

// How long one call may wait for the store, an unlock or "create keyring" prompt included: with
// nobody to answer the prompt, the call gives up instead of blocking its thread for ever.
inline constexpr std::chrono::seconds kSecretStoreDeadline{5};

enum class SecretFailureKind {
  failed,  // the store refused or failed
  absent,  // no such entry
  locked,  // the entry's keyring stayed locked (or the store did not answer in time)
};

// A failure of the store, in the store's own words.
struct SecretStoreFailure {
  std::string text;
  SecretFailureKind kind = SecretFailureKind::failed;
};

// One secret of the store, open for a single read, write or removal.
class SecretEntry {
 public:
  virtual ~SecretEntry() = default;
  // Whether the entry exists, asked without unlocking anything: an entry of a locked keyring is a
  // `locked` failure.
  [[nodiscard]] virtual std::expected<bool, SecretStoreFailure> present() const = 0;
  // The stored text; an `absent` failure when there is none.
  [[nodiscard]] virtual std::expected<std::string, SecretStoreFailure> get() const = 0;
  // Stores `secret`, replacing an earlier value.
  [[nodiscard]] virtual std::expected<void, SecretStoreFailure> set(std::string_view secret) const = 0;
  // Removes the entry; an `absent` failure when there was none.
  [[nodiscard]] virtual std::expected<void, SecretStoreFailure> remove() const = 0;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Reaches the store and addresses one entry; a failure when no store is reachable.
  [[nodiscard]] virtual std::expected<std::unique_ptr<SecretEntry>, SecretStoreFailure> entry(
      std::string_view service, std::string_view account) const = 0;
};

// The desktop's Secret Service over the session bus (libsecret). `deadline` bounds every call.
[[nodiscard]] std::shared_ptr<SecretStore> system_secret_store(
    std::chrono::milliseconds deadline = kSecretStoreDeadline);

}  // namespace kyv::platform
