// A Microsoft sign-in killed (kill -9) between any two of its writes to the desktop's real keyring,
// then a launch: the game starts as the first player whole or as the second player whole, never as
// one of them with the other's token or ticket.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "auth/credentials.hpp"
#include "microsoft_launch_fixture.hpp"
#include "processes/child_process.hpp"
#include "renamed_secret_store.hpp"
#include "run_or_kill.hpp"

namespace kyv::lib {
namespace {

constexpr std::string_view kKillTestEntries[] = {auth::kMicrosoftDeviceEntry, auth::kMicrosoftRefreshEntry,
                                                 auth::kMinecraftAccessEntry, auth::kSessionEntry};

class SignInKill : public MicrosoftLaunchFixture {
 protected:
  SignInKill() { store = std::make_shared<test::RenamedSecretStore>(platform::system_secret_store(), service_); }

  void TearDown() override {
    MicrosoftLaunchFixture::TearDown();
    for (auto name : kKillTestEntries) (void)auth::secret_clear(*store, name);
  }

  // The sign-in's poll, in the driver, which kills itself once it has changed the store `changes`
  // times (0: never).
  test::RunEnd poll_in_driver(int changes) {
    processes::SpawnOptions options;
    options.program = KYV_SIGN_IN_DRIVER;
    options.arguments = {state->data_dir.string(), service_, test::test_pki().ca_file.string(),
                         std::to_string(changes)};
    for (const auto& entry : fake.connect_to_all()) options.arguments.push_back(entry);
    options.environment = {{"PATH", "/usr/bin:/bin"}};
    // The desktop's session bus, where its keyring answers; a sanitizer build's settings (its
    // suppressions of the keyring libraries' process-lifetime allocations).
    for (const char* name :
         {"DBUS_SESSION_BUS_ADDRESS", "HOME", "XDG_RUNTIME_DIR", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) options.environment[name] = value;
    }
    return test::run_or_kill(options, std::nullopt);
  }

  // The entries and the record as they stand, to be put back.
  struct Saved {
    std::map<std::string_view, std::optional<std::string>> entries;
    std::optional<std::string> record;
  };
  [[nodiscard]] Saved save() const {
    Saved saved;
    for (auto name : kKillTestEntries) {
      auto value = store->entry(service_, name).value()->get();
      saved.entries[name] = value ? std::optional(*value) : std::nullopt;
    }
    const auto record = state->data_dir / "account.json";
    if (fs::exists(record)) saved.record = test::read_file(record);
    return saved;
  }
  void restore(const Saved& saved) {
    for (const auto& [name, value] : saved.entries) {
      const auto entry = store->entry(service_, name).value();
      if (value) {
        ASSERT_TRUE(entry->set(*value).has_value());
      } else {
        (void)entry->remove();
      }
    }
    const auto record = state->data_dir / "account.json";
    if (saved.record) {
      test::write_file(record, *saved.record);
    } else {
      fs::remove(record);
    }
  }

  std::string service_ = fmt::format("kyv.test.sign-in-kill-{:016x}", std::random_device{}());
};

TEST_F(SignInKill, KilledBetweenAnyTwoWritesLeavesOneAccountWhole) {
  chain->serve(kFirst);
  ASSERT_EQ(call("begin_microsoft_login").kind, CommandReply::Kind::value);
  ASSERT_EQ(poll_in_driver(0), test::RunEnd::succeeded);
  ASSERT_EQ(launch_and_stop(), started_as(kFirst));
  const auto first = save();

  // The second player's sign-in, cut after its first change of the store, its second, ... until
  // it makes no more and completes.
  chain->serve(kSecond);
  std::vector<std::string> whole;
  for (int changes = 1;; ++changes) {
    SCOPED_TRACE(fmt::format("killed after {} changes", changes));
    restore(first);
    ASSERT_EQ(call("begin_microsoft_login").kind, CommandReply::Kind::value);
    const auto end = poll_in_driver(changes);
    const auto started = launch_and_stop();
    if (started == started_as(kFirst)) {
      whole.push_back(kFirst.name);
    } else if (started == started_as(kSecond)) {
      whole.push_back(kSecond.name);
    } else {
      ADD_FAILURE() << "the game started as neither player whole: " << started;
      whole.push_back("mixed");
    }
    if (end == test::RunEnd::succeeded) break;
    ASSERT_EQ(end, test::RunEnd::killed);
    ASSERT_LT(changes, 20) << "the sign-in never completed";
  }
  // Cut before it replaced the record, the sign-in left the first player; after, the second.
  ASSERT_GE(whole.size(), 2u);
  const auto switched = std::find(whole.begin(), whole.end(), kSecond.name);
  EXPECT_NE(switched, whole.begin()) << fmt::format("{}", fmt::join(whole, ", "));
  EXPECT_TRUE(std::all_of(whole.begin(), switched, [](const auto& n) { return n == kFirst.name; }) &&
              std::all_of(switched, whole.end(), [](const auto& n) { return n == kSecond.name; }))
      << fmt::format("{}", fmt::join(whole, ", "));
}

}  // namespace
}  // namespace kyv::lib
