/*
 * Gets the game ticket. It first finds a server session, using the stored one if present, or else
 * a Microsoft game-services token confirmed for a fresh session. It then POSTs to the auth API's
 * game-ticket endpoint with that session as bearer token, and checks the reply's size, JSON shape
 * and content before handing the ticket on. With no session, no request is made and the result is
 * empty rather than an error.
 */
#include "launcher/game_ticket.hpp"

#include "error/error_codes.hpp"
#include "security/host_lists.hpp"
#include "security/https_url.hpp"

namespace kyv::launcher {
namespace {

// The stored session wins even when a token is also present. A failed confirmation is turned into
// none, so the launch goes on without a ticket instead of failing.
std::optional<std::string> find_session(const TicketSessionSource& sessions) {
  if (sessions.stored_session) return sessions.stored_session;
  if (!sessions.minecraft_access_token) return std::nullopt;
  // A Microsoft sign-in whose server session is gone: confirming the game profile gives a new one.
  auto confirmed = sessions.confirm_minecraft_session(*sessions.minecraft_access_token);
  if (!confirmed) return std::nullopt;
  return std::move(*confirmed);
}

LauncherError response_error(std::string_view detail) {
  return listed_error("GAME_TICKET_RESPONSE").with_detail_str(detail);
}

LauncherError refusal(const downloads::Response& response) {
  // The code is built from the HTTP status, so a 403 becomes GAME_TICKET_403. A JSON object body
  // with a string "message" replaces the text but keeps that code.
  auto refused = error::status_error("GAME_TICKET_{}", response.status);
  if (auto body = json::parse_value(response.body); body && body->is_object()) {
    if (auto found = body->find("message"); found != body->end() && found->is_string())
      refused = LauncherError::passed_on(refused.code, found->get<std::string>());
  }
  return std::move(refused)
      .with_recommendation("Выйдите из KYV TALMA ID, войдите снова и повторите запуск.")
      .with_retryable(true);
}

}  // namespace

std::string game_ticket_env_name() { return std::string(kGameTicketEnvName); }

Result<std::optional<std::string>> request_game_ticket(const downloads::Downloader& downloader,
                                                       const config::AppConfig& config,
                                                       const TicketSessionSource& sessions) {
  const auto session = find_session(sessions);
  if (!session) return std::optional<std::string>{};

  // Trailing slashes are trimmed so that a base ending in "//" still gets exactly one slash before
  // "/auth/game-ticket".
  std::string_view base = config.auth_api_url;
  while (base.ends_with('/')) base.remove_suffix(1);
  auto url = security::validate_https(std::string(base) + "/auth/game-ticket", security::SERVER_HOSTS);
  if (!url) return fail(std::move(url.error()));

  auto request = downloads::Request::post(url->text);
  request.bearer(*session);
  request.action = "получить игровую авторизацию KYV TALMA";
  // The reply is read whole: a ticket of 4 KiB in its JSON never needs more than this.
  request.max_body_bytes = kMaxGameTicketReplyBytes;
  auto response = downloader.fetch(request);
  if (!response) return fail(std::move(response.error()));
  if (!response->success()) return fail(refusal(*response));
  // This is checked before body_error and parsing, so a reply cut at the 64 KiB limit counts as an
  // invalid ticket, not as an unreadable response.
  if (response->body_too_large) {
    return fail(listed_error("GAME_TICKET_INVALID"));
  }
  if (response->body_error) return fail(response_error(*response->body_error));

  auto reply = json::read<GameTicketResponse>(response->body);
  if (!reply) return fail(response_error(reply.error().description));
  // The JSON was readable but the ticket itself is over 4096 bytes. It is rejected rather than
  // passed into the environment.
  if (reply->ticket.size() > kMaxGameTicketBytes) {
    return fail(listed_error("GAME_TICKET_INVALID"));
  }
  // An environment value ends at its first NUL: the game would get a silently cut ticket.
  if (reply->ticket.find('\0') != std::string::npos) return fail(response_error("ticket contains a NUL character"));
  return std::optional<std::string>(std::move(reply->ticket));
}

}  // namespace kyv::launcher
