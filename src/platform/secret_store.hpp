#pragma once
// The system's store of text secrets, each addressed by a service name and an account name
// (Secret Service on Linux, Keychain generic passwords on macOS). Nothing here falls back to a
// file: when no store is reachable, every operation fails.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace kyv::platform {

// A failure of the store, in the store's own words.
struct SecretStoreFailure {
  std::string text;
};

// One secret of the store, open for a single read, write or removal.
class SecretEntry {
 public:
  virtual ~SecretEntry() = default;
  // The stored text; a failure when the entry is absent, too.
  [[nodiscard]] virtual std::expected<std::string, SecretStoreFailure> get() const = 0;
  // Stores `secret`, replacing an earlier value.
  [[nodiscard]] virtual std::expected<void, SecretStoreFailure> set(std::string_view secret) const = 0;
  // Removes the entry; a failure when there was none.
  [[nodiscard]] virtual std::expected<void, SecretStoreFailure> remove() const = 0;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Reaches the store and addresses one entry; a failure when no store is reachable.
  [[nodiscard]] virtual std::expected<std::unique_ptr<SecretEntry>, SecretStoreFailure> entry(
      std::string_view service, std::string_view account) const = 0;
};

// The desktop's Secret Service over the session bus (libsecret).
[[nodiscard]] std::shared_ptr<SecretStore> system_secret_store();

}  // namespace kyv::platform
