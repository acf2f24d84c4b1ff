// One poll of a Microsoft sign-in run as a process of its own on the desktop's real credential
// store, for the test that kills it between two of its writes (sign_in_kill_test.cpp):
//
//   kyv_sign_in_driver <data folder> <service> <CA file> <changes> <connect-to>...
//
// Its entries live under <service> instead of the launcher's own. Once the store has been changed
// <changes> times (a write or a removal; 0: never) it kills itself (SIGKILL) on the spot, before
// anything else happens. Exits 0 when the sign-in completed, else 1 with the error's code on
// standard output.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "../support/renamed_secret_store.hpp"
#include "auth/microsoft_login.hpp"
#include "config/app_config.hpp"
#include "downloads/downloader.hpp"

namespace {

using kyv::platform::SecretEntry;
using kyv::platform::SecretStore;
using kyv::platform::SecretStoreFailure;

int changes_left = 0;

void changed() {
  if (changes_left > 0 && --changes_left == 0) std::raise(SIGKILL);
}

class KillingEntry final : public SecretEntry {
 public:
  explicit KillingEntry(std::unique_ptr<SecretEntry> entry) : entry_(std::move(entry)) {}
  std::expected<bool, SecretStoreFailure> present() const override { return entry_->present(); }
  std::expected<std::string, SecretStoreFailure> get() const override { return entry_->get(); }
  std::expected<void, SecretStoreFailure> set(std::string_view secret) const override {
    auto done = entry_->set(secret);
    if (done) changed();
    return done;
  }
  std::expected<void, SecretStoreFailure> remove() const override {
    auto done = entry_->remove();
    if (done) changed();
    return done;
  }

 private:
  std::unique_ptr<SecretEntry> entry_;
};

class KillingStore final : public SecretStore {
 public:
  explicit KillingStore(std::shared_ptr<SecretStore> store) : store_(std::move(store)) {}
  std::expected<std::unique_ptr<SecretEntry>, SecretStoreFailure> entry(std::string_view service,
                                                                        std::string_view account) const override {
    auto entry = store_->entry(service, account);
    if (!entry) return std::unexpected(std::move(entry.error()));
    return std::make_unique<KillingEntry>(std::move(*entry));
  }

 private:
  std::shared_ptr<SecretStore> store_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fputs("usage: kyv_sign_in_driver <data> <service> <CA file> <changes> <connect-to>...\n", stderr);
    return 2;
  }
  changes_left = std::atoi(argv[4]);
  kyv::downloads::DownloaderOptions options;
  options.extra_ca_file = argv[3];
  for (int i = 5; i < argc; ++i) options.connect_to.emplace_back(argv[i]);
  auto downloader = kyv::downloads::Downloader::create(std::move(options));
  auto config = kyv::config::parse_app_config(kyv::config::builtin_config_text());
  if (!downloader || !config) return 2;
  const KillingStore store(
      std::make_shared<kyv::test::RenamedSecretStore>(kyv::platform::system_secret_store(), argv[2]));
  const kyv::auth::AuthContext context{std::filesystem::path(argv[1]), *config, *downloader, store,
                                       [] { return std::chrono::system_clock::now(); }};
  auto account = kyv::auth::complete_microsoft_login(context);
  if (!account) {
    std::printf("%s\n", account.error().code.c_str());
    return 1;
  }
  return 0;
}
