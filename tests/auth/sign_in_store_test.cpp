// What the credential store keeps once no change of the account is under way: the signed-in
// account's own secrets and nothing else.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "auth/sign_in_store.hpp"
#include "auth_fixture.hpp"
#include "renamed_secret_store.hpp"

namespace kyv::auth {
namespace {

const AccountSummary kAlex{
    .provider = "microsoft", .username = "Alex", .uuid = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", .authenticated = true};
const AccountSummary kKyv{
    .provider = "kyv", .username = "Kyv_Player", .uuid = "cccccccccccccccccccccccccccccccc", .authenticated = true};

class SecretsOfNoAccount : public AuthFixture {};

// Left by an earlier run: an earlier account's tokens after a switch, a sign-in cut off between its
// writes, a pending Microsoft sign-in no page waits for, a value that is none of ours.
TEST_F(SecretsOfNoAccount, OnlyTheSignedInAccountsOwnAreKept) {
  const auto owned = [](std::vector<OwnedSecret> secrets) { return owned_entry_text(secrets); };
  const OwnedSecret alex_access{"microsoft", kAlex.uuid, "alex-token"};
  const OwnedSecret other_access{"microsoft", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", "other-token"};
  const std::string pending = R"({"device_code":"d","interval":5,"expires_at":99999999999})";
  struct Case {
    const char* name;
    std::optional<AccountSummary> recorded;
    AccountState before;
    AccountState after;  // its record as `before` had it
  } cases[] = {
      {"a sign-in cut off before its record",
       kAlex,
       {.device = pending,
        .refresh = owned({{"microsoft", kAlex.uuid, "alex-refresh"}, {"microsoft", other_access.uuid, "r"}}),
        .access = owned({alex_access, other_access}),
        .session = owned({{"microsoft", kAlex.uuid, "alex-session"}})},
       {.refresh = "alex-refresh @microsoft/" + kAlex.uuid,
        .access = "alex-token @microsoft/" + kAlex.uuid,
        .session = "alex-session @microsoft/" + kAlex.uuid}},
      {"nobody signed in",
       std::nullopt,
       {.device = pending, .refresh = "r", .access = owned({alex_access}), .session = "s"},
       {}},
      {"an earlier release's tokens beside a server account's record: its session alone is its own",
       kKyv,
       {.refresh = "r", .access = "t", .session = "s"},
       {.session = "s"}},
      {"a value that is none of ours",
       kAlex,
       {.access = owned({alex_access}), .session = " {\"secrets\":[]}"},
       {.access = "alex-token @microsoft/" + kAlex.uuid}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    secrets.state().items.clear();
    std::filesystem::remove(data / "account.json");
    if (c.recorded) {
      ASSERT_TRUE(save_account(data.path(), *c.recorded));
    }
    const std::pair<std::string_view, std::optional<std::string>> entries[] = {
        {kMicrosoftDeviceEntry, c.before.device},
        {kMicrosoftRefreshEntry, c.before.refresh},
        {kMinecraftAccessEntry, c.before.access},
        {kSessionEntry, c.before.session}};
    for (const auto& [name, value] : entries) {
      if (value) put(name, *value);
    }
    auto expected = c.after;
    expected.record = record();

    remove_secrets_of_no_account(data.path(), secrets, true);
    EXPECT_EQ(state(), expected);
  }
}

// What the launcher cannot tell the owner of stays: the secrets beside a record it cannot read, and
// a locked keyring's, which is not asked to unlock.
TEST_F(SecretsOfNoAccount, NothingIsTouchedWithoutAReadableRecordOrAnOpenKeyring) {
  put(kSessionEntry, "s");
  put(kMinecraftAccessEntry, "t");
  put(kMicrosoftDeviceEntry, "{}");
  test::write_file(data / "account.json", "{");
  const auto before = state();
  remove_secrets_of_no_account(data.path(), secrets, true);
  EXPECT_EQ(state(), before);

  std::filesystem::remove(data / "account.json");
  secrets.state().locked = true;
  const auto operations = secrets.state().operations;
  remove_secrets_of_no_account(data.path(), secrets, true);
  secrets.state().locked = false;
  EXPECT_EQ(state(), (AccountState{.device = "{}", .access = "t", .session = "s"}));
  EXPECT_EQ(secrets.state().operations, operations + 1) << "one question, answered without unlocking";
}

// Two sign-ins stored at the same moment (a Microsoft sign-in's poll and the form's server sign-in),
// on the desktop's real keyring. Their writes used to interleave: one account recorded beside the
// other's tokens, every launch refused. Whichever is stored last is signed in, with its own
// secrets alone.
TEST(SaveSignIn, TwoSignInsStoredAtOnceLeaveOneAccountWhole) {
  const auto store = std::make_shared<test::RenamedSecretStore>(
      platform::system_secret_store(), fmt::format("kyv.test.sign-in-race-{:016x}", std::random_device{}()));
  const auto clear = [&] {
    for (auto name : {kMicrosoftRefreshEntry, kMinecraftAccessEntry, kSessionEntry, kMicrosoftDeviceEntry}) {
      (void)secret_clear(*store, name);
    }
  };
  test::TempDir data;
  const std::vector<SignInSecret> alex_secrets = {
      {kMicrosoftRefreshEntry, "alex-refresh"}, {kMinecraftAccessEntry, "alex-token"}, {kSessionEntry, "alex-session"}};
  const std::vector<SignInSecret> kyv_secrets = {{kSessionEntry, "kyv-session"}};
  for (int run = 0; run < 60; ++run) {
    SCOPED_TRACE(run);
    std::latch start(2);
    const auto sign_in = [&](const AccountSummary& account, const std::vector<SignInSecret>& secrets) {
      start.arrive_and_wait();
      return save_sign_in(data.path(), *store, account, secrets);
    };
    auto microsoft = std::async(std::launch::async, sign_in, kAlex, alex_secrets);
    auto server = std::async(std::launch::async, sign_in, kKyv, kyv_secrets);
    ASSERT_TRUE(microsoft.get().has_value());
    ASSERT_TRUE(server.get().has_value());

    // The account recorded reads as signed in, and a launch takes its own secrets.
    const auto recorded = load_account(data.path(), *store, std::chrono::system_clock::now());
    ASSERT_TRUE(recorded.has_value() && recorded->has_value());
    EXPECT_TRUE((*recorded)->authenticated);
    const auto secrets = launch_secrets(*store, **recorded);
    EXPECT_TRUE(secrets.has_value()) << (*recorded)->username << ": " << secrets.error().code;
    // No secret of the other account is left.
    for (auto name : {kMicrosoftRefreshEntry, kMinecraftAccessEntry, kSessionEntry}) {
      const auto value = secret_find(*store, name);
      ASSERT_TRUE(value.has_value());
      if (!*value) continue;
      const auto read = read_entry_value(**value);
      ASSERT_TRUE(read.has_value()) << **value;
      for (const auto& one : read->owned) {
        EXPECT_TRUE(owned_by(one, **recorded)) << name << " holds " << one.uuid << " beside " << (*recorded)->uuid;
      }
    }
    // The next run starts from whichever stood.
  }
  clear();
}

}  // namespace
}  // namespace kyv::auth
