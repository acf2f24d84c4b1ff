#include "auth/minecraft_session.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "auth/credentials.hpp"
#include "auth/replies.hpp"
#include "json/json.hpp"
#include "security/https_url.hpp"

namespace kyv::auth {

Result<void> confirm_minecraft_session(const downloads::Downloader& client, const config::AppConfig& config,
                                       const platform::SecretStore& secrets, std::string_view access_token) {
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
  const auto unreadable = [](std::string detail) {
    return LauncherError::make("MINECRAFT_SESSION_RESPONSE", "KYV TALMA вернул некорректный ответ")
        .with_detail_str(std::move(detail));
  };
  if (response->body_too_large) return fail(unreadable(*unreadable_body(*response)));

  if (!response->success()) {
    const auto reply = json::parse_value(response->body).value_or(nlohmann::json());
    return fail(LauncherError::make(fmt::format("MINECRAFT_SESSION_{}", response->status),
                                    text_at(reply, "message").value_or("KYV TALMA не подтвердил лицензионный профиль"))
                    .with_recommendation("Повторите вход через Minecraft.")
                    .with_retryable(true));
  }
  if (response->body_error) return fail(unreadable(*response->body_error));
  auto reply = json::parse_value(response->body);
  if (!reply) return fail(unreadable(reply_error_text(reply.error())));
  const auto session = text_at(*reply, "sessionToken");
  if (!session) return fail(LauncherError::make("MINECRAFT_SESSION_TOKEN_MISSING", "KYV TALMA не вернул сессию"));
  if (auto bad = control_character_in({{"sessionToken", *session}})) return fail(unreadable(std::move(*bad)));
  return secret_set(secrets, kSessionEntry, *session);
}

}  // namespace kyv::auth
