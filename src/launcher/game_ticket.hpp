#pragma once
// The server's game ticket: the signed-in player's server session exchanged for a text the game
// receives in its environment.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "downloads/downloader.hpp"
#include "error/launcher_error.hpp"
#include "json/json.hpp"

namespace kyv::launcher {

inline constexpr std::string_view kGameTicketEnvName = "KYV_TALMA_GAME_TICKET";
inline constexpr std::size_t kMaxGameTicketBytes = 4096;
// The whole reply that carries it, read into memory at most this far.
inline constexpr std::size_t kMaxGameTicketReplyBytes = 64 * 1024;
[[nodiscard]] std::string game_ticket_env_name();

struct GameTicketResponse {
  std::string ticket;
};

inline auto describe(json::tag<GameTicketResponse>) {
  using namespace json;
  return record<GameTicketResponse>("GameTicketResponse", required("ticket", &GameTicketResponse::ticket));
}

// Where the signed-in account's server session comes from, each of them the account's own (never
// another account's that shares the credential store): the session stored for it; for a Microsoft
// account its game-services token, and the confirmation of its game profile, which answers (and
// keeps) a fresh server session.
struct TicketSessionSource {
  std::optional<std::string> stored_session;
  std::optional<std::string> minecraft_access_token;
  std::function<Result<std::string>(std::string_view minecraft_access_token)> confirm_minecraft_session;
};

// The ticket, or none when no server session can be found (nothing is sent then); a failed
// confirmation counts as none. Once a session is found, every failure of the exchange is the
// answer:
//   INVALID_URL, INSECURE_URL, HOST_NOT_ALLOWED   authApiUrl is not https on the server's host
//   NETWORK_ERROR                                  no answer
//   GAME_TICKET_<status>                           a status outside 2xx (a refused redirect included)
//   GAME_TICKET_RESPONSE                           the body cannot be read as {"ticket": text}, or
//                                                  the ticket holds a NUL (it could not reach the game whole)
//   GAME_TICKET_INVALID                            a ticket over 4096 bytes
[[nodiscard]] Result<std::optional<std::string>> request_game_ticket(const downloads::Downloader& downloader,
                                                                     const config::AppConfig& config,
                                                                     const TicketSessionSource& sessions);

}  // namespace kyv::launcher
