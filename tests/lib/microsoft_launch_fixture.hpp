#pragma once
// Two players with Microsoft accounts on one launcher (launch_fixture.hpp), the services of their
// sign-ins faked whole (microsoft_chain_fake.hpp), and what a launch gave the game: the name, uuid
// and token on its command line and the ticket in its environment.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "launch_fixture.hpp"
#include "microsoft_chain_fake.hpp"

namespace kyv::lib {

inline const test::MicrosoftPlayer kFirst{"MsPlayerA", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"};
inline const test::MicrosoftPlayer kSecond{"MsPlayerB", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"};

// What a launch gave the game, or the launch's error.
struct Started {
  std::string username, uuid, access_token, ticket, error;

  friend bool operator==(const Started&, const Started&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Started& s) {
    if (!s.error.empty()) return out << "{launch failed: " << s.error << "}";
    return out << "{--username " << s.username << " --uuid " << s.uuid << " --accessToken " << s.access_token
               << ", ticket " << s.ticket << "}";
  }
};

// How the game starts when `player` is signed in whole: their own name, token and ticket.
inline Started started_as(const test::MicrosoftPlayer& player) {
  return {player.name, player.uuid, player.token("mc-access"),
          test::MicrosoftChainFake::ticket_for(player.token("kyv-session")), ""};
}

class MicrosoftLaunchFixture : public LaunchFixture {
 protected:
  void SetUp() override {
    LaunchFixture::SetUp();
    if (HasFatalFailure()) return;
    chain = std::make_unique<test::MicrosoftChainFake>(fake, kWeb + "/api/v1");
    ASSERT_TRUE(manifests::write_installed_manifest(game, served));
  }

  // A Microsoft sign-in as the page makes it: started, then polled once the player has confirmed.
  CommandReply microsoft_sign_in() {
    auto begun = call("begin_microsoft_login");
    if (begun.kind != CommandReply::Kind::value) return begun;
    return call("poll_microsoft_login");
  }

  // Launches, reads what the game was started with, and stops it again.
  Started launch_and_stop() {
    fs::remove(dir / "game-started");
    fs::remove(dir / "game-arguments");
    const auto reply = call("launch_game");
    Started started;
    if (reply.kind != CommandReply::Kind::value) {
      started.error = error_code(reply);
      return started;
    }
    const auto runs = game_runs(true);
    if (runs.empty()) {
      started.error = "no game started";
      return started;
    }
    const auto& env = runs.back().env;
    started.ticket = env.contains("KYV_TALMA_GAME_TICKET") ? env.at("KYV_TALMA_GAME_TICKET") : "(none)";
    // The argument file: each argument quoted on a line of its own.
    std::ifstream in(dir / "game-arguments");
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);) {
      args.push_back(line.size() >= 2 ? line.substr(1, line.size() - 2) : line);
    }
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "--username") started.username = args[i + 1];
      if (args[i] == "--uuid") started.uuid = args[i + 1];
      if (args[i] == "--accessToken") started.access_token = args[i + 1];
    }
    EXPECT_EQ(call("stop_game"), CommandReply::value("null"));
    return started;
  }

  // The account the page shows.
  [[nodiscard]] std::string signed_in_name() {
    const auto snapshot = call("refresh_snapshot");
    if (snapshot.kind != CommandReply::Kind::value) return "(" + snapshot.payload + ")";
    const auto account = nlohmann::json::parse(snapshot.payload).at("account");
    return account.is_null() ? "(nobody)" : account.at("username").get<std::string>();
  }

  std::unique_ptr<test::MicrosoftChainFake> chain;
};

}  // namespace kyv::lib
