// A second player's Microsoft sign-in on a launcher where a first player is signed in, through the
// commands the page calls, against fakes of the whole chain; then a launch, judged by what the game
// got (microsoft_launch_fixture.hpp).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "auth/credentials.hpp"
#include "file_size_limit.hpp"
#include "microsoft_launch_fixture.hpp"

namespace kyv::lib {
namespace {

class SignInSwitch : public MicrosoftLaunchFixture {
 protected:
  // The signed-in account's entries and record, as stored.
  [[nodiscard]] std::vector<std::optional<std::string>> stored() const {
    std::vector<std::optional<std::string>> out;
    for (auto entry : {auth::kMicrosoftRefreshEntry, auth::kMinecraftAccessEntry, auth::kSessionEntry}) {
      out.push_back(secrets->value(auth::credential_service(), entry));
    }
    const auto record = state->data_dir / "account.json";
    out.push_back(fs::exists(record) ? std::optional(test::read_file(record)) : std::nullopt);
    return out;
  }
};

TEST_F(SignInSwitch, ASecondSignInThatFailsAnywhereLeavesTheFirstAccountsLaunchAsItWas) {
  chain->serve(kFirst);
  const auto first = microsoft_sign_in();
  ASSERT_EQ(first.kind, CommandReply::Kind::value) << first.payload;
  ASSERT_EQ(launch_and_stop(), started_as(kFirst));
  const auto before = stored();

  enum class Trouble { chain, keyring_refuses_the_game_token, record_unwritable };
  struct Row {
    const char* name;
    test::ChainStep step;
    Trouble trouble;
    const char* code;
  } rows[] = {
      {"the device token", test::ChainStep::device_token, Trouble::chain, "MICROSOFT_LOGIN_FAILED"},
      {"Xbox Live", test::ChainStep::xbox, Trouble::chain, "XBOX_LOGIN_FAILED"},
      {"XSTS", test::ChainStep::xsts, Trouble::chain, "XSTS_LOGIN_FAILED"},
      {"the game token", test::ChainStep::game_token, Trouble::chain, "MINECRAFT_LICENSE_FAILED"},
      {"the game profile", test::ChainStep::profile, Trouble::chain, "MINECRAFT_PROFILE_FAILED"},
      {"the server's confirmation", test::ChainStep::confirmation, Trouble::chain, "MINECRAFT_SESSION_503"},
      {"the keyring's write", test::ChainStep::none, Trouble::keyring_refuses_the_game_token, "KEYRING_WRITE"},
      {"account.json unwritable", test::ChainStep::none, Trouble::record_unwritable, "IO_ERROR"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    chain->serve(kSecond, row.step);
    CommandReply failed;
    if (row.trouble == Trouble::keyring_refuses_the_game_token) {
      secrets->state().refuse_set = {std::string(auth::kMinecraftAccessEntry)};
      failed = microsoft_sign_in();
      secrets->state().refuse_set.clear();
    } else if (row.trouble == Trouble::record_unwritable) {
      ASSERT_EQ(call("begin_microsoft_login").kind, CommandReply::Kind::value);
      const test::FileSizeLimit full_disk(16);
      failed = call("poll_microsoft_login");
    } else {
      failed = microsoft_sign_in();
    }
    ASSERT_EQ(error_code(failed), row.code) << failed.payload;

    // The first account's entries and record exactly as they were, and the same launch.
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(signed_in_name(), kFirst.name);
    EXPECT_EQ(launch_and_stop(), started_as(kFirst));
  }

  // The second sign-in done whole: the game starts as the second player, with their own token.
  chain->serve(kSecond);
  const auto second = microsoft_sign_in();
  ASSERT_EQ(second.kind, CommandReply::Kind::value) << second.payload;
  EXPECT_EQ(signed_in_name(), kSecond.name);
  EXPECT_EQ(launch_and_stop(), started_as(kSecond));
}

// A record and a token of two accounts, however they came side by side (here the record of a backup
// put back over a later sign-in's): the launch refuses before anything else, saying why.
TEST_F(SignInSwitch, ARecordBesideAnotherAccountsTokenStartsNothing) {
  chain->serve(kFirst);
  ASSERT_EQ(microsoft_sign_in().kind, CommandReply::Kind::value);
  const auto first_record = test::read_file(state->data_dir / "account.json");
  chain->serve(kSecond);
  ASSERT_EQ(microsoft_sign_in().kind, CommandReply::Kind::value);
  test::write_file(state->data_dir / "account.json", first_record);
  fake.clear_requests();

  const auto refused = call("launch_game");
  EXPECT_EQ(refused.payload, R"({"code":"ACCOUNT_MISMATCH","message":"Сохранённый вход принадлежит другому аккаунту",)"
                             R"("recommendation":"Выйдите из аккаунта и войдите снова.","retryable":false})");
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(game_runs().empty());
}

// A pair the previous release left mixed: the first player's record beside the second player's game
// token stored bare (the second player's sign-in stored it, then failed at the server's
// confirmation). A bare token names no account: the game services are asked once whose it is,
// before its first use, and another player's token never starts the game.
TEST_F(SignInSwitch, ABareGameTokenIsUsedOnlyOnceTheGameServicesSayItIsTheAccountsOwn) {
  chain->serve(kSecond);
  chain->serve(kFirst);
  ASSERT_EQ(microsoft_sign_in().kind, CommandReply::Kind::value);
  const auto service = auth::credential_service();
  struct Row {
    const char* name;
    std::string bare;
    std::string outcome;  // an error code, or the player the game starts as
  } rows[] = {
      {"another player's", kSecond.token("mc-access"), "ACCOUNT_MISMATCH"},
      {"one the game services do not know", "mc-access-of-nobody", "SESSION_UNCONFIRMED"},
      {"the player's own", kFirst.token("mc-access"), kFirst.name},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    secrets->put(service, auth::kMinecraftAccessEntry, row.bare);
    const auto started = launch_and_stop();
    if (row.outcome == kFirst.name) {
      EXPECT_EQ(started, started_as(kFirst));
      // Confirmed once: kept as the player's from now on.
      EXPECT_EQ(secrets->value(service, auth::kMinecraftAccessEntry),
                auth::owned_entry_text({{"microsoft", kFirst.uuid, row.bare}}));
    } else {
      EXPECT_EQ(started.error, row.outcome) << started;
      EXPECT_EQ(secrets->value(service, auth::kMinecraftAccessEntry), row.bare);
    }
  }
}

}  // namespace
}  // namespace kyv::lib
