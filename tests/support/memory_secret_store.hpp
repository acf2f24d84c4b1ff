#pragma once
// A secret store held in memory, for tests of the code above the store. It behaves as the
// Secret Service does (a store with the same address replaces the value; reading or removing an
// absent entry fails) and can be told to be unreachable, to be locked (every operation on an entry
// then fails as a keyring nobody unlocks does), or to refuse writes or removals.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/secret_store.hpp"

namespace kyv::test {

class MemorySecretStore final : public platform::SecretStore {
 public:
  struct State {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, std::string> items;
    bool unreachable = false;
    bool locked = false;
    std::set<std::string> refuse_set;     // account names whose writes fail
    std::set<std::string> refuse_remove;  // account names whose removals fail
    int operations = 0;                   // get, set and remove calls that reached the store
  };

  std::expected<std::unique_ptr<platform::SecretEntry>, platform::SecretStoreFailure> entry(
      std::string_view service, std::string_view account) const override {
    const std::lock_guard lock(state_->mutex);
    if (state_->unreachable) return std::unexpected(platform::SecretStoreFailure{"memory store unreachable"});
    return std::make_unique<Entry>(state_, std::pair(std::string(service), std::string(account)));
  }

  // The value under `account` of any service, or none.
  [[nodiscard]] std::optional<std::string> value(std::string_view service, std::string_view account) const {
    const std::lock_guard lock(state_->mutex);
    const auto it = state_->items.find({std::string(service), std::string(account)});
    if (it == state_->items.end()) return std::nullopt;
    return it->second;
  }
  void put(std::string_view service, std::string_view account, std::string_view secret) {
    const std::lock_guard lock(state_->mutex);
    state_->items[{std::string(service), std::string(account)}] = std::string(secret);
  }
  [[nodiscard]] State& state() { return *state_; }

 private:
  class Entry final : public platform::SecretEntry {
   public:
    Entry(std::shared_ptr<State> state, std::pair<std::string, std::string> key)
        : state_(std::move(state)), key_(std::move(key)) {}

    std::expected<bool, platform::SecretStoreFailure> present() const override {
      const std::lock_guard lock(state_->mutex);
      ++state_->operations;
      if (state_->locked) return std::unexpected(locked());
      return state_->items.contains(key_);
    }
    std::expected<std::string, platform::SecretStoreFailure> get() const override {
      const std::lock_guard lock(state_->mutex);
      ++state_->operations;
      if (state_->locked) return std::unexpected(locked());
      const auto it = state_->items.find(key_);
      if (it == state_->items.end()) return std::unexpected(absent());
      return it->second;
    }
    std::expected<void, platform::SecretStoreFailure> set(std::string_view secret) const override {
      const std::lock_guard lock(state_->mutex);
      ++state_->operations;
      if (state_->locked) return std::unexpected(locked());
      if (state_->refuse_set.contains(key_.second))
        return std::unexpected(platform::SecretStoreFailure{"write refused"});
      state_->items[key_] = std::string(secret);
      return {};
    }
    std::expected<void, platform::SecretStoreFailure> remove() const override {
      const std::lock_guard lock(state_->mutex);
      ++state_->operations;
      if (state_->locked) return std::unexpected(locked());
      if (state_->refuse_remove.contains(key_.second)) {
        return std::unexpected(platform::SecretStoreFailure{"removal refused"});
      }
      if (state_->items.erase(key_) == 0) return std::unexpected(absent());
      return {};
    }

    static platform::SecretStoreFailure absent() { return {"no such entry", platform::SecretFailureKind::absent}; }
    static platform::SecretStoreFailure locked() {
      return {"memory store locked", platform::SecretFailureKind::locked};
    }

   private:
    std::shared_ptr<State> state_;
    std::pair<std::string, std::string> key_;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace kyv::test
