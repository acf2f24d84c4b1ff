/*
 * Asks the server's account system to confirm a game-services token and hand back its own session
 * for it. The reply goes through checks in a set order: a transport failure, a body over the size
 * limit, a refusal by status, a body cut off in transit, unreadable JSON, a missing "sessionToken"
 * and a control character in it. Only a reply that passes all of them yields the token.
 */
#include "auth/minecraft_session.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "auth/replies.hpp"
#include "error/error_codes.hpp"
#include "json/json.hpp"
#include "security/https_url.hpp"

namespace kyv::auth {

Result<std::string> confirm_minecraft_session(const downloads::Downloader& client, const config::AppConfig& config,
                                              std::string_view access_token) {
  auto url =
      security::validate_https(api_base(config.auth_api_url) + "/auth/minecraft-session", security::SERVER_HOSTS);
  if (!url) return fail(std::move(url.error()));
  nlohmann::json body = nlohmann::json::object();
  body["accessToken"] = std::string(access_token);
  auto request = downloads::Request::post(url->text, downloads::RequestBody::json(body.dump()));
  request.action = "подтвердить лицензию в KYV TALMA";
  guard_sign_in_request(request);
  auto response = client.fetch(request);
  if (!response) return fail(std::move(response.error()));
  const auto unreadable = [](std::string_view detail) {
    return listed_error("MINECRAFT_SESSION_RESPONSE").with_detail_str(detail);
  };
  // Checked before the status, so an oversized refusal body is never parsed for its message.
  if (response->body_too_large) return fail(unreadable(*unreadable_body(*response)));

  if (!response->success()) {
    // A refusal body that is not JSON becomes null, so text_at finds no "message" and the status
    // error's own message stands. The code stays MINECRAFT_SESSION_<status> either way, e.g. 403
    // gives MINECRAFT_SESSION_403.
    const auto reply = json::parse_value(response->body).value_or(nlohmann::json());
    const auto ours = status_error("MINECRAFT_SESSION_{}", response->status);
    return fail(LauncherError::passed_on(ours.code, text_at(reply, "message").value_or(ours.message))
                    .with_recommendation("Повторите вход через Minecraft.")
                    .with_retryable(true));
  }
  if (response->body_error) return fail(unreadable(*response->body_error));
  auto reply = json::parse_value(response->body);
  if (!reply) return fail(unreadable(reply_error_text(reply.error())));
  auto session = text_at(*reply, "sessionToken");
  if (!session) return fail(listed_error("MINECRAFT_SESSION_TOKEN_MISSING"));
  // The detail names the field only, never the token itself.
  if (auto bad = control_character_in({{"sessionToken", *session}})) return fail(unreadable(*bad));
  return std::move(*session);
}

}  // namespace kyv::auth
