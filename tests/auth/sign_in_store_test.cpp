// What the credential store keeps once no change of the account is under way: the signed-in
// account's own secrets and nothing else.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/sign_in_store.hpp"
#include "auth_fixture.hpp"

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

}  // namespace
}  // namespace kyv::auth
