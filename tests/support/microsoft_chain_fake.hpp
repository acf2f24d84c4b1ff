#pragma once
// The services one player's Microsoft sign-in meets, on an HttpsFake under their real host names:
// the device code, the token poll, Xbox Live, XSTS, the game services' login and profile, then the
// server's account API, which confirms a game token with the session it issued for that token's
// player and hands out a game ticket that names the session it was asked with. Each player's
// tokens carry the player's uuid, so a test sees whose token reached the game.
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "https_fake.hpp"

namespace kyv::test {

struct MicrosoftPlayer {
  std::string name;  // the game profile's name
  std::string uuid;

  // The player's token of a kind ("mc-access", "kyv-session", "ms-refresh", ...).
  [[nodiscard]] std::string token(std::string_view kind) const { return std::string(kind) + "-" + uuid; }
};

// Where a sign-in stops: the step whose service refuses it.
enum class ChainStep { none, device_token, xbox, xsts, game_token, profile, confirmation };

class MicrosoftChainFake {
 public:
  // `server_api`: the server's account API, "https://<web host>/api/v1".
  MicrosoftChainFake(HttpsFake& fake, std::string server_api) : fake_(fake), api_(std::move(server_api)) {
    fake_.on("POST", api_ + "/auth/minecraft-session", [this](const FakeRequest& request) {
      const auto body = nlohmann::json::parse(request.body, nullptr, false);
      const std::string token = body.is_object() ? body.value("accessToken", "") : "";
      const std::lock_guard lock(mutex_);
      const auto known = confirmed_.find(token);
      FakeResponse response;
      if (known == confirmed_.end()) {
        response.status = token == refused_token_ ? 503 : 401;
        response.body = "<html>unavailable</html>";
      } else {
        response.body = nlohmann::json{{"sessionToken", known->second}}.dump();
      }
      return response;
    });
    // The game profile a game token opens: its own player's, refused for a token it never issued.
    fake_.on("GET", "https://api.minecraftservices.com/minecraft/profile", [this](const FakeRequest& request) {
      const std::string token = request.header("authorization").value_or("").substr(std::string("Bearer ").size());
      const std::lock_guard lock(mutex_);
      const auto known = profiles_.find(token);
      FakeResponse response;
      if (known == profiles_.end()) {
        response.status = 401;
      } else {
        std::tie(response.status, response.body) = known->second;
      }
      return response;
    });
    fake_.on("POST", api_ + "/auth/game-ticket", [](const FakeRequest& request) {
      const std::string session = request.header("authorization").value_or("").substr(std::string("Bearer ").size());
      FakeResponse response;
      response.body = nlohmann::json{{"ticket", ticket_for(session)}}.dump();
      return response;
    });
  }

  // The ticket the server issues for `session`.
  static std::string ticket_for(std::string_view session) { return "ticket-for-" + std::string(session); }

  // From now on a sign-in is `player`'s, refused at `failing` (none: it completes).
  void serve(const MicrosoftPlayer& player, ChainStep failing = ChainStep::none) {
    const auto refused = [&](ChainStep step, int status, std::string body) {
      return failing == step ? std::pair{status, std::string("{\"error\":\"refused\"}")}
                             : std::pair{200, std::move(body)};
    };
    fake_.respond("POST", "https://login.live.com/oauth20_connect.srf", 200,
                  nlohmann::json{{"device_code", player.token("device-code")},
                                 {"user_code", "CODE-" + player.name},
                                 {"verification_uri", "https://www.microsoft.com/link"},
                                 {"expires_in", 900},
                                 {"interval", 1}}
                      .dump());
    const auto token = failing == ChainStep::device_token
                           ? std::pair{400, std::string(R"({"error":"expired_token"})")}
                           : std::pair{200, nlohmann::json{{"access_token", player.token("ms-access")},
                                                           {"refresh_token", player.token("ms-refresh")}}
                                                .dump()};
    fake_.respond("POST", "https://login.live.com/oauth20_token.srf", token.first, token.second);
    const auto xbox = refused(ChainStep::xbox, 401, nlohmann::json{{"Token", player.token("xbl")}}.dump());
    fake_.respond("POST", "https://user.auth.xboxlive.com/user/authenticate", xbox.first, xbox.second);
    const auto xsts = refused(
        ChainStep::xsts, 401,
        nlohmann::json{{"Token", player.token("xsts")}, {"DisplayClaims", {{"xui", {{{"uhs", "uhs-" + player.uuid}}}}}}}
            .dump());
    fake_.respond("POST", "https://xsts.auth.xboxlive.com/xsts/authorize", xsts.first, xsts.second);
    const auto login =
        refused(ChainStep::game_token, 403,
                nlohmann::json{{"access_token", player.token("mc-access")}, {"expires_in", 86400}}.dump());
    fake_.respond("POST", "https://api.minecraftservices.com/authentication/login_with_xbox", login.first,
                  login.second);
    const std::lock_guard lock(mutex_);
    profiles_[player.token("mc-access")] =
        refused(ChainStep::profile, 404, nlohmann::json{{"id", player.uuid}, {"name", player.name}}.dump());
    if (failing == ChainStep::confirmation) {
      confirmed_.erase(player.token("mc-access"));
      refused_token_ = player.token("mc-access");
    } else {
      confirmed_[player.token("mc-access")] = player.token("kyv-session");
    }
  }

 private:
  HttpsFake& fake_;
  std::string api_;
  std::mutex mutex_;
  // The game profile each game token opens: status and body.
  std::map<std::string, std::pair<int, std::string>, std::less<>> profiles_;
  // Game tokens the server confirms, with the session it issues for each.
  std::map<std::string, std::string, std::less<>> confirmed_;
  // The one it answers with an outage.
  std::string refused_token_;
};

}  // namespace kyv::test
