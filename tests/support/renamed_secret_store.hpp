#pragma once
// A credential store with every entry under a service name of the test's own: tests on the real
// keyring of a desktop their neighbours share each touch only their own entries.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/secret_store.hpp"

namespace kyv::test {

class RenamedSecretStore final : public platform::SecretStore {
 public:
  RenamedSecretStore(std::shared_ptr<platform::SecretStore> store, std::string service)
      : store_(std::move(store)), service_(std::move(service)) {}

  std::expected<std::unique_ptr<platform::SecretEntry>, platform::SecretStoreFailure> entry(
      std::string_view /*service*/, std::string_view account) const override {
    return store_->entry(service_, account);
  }

 private:
  std::shared_ptr<platform::SecretStore> store_;
  std::string service_;
};

}  // namespace kyv::test
