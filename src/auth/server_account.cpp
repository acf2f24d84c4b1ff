#include "auth/server_account.hpp"

#include <array>
#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "auth/credentials.hpp"
#include "auth/replies.hpp"
#include "auth/sign_in_store.hpp"
#include "common/ascii.hpp"
#include "common/rfc3339.hpp"
#include "common/utf8.hpp"
#include "error/error_codes.hpp"
#include "security/https_url.hpp"

namespace kyv::auth {
namespace {

constexpr std::string_view kAccountApiStep = "связаться с системой аккаунтов KYV TALMA";

bool valid_username(std::string_view name) {
  if (name.size() < 3 || name.size() > 16) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

nlohmann::json optional_text(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// The request body. nlohmann::json keeps object keys sorted by byte order, which is the order the
// API receives them in: client, email, otp, password, passwordConfirmation, username.
std::string request_body(std::string_view action, std::string_view username, std::string_view password,
                         const std::optional<std::string>& email, const std::optional<std::string>& otp) {
  nlohmann::json body = nlohmann::json::object();
  body["client"] = "launcher";
  body["email"] = optional_text(email);
  body["otp"] = optional_text(otp);
  body["password"] = std::string(password);
  body["passwordConfirmation"] = action == "register" ? nlohmann::json(std::string(password)) : nlohmann::json();
  body["username"] = std::string(username);
  return body.dump();
}

std::string_view recommendation_for(std::string_view code) {
  if (code == "RATE_LIMITED") return "Подождите несколько минут и повторите попытку.";
  if (code == "TWO_FACTOR_REQUIRED" || code == "INVALID_TWO_FACTOR") {
    return "Введите код из приложения-аутентификатора или резервный код.";
  }
  return "Проверьте введённые данные.";
}

LauncherError refusal(std::string_view action, long status, std::string_view body) {
  // Anything that is no JSON object counts as an empty one.
  const auto reply = json::parse_value(body).value_or(nlohmann::json::object());
  const auto code = text_at(reply, "code");
  const auto message = text_at(reply, "message");
  // The service's own code and words win over ours.
  const auto answer = [&](const LauncherError& ours) {
    return LauncherError::passed_on(code.value_or(ours.code), message.value_or(ours.message));
  };
  // An outage or a rate limit without the service's own words is no wrong password.
  if (const bool unavailable = status >= 500 || status == 429; unavailable && !message) {
    auto refused = answer(status_error({"KYV_AUTH_{}", "Система аккаунтов KYV TALMA временно недоступна"}, status));
    const std::string_view advice =
        refused.code == "RATE_LIMITED" ? recommendation_for(refused.code) : "Повторите попытку через несколько минут.";
    return std::move(refused).with_recommendation(advice).with_retryable(true);
  }
  auto refused = answer(action == "register" ? status_error({"KYV_AUTH_{}", "Не удалось создать аккаунт"}, status)
                                             : status_error({"KYV_AUTH_{}", "Неверное имя или пароль"}, status));
  const std::string_view advice = recommendation_for(refused.code);
  return std::move(refused).with_recommendation(advice).with_retryable(true);
}

// The server session sign-out ends: the recorded account's own; without a record that tells, the
// newest one stored. A value that is none of ours is never sent.
std::optional<std::string> session_to_end(const AuthContext& context) {
  if (const auto recorded = read_account_record(context.data_dir)) {
    if (auto own = account_secret(context.secrets, kSessionEntry, *recorded)) return std::move(*own);
    return std::nullopt;
  }
  auto value = secret_get(context.secrets, kSessionEntry);
  if (!value) return std::nullopt;
  auto read = read_entry_value(*value);
  if (!read) return std::nullopt;
  if (read->bare) return std::move(read->bare);
  if (read->owned.empty()) return std::nullopt;
  return std::move(read->owned.back().secret);
}

LauncherError unreadable_server_reply(std::string_view detail) {
  return listed_error("KYV_AUTH_RESPONSE").with_detail_str(detail);
}

}  // namespace

Result<AccountSummary> register_kyv(const AuthContext& context, const Registration& registration) {
  // Byte for byte, before every other rule.
  if (registration.password != registration.password_confirmation) {
    return fail(listed_error("PASSWORD_MISMATCH"));
  }
  return server_account_auth(context, "register", registration.username, registration.password, registration.email,
                             std::nullopt);
}

Result<AccountSummary> login_kyv(const AuthContext& context, const SignIn& sign_in) {
  return server_account_auth(context, "login", sign_in.username, sign_in.password, std::nullopt, sign_in.otp);
}

Result<AccountSummary> server_account_auth(const AuthContext& context, std::string_view action,
                                           std::string_view username, std::string_view password,
                                           const std::optional<std::string>& email,
                                           const std::optional<std::string>& otp) {
  if (!valid_username(username)) {
    return fail(listed_error("INVALID_USERNAME"));
  }
  if (const auto length = common::character_count(password); length < 8 || length > 32) {
    return fail(listed_error("PASSWORD_POLICY"));
  }
  auto url = security::validate_https(fmt::format("{}/auth/{}", api_base(context.config.auth_api_url), action),
                                      security::SERVER_HOSTS);
  if (!url) return fail(std::move(url.error()));

  auto request = downloads::Request::post(
      url->text, downloads::RequestBody::json(request_body(action, username, password, email, otp)));
  request.action = std::string(kAccountApiStep);
  guard_sign_in_request(request);
  auto response = context.client.fetch(request);
  if (!response) return fail(std::move(response.error()));
  if (response->body_too_large) return fail(unreadable_server_reply(*unreadable_body(*response)));
  if (!response->success()) return fail(refusal(action, response->status, response->body));
  if (response->body_error) return fail(unreadable_server_reply(*response->body_error));
  auto reply = json::read<ApiAuthResponse>(response->body);
  if (!reply) return fail(unreadable_server_reply(reply_error_text(reply.error())));
  if (auto bad = control_character_in({{"sessionToken", reply->session_token},
                                       {"account.username", reply->account.username},
                                       {"account.uuid", reply->account.uuid}})) {
    return fail(unreadable_server_reply(*bad));
  }
  // The account signed in is the one asked for, and its uuid goes on the game's command line.
  if (common::ascii_lower(reply->account.username) != common::ascii_lower(username)) {
    return fail(unreadable_server_reply("account.username is not the name signed in with"));
  }
  if (!is_player_uuid(reply->account.uuid)) return fail(unreadable_server_reply("account.uuid is not a UUID"));
  // A sign-in whose end has passed would be answered as signed in and read as signed out at once.
  if (reply->expires_at) {
    const auto expires = common::parse_rfc3339(*reply->expires_at);
    if (!expires) return fail(unreadable_server_reply("expiresAt is not an RFC 3339 time"));
    if (common::rfc3339_time(std::chrono::floor<std::chrono::nanoseconds>(context.now())) >= *expires) {
      return fail(listed_error("KYV_AUTH_EXPIRED")
                      .with_detail_str("expiresAt " + *reply->expires_at)
                      .with_recommendation("Проверьте дату и время на компьютере и войдите снова."));
    }
  }

  AccountSummary account{.provider = std::string(kProviderKyv),
                         .username = std::move(reply->account.username),
                         .uuid = std::move(reply->account.uuid),
                         .avatar_url = std::nullopt,
                         .expires_at = std::move(reply->expires_at),
                         .authenticated = true};
  // The session and the record as one change: never one account's record with another's session.
  const SignInSecret session[] = {{kSessionEntry, std::move(reply->session_token)}};
  if (auto saved = save_sign_in(context.data_dir, context.secrets, account, session); !saved) {
    return fail(std::move(saved.error()));
  }
  return account;
}

Result<void> logout_account(const AuthContext& context) {
  if (auto session = session_to_end(context)) {
    // A refused address is simply not contacted; the local sign-out goes on either way.
    if (auto url =
            security::validate_https(api_base(context.config.auth_api_url) + "/auth/logout", security::SERVER_HOSTS)) {
      auto request = downloads::Request::post(url->text);
      request.bearer(*session);
      request.action = std::string(kAccountApiStep);
      guard_sign_in_request(request);
      // The server's answer, or the lack of one, changes nothing here.
      (void)context.client.fetch(request);
    }
  }
  // Absent entries are the normal case for most of them. A token that stays in the store (a locked
  // keyring) is reported, and the record stays so that the player can sign out again once the
  // keyring is unlocked; a store that cannot be reached at all holds nothing to delete.
  for (const auto entry : {kSessionEntry, kMicrosoftRefreshEntry, kMinecraftAccessEntry, kMicrosoftDeviceEntry}) {
    auto cleared = secret_clear(context.secrets, entry);
    if (!cleared && !keyring_unreachable(cleared.error())) return fail(std::move(cleared.error()));
  }
  const auto record = context.data_dir / kAccountFileName;
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::status(record, ec))) {
    if (!std::filesystem::remove(record, ec) && ec) return fail(error::io_error("удалить локальную сессию", ec));
  }
  return {};
}

}  // namespace kyv::auth
