// A second player's Microsoft sign-in on a launcher where a first player is signed in, through the
// commands the page calls, against fakes of the whole chain; then a launch, judged by what the game
// got (microsoft_launch_fixture.hpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "auth/credentials.hpp"
#include "file_size_limit.hpp"
#include "microsoft_launch_fixture.hpp"
#include "platform/secret_store.hpp"
#include "renamed_secret_store.hpp"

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

// Two sign-ins that end at the same moment, on the desktop's real keyring: a Microsoft sign-in's
// poll and the account form's sign-in of a server account, the form's answered only once the poll
// has reached its last request, so both stores would run together. They used to interleave their
// writes: one player recorded as signed in, the other's token beside the record, and every launch
// refused until a new sign-in. Whichever ends last is signed in, with its own secrets alone, and
// the page and the launch agree on who it is.
class SignInRace : public MicrosoftLaunchFixture {
 protected:
  SignInRace() { store = std::make_shared<test::RenamedSecretStore>(platform::system_secret_store(), service_); }

  void TearDown() override {
    MicrosoftLaunchFixture::TearDown();
    for (auto name : {auth::kMicrosoftDeviceEntry, auth::kMicrosoftRefreshEntry, auth::kMinecraftAccessEntry,
                      auth::kSessionEntry}) {
      (void)auth::secret_clear(*store, name);
    }
  }

  // What has reached the fakes in this run, and a wait for it (a generous deadline, never a fixed
  // time): false when it never came.
  void reached(const std::string& what) {
    const std::lock_guard lock(mutex_);
    reached_.push_back(what);
    changed_.notify_all();
  }
  bool wait_for(const std::string& what) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60),
                             [&] { return std::find(reached_.begin(), reached_.end(), what) != reached_.end(); });
  }
  void next_run() {
    const std::lock_guard lock(mutex_);
    reached_.clear();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> reached_;
  std::string service_ = fmt::format("kyv.test.sign-in-race-{:016x}", std::random_device{}());
};

TEST_F(SignInRace, TwoSignInsEndingTogetherLeaveOneAccountWhole) {
  const test::MicrosoftPlayer server_player{"KyvPlayer", "cccccccccccccccccccccccccccccccc"};
  chain->serve(kSecond);
  fake.on("POST", "https://login.live.com/oauth20_token.srf", [this](const test::FakeRequest&) {
    reached("poll");
    test::FakeResponse response;
    response.body =
        nlohmann::json{{"access_token", kSecond.token("ms-access")}, {"refresh_token", kSecond.token("ms-refresh")}}
            .dump();
    return response;
  });
  fake.on("POST", kWeb + "/api/v1/auth/minecraft-session", [this](const test::FakeRequest&) {
    reached("poll's last request");
    test::FakeResponse response;
    response.body = nlohmann::json{{"sessionToken", kSecond.token("kyv-session")}}.dump();
    return response;
  });
  fake.on("POST", kWeb + "/api/v1/auth/login", [&](const test::FakeRequest&) {
    // Where the poll has already ended, this comes at once.
    (void)wait_for("poll's last request");
    test::FakeResponse response;
    response.body = nlohmann::json{{"sessionToken", server_player.token("kyv-session")},
                                   {"account", {{"username", server_player.name}, {"uuid", server_player.uuid}}}}
                        .dump();
    return response;
  });
  const std::string form =
      nlohmann::json{{"username", server_player.name}, {"password", "pa55-word-secret"}, {"otp", nullptr}}.dump();
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    next_run();
    ASSERT_EQ(call("begin_microsoft_login").kind, CommandReply::Kind::value);
    // The poll first, so that the form's sign-in is the one that comes while the other runs.
    auto poll = test::start_command(state, "poll_microsoft_login", "{}");
    ASSERT_TRUE(wait_for("poll"));
    auto login = test::start_command(state, "login_kyv", form);
    const auto polled = poll.get();
    const auto logged_in = login.get();
    ASSERT_EQ(polled.kind, CommandReply::Kind::value) << polled.payload;
    ASSERT_EQ(logged_in.kind, CommandReply::Kind::value) << logged_in.payload;

    // The page shows an account signed in, and the launch takes that account's own secrets.
    const auto recorded = auth::read_account_record(state->data_dir);
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(signed_in_name(), recorded->username);
    const auto shown = auth::load_account(state->data_dir, *store, std::chrono::system_clock::now());
    ASSERT_TRUE(shown.has_value() && shown->has_value());
    EXPECT_TRUE((*shown)->authenticated) << (*shown)->username;
    const auto secrets = auth::launch_secrets(*store, *recorded);
    EXPECT_TRUE(secrets.has_value()) << recorded->username << ": " << secrets.error().code;
    // No entry holds a secret of the other account.
    for (auto name : {auth::kMicrosoftRefreshEntry, auth::kMinecraftAccessEntry, auth::kSessionEntry}) {
      const auto value = auth::secret_find(*store, name);
      ASSERT_TRUE(value.has_value());
      if (!*value) continue;
      const auto read = auth::read_entry_value(**value);
      ASSERT_TRUE(read.has_value()) << name << ": " << **value;
      for (const auto& one : read->owned) {
        EXPECT_EQ(one.uuid, recorded->uuid) << name << " of " << recorded->username;
      }
    }
  }
  // A launch of the one signed in at the end starts the game as that player.
  const auto recorded = auth::read_account_record(state->data_dir);
  ASSERT_TRUE(recorded.has_value());
  const auto started = launch_and_stop();
  EXPECT_EQ(started.username, recorded->username) << started;
  EXPECT_EQ(started.uuid, recorded->uuid) << started;
}

}  // namespace
}  // namespace kyv::lib
