/*
 * Finishes the Microsoft device-code sign-in as a chain of exchanges, each step returning only
 * what the next one needs. The chain reads the pending entry, polls the token endpoint for
 * Microsoft's tokens, then gets an Xbox Live user token, an XSTS token with its user hash, the
 * game-services token, the game profile and a server session. Nothing is stored until the whole
 * chain succeeds; save_sign_in then writes the record and every secret together.
 * complete_microsoft_login wraps the chain, and confirm_unowned_game_token reuses the profile
 * fetch to adopt a bare stored game token.
 */
#include "auth/microsoft_login.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "auth/credentials.hpp"
#include "auth/microsoft_device.hpp"
#include "auth/minecraft_session.hpp"
#include "auth/replies.hpp"
#include "auth/sign_in_store.hpp"
#include "common/ascii.hpp"
#include "common/rfc3339.hpp"
#include "error/error_codes.hpp"
#include "json/json.hpp"
#include "security/https_url.hpp"

namespace kyv::auth {
namespace {

using std::chrono::seconds;

// One day in seconds. It is the lifetime assumed when the game services give no unsigned
// expires_in, and also the margin minecraft_login keeps below the clock's limit.
constexpr std::uint64_t kDefaultTokenLifetime = 86400;
constexpr std::string_view kRestart = "Начните вход заново.";

// A JSON reply read whole, whatever the status; the client's or the reader's complaint otherwise.
std::expected<nlohmann::json, std::string> json_reply(const downloads::Response& response) {
  // Used where a refused reply's body still has to be read, as in poll_token, where RFC 8628's
  // error word sits in the body of a failed reply.
  if (auto why = unreadable_body(response)) return std::unexpected(std::move(*why));
  auto value = json::parse_value(response.body);
  if (!value) return std::unexpected(reply_error_text(value.error()));
  return std::move(*value);
}

struct MicrosoftTokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
};

// Steps of the chain, each answering what the next one needs.

Result<MicrosoftDeviceSecret> pending_sign_in(const AuthContext& context) {
  // An absent entry fails here (SESSION_MISSING from secret_get), so a poll without a started
  // sign-in goes no further.
  auto text = secret_get(context.secrets, kMicrosoftDeviceEntry);
  if (!text) return fail(std::move(text.error()));
  auto pending = json::read<MicrosoftDeviceSecret>(*text);
  if (!pending) return fail(LauncherError::from(pending.error()));
  const auto now = std::chrono::floor<seconds>(context.now()).time_since_epoch().count();
  // E.g. expires_at 1900 counts as expired from now 1900 on, not only after it.
  if (now >= pending->expires_at) {
    return fail(listed_error("MICROSOFT_CODE_EXPIRED").with_recommendation(kRestart));
  }
  return std::move(*pending);
}

Result<MicrosoftTokens> poll_token(const AuthContext& context, const std::string& client_id,
                                   const MicrosoftDeviceSecret& pending) {
  auto url = security::validate_https(context.config.endpoints.microsoft_token, security::MICROSOFT_LOGIN_HOSTS);
  if (!url) return fail(std::move(url.error()));
  auto request = downloads::Request::post(
      url->text, downloads::RequestBody::form({{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                               {"client_id", client_id},
                                               {"device_code", pending.device_code}}));
  request.action = "проверить Microsoft-вход";
  guard_sign_in_request(request);
  auto response = context.client.fetch(request);
  if (!response) return fail(std::move(response.error()));
  // The body is read before the status is looked at, since a refusal's reason is in it; a body
  // that cannot be read gives MICROSOFT_TOKEN_RESPONSE whatever the status.
  auto reply = json_reply(*response);
  if (!reply) {
    return fail(listed_error("MICROSOFT_TOKEN_RESPONSE").with_detail_str(reply.error()));
  }
  if (!response->success()) {
    // A refusal without an error word becomes "unknown", which falls through to
    // MICROSOFT_LOGIN_FAILED.
    const std::string word = text_at(*reply, "error").value_or("unknown");
    // RFC 8628: the player has not confirmed yet, or we poll too often; the page waits longer.
    if (word == "authorization_pending" || word == "slow_down") {
      // complete_microsoft_login keeps the device entry for this error code, so the page can poll
      // again.
      return fail(listed_error("AUTH_PENDING").with_retryable(true));
    }
    return fail(listed_error("MICROSOFT_LOGIN_FAILED")
                    .with_detail_str(text_at(*reply, "error_description").value_or(word))
                    .with_recommendation(kRestart));
  }
  auto access = text_at(*reply, "access_token");
  if (!access) return fail(listed_error("MICROSOFT_ACCESS_TOKEN_MISSING"));
  auto refresh = text_at(*reply, "refresh_token");
  // An absent refresh token is checked as an empty text, which passes.
  if (auto bad = control_character_in({{"access_token", *access}, {"refresh_token", refresh.value_or("")}})) {
    return fail(listed_error("MICROSOFT_TOKEN_RESPONSE").with_detail_str(*bad));
  }
  return MicrosoftTokens{std::move(*access), std::move(refresh)};
}

// Xbox Live answers some accounts only when the ticket carries the "d=" prefix: a first refusal
// of any kind is followed by one retry with it.
Result<std::string> xbox_user_token(const AuthContext& context, const std::string& ticket) {
  const auto& url = context.config.endpoints.xbox_user_authenticate;
  auto reply = xbox_user_authenticate(context.client, url, ticket);
  // E.g. ticket "abc" is tried again as "d=abc". The retry's result replaces the first one, so a
  // failure is mapped from the second reply's body.
  if (!reply) reply = xbox_user_authenticate(context.client, url, "d=" + ticket);
  if (!reply) return fail(map_xbox_user_error(reply.error()));
  auto token = text_at(*reply, "Token");
  // A token that cannot be sent on is no token.
  if (!token || has_control_character(*token)) return fail(listed_error("XBOX_TOKEN_MISSING"));
  return std::move(*token);
}

struct XstsToken {
  std::string token;
  std::string user_hash;
};

Result<XstsToken> xsts_token(const AuthContext& context, const std::string& user_token) {
  nlohmann::json body = nlohmann::json::object();
  // The user token from the previous step is the only entry of UserTokens; the relying party names
  // the game services host, whose login step takes the resulting token.
  body["Properties"] = {{"SandboxId", "RETAIL"}, {"UserTokens", nlohmann::json::array({user_token})}};
  body["RelyingParty"] = fmt::format("rp://{}/", kMinecraftServicesHost);
  body["TokenType"] = "JWT";
  auto reply =
      post_xbox_json(context.client, context.config.endpoints.xsts_authorize, body, true, security::XBOX_LIVE_HOSTS);
  if (!reply) return fail(map_xsts_error(reply.error()));
  auto token = text_at(*reply, "Token");
  if (!token || has_control_character(*token)) return fail(listed_error("XSTS_TOKEN_MISSING"));
  // The user hash sits at DisplayClaims.xui[0].uhs. minecraft_login needs it beside the token, so
  // a missing hash, one that is not text, or one with a control character fails the step.
  const auto pointer = nlohmann::json::json_pointer("/DisplayClaims/xui/0/uhs");
  if (!reply->contains(pointer) || !reply->at(pointer).is_string() ||
      has_control_character(reply->at(pointer).get_ref<const std::string&>())) {
    return fail(xbox_user_hash_missing());
  }
  return XstsToken{std::move(*token), reply->at(pointer).get<std::string>()};
}

struct GameToken {
  std::string access_token;
  std::uint64_t lifetime = kDefaultTokenLifetime;  // seconds
};

Result<GameToken> minecraft_login(const AuthContext& context, const XstsToken& xsts) {
  nlohmann::json body = nlohmann::json::object();
  // E.g. user hash "123" and XSTS token "T" give "XBL3.0 x=123;T".
  body["identityToken"] = fmt::format("XBL3.0 x={};{}", xsts.user_hash, xsts.token);
  // The game services host is sent no contract-version header, unlike the two Xbox Live steps.
  auto reply = post_xbox_json(context.client, context.config.endpoints.minecraft_login, body, false,
                              security::MINECRAFT_SERVICES_HOSTS);
  // Whatever went wrong, the player's fix is the same: own the game on this account.
  if (!reply) {
    return fail(
        listed_error("MINECRAFT_LICENSE_FAILED")
            .with_recommendation("Убедитесь, что на этом Microsoft-аккаунте приобретена Minecraft: Java Edition."));
  }
  auto access = text_at(*reply, "access_token");
  if (!access || has_control_character(*access)) {
    return fail(listed_error("MINECRAFT_TOKEN_MISSING"));
  }
  GameToken token{std::move(*access)};
  // Only an unsigned integer replaces the default: an expires_in that is negative, fractional or
  // text keeps the one-day lifetime.
  if (const auto it = reply->find("expires_in"); it != reply->end() && it->is_number_unsigned()) {
    token.lifetime = it->get<std::uint64_t>();
  }
  // A token over at once would make an account that reads as signed out the moment it is stored.
  if (token.lifetime == 0) {
    return fail(listed_error("MINECRAFT_TOKEN_LIFETIME").with_detail_str("expires_in 0"));
  }
  // The expiry is written as an RFC 3339 time: a lifetime past what the clock can hold is refused
  // here, before anything is stored.
  const auto now = context.now();
  // room is the whole seconds from now to the largest time the clock type holds, and the lifetime
  // must stay a further day below it. E.g. a room of 100000 refuses any lifetime above 13600.
  // finish_microsoft_login adds the lifetime to a later reading of the clock.
  const auto room =
      std::chrono::floor<seconds>(common::TimePoint::max() - std::chrono::floor<std::chrono::nanoseconds>(now));
  if (token.lifetime > static_cast<std::uint64_t>(room.count()) - kDefaultTokenLifetime) {
    return fail(listed_error("MINECRAFT_TOKEN_LIFETIME").with_detail_str(fmt::format("expires_in {}", token.lifetime)));
  }
  return token;
}

struct GameProfile {
  std::string name;
  std::string id;
};

Result<GameProfile> game_profile(const AuthContext& context, const std::string& access_token) {
  auto url = security::validate_https(context.config.endpoints.minecraft_profile, security::MINECRAFT_SERVICES_HOSTS);
  if (!url) return fail(std::move(url.error()));
  auto request = downloads::Request::get(url->text);
  request.bearer(access_token);
  request.action = "получить профиль Minecraft";
  guard_sign_in_request(request);
  auto response = context.client.fetch(request);
  if (!response) return fail(std::move(response.error()));
  // Unlike poll_token, this step checks the status before the body, so any refusal gives the same
  // ownership advice without the reply being read.
  if (!response->success()) {
    return fail(listed_error("MINECRAFT_PROFILE_FAILED")
                    .with_recommendation("Убедитесь, что на Microsoft-аккаунте приобретена Minecraft Java Edition."));
  }
  auto reply = json_reply(*response);
  if (!reply) {
    return fail(listed_error("MINECRAFT_PROFILE_RESPONSE").with_detail_str(reply.error()));
  }
  // Both fields must be text: the name becomes the account's username and the id its uuid.
  auto name = text_at(*reply, "name");
  if (!name) return fail(listed_error("MINECRAFT_NAME_MISSING"));
  auto id = text_at(*reply, "id");
  if (!id) return fail(listed_error("MINECRAFT_UUID_MISSING"));
  if (auto bad = control_character_in({{"name", *name}, {"id", *id}})) {
    return fail(listed_error("MINECRAFT_PROFILE_RESPONSE").with_detail_str(*bad));
  }
  // The game gets the id as its --uuid.
  if (!is_player_uuid(*id)) return fail(listed_error("MINECRAFT_PROFILE_RESPONSE").with_detail_str("id is not a UUID"));
  return GameProfile{std::move(*name), std::move(*id)};
}

}  // namespace

XboxReply post_xbox_json(const downloads::Downloader& client, std::string_view url, const nlohmann::json& body,
                         bool contract_version, security::HostList hosts) {
  auto checked = security::validate_https(url, hosts);
  // Failures other than a refused status carry an empty reply body, so the mappers below fall back
  // to their generic error for them.
  if (!checked) return std::unexpected(XboxExchangeError{std::move(checked.error()), {}});
  auto request = downloads::Request::post(checked->text, downloads::RequestBody::json(body.dump()));
  if (contract_version) request.header("x-xbl-contract-version", "1");
  request.action = "выполнить защищённый обмен токенов";
  guard_sign_in_request(request);
  auto response = client.fetch(request);
  if (!response) return std::unexpected(XboxExchangeError{std::move(response.error()), {}});
  if (auto why = unreadable_body(*response)) {
    return std::unexpected(XboxExchangeError{error::network_error("прочитать ответ авторизации", *why), {}});
  }
  // A refused status keeps the body, which map_xbox_user_error and map_xsts_error search for the
  // numeric codes they recognise.
  if (!response->success()) {
    return std::unexpected(XboxExchangeError{
        listed_error("TOKEN_EXCHANGE_FAILED").with_detail_status(static_cast<unsigned>(response->status)),
        std::move(response->body)});
  }
  auto value = json::parse_value(response->body);
  if (!value) return std::unexpected(XboxExchangeError{LauncherError::from(value.error()), {}});
  return std::move(*value);
}

// Builds the RPS ticket exchange. xbox_user_token calls it once with the ticket as given and once
// more with the d= prefix.
XboxReply xbox_user_authenticate(const downloads::Downloader& client, std::string_view url, std::string_view ticket) {
  nlohmann::json body = nlohmann::json::object();
  body["Properties"] = {{"AuthMethod", "RPS"}, {"RpsTicket", std::string(ticket)}, {"SiteName", kXboxUserAuthHost}};
  body["RelyingParty"] = fmt::format("http://{}", kXboxAuthHost);
  body["TokenType"] = "JWT";
  return post_xbox_json(client, url, body, true, security::XBOX_LIVE_HOSTS);
}

LauncherError map_xbox_user_error(const XboxExchangeError& failure) {
  // The code is matched anywhere in the body text, not by parsing it. The recognised case is not
  // marked retryable; the generic one is.
  if (failure.reply_body.find("2148916233") != std::string::npos) {
    return listed_error("XBOX_PROFILE_MISSING")
        .with_recommendation(fmt::format("Один раз войдите на {}, создайте профиль и повторите вход.", kXboxWebHost));
  }
  return listed_error("XBOX_LOGIN_FAILED")
      .with_recommendation("Убедитесь, что у аккаунта есть профиль Xbox, затем повторите вход.")
      .with_retryable(true);
}

LauncherError map_xsts_error(const XboxExchangeError& failure) {
  const auto& body = failure.reply_body;
  // As in map_xbox_user_error, codes are matched as substrings of the body, and only the generic
  // fallback is marked retryable.
  if (body.find("2148916238") != std::string::npos) {
    return listed_error("XBOX_FAMILY_REQUIRED")
        .with_recommendation("Добавьте аккаунт в семейную группу Microsoft и разрешите сетевую игру.");
  }
  if (body.find("2148916236") != std::string::npos || body.find("2148916237") != std::string::npos) {
    return listed_error("XBOX_REGION_RESTRICTED")
        .with_recommendation("Проверьте регион и дату рождения в настройках Microsoft-аккаунта.");
  }
  return listed_error("XSTS_LOGIN_FAILED")
      .with_recommendation("Проверьте настройки профиля Xbox и повторите вход.")
      .with_retryable(true);
}

LauncherError xbox_user_hash_missing() { return listed_error("XBOX_USER_HASH_MISSING"); }

namespace {

// The same uuid, whichever of its two forms and letter cases each side wrote.
bool same_uuid(std::string_view a, std::string_view b) {
  // E.g. "ABCD-ef01" and "abcdEF01" compare equal, as both become "abcdef01".
  const auto plain = [](std::string_view text) {
    std::string out = common::ascii_lower(text);
    std::erase(out, '-');
    return out;
  };
  return plain(a) == plain(b);
}

Result<AccountSummary> finish_microsoft_login(const AuthContext& context) {
  const auto& client_id = context.config.microsoft_client_id;
  // Only presence is checked here; begin_microsoft_login also refuses a blank id.
  if (!client_id) return fail(listed_error({"MICROSOFT_CLIENT_ID_MISSING", "Microsoft-вход не настроен"}));
  auto pending = pending_sign_in(context);
  if (!pending) return fail(std::move(pending.error()));
  auto microsoft = poll_token(context, *client_id, *pending);
  if (!microsoft) return fail(std::move(microsoft.error()));
  auto user_token = xbox_user_token(context, microsoft->access_token);
  if (!user_token) return fail(std::move(user_token.error()));
  auto xsts = xsts_token(context, *user_token);
  if (!xsts) return fail(std::move(xsts.error()));
  auto game = minecraft_login(context, *xsts);
  if (!game) return fail(std::move(game.error()));
  auto profile = game_profile(context, game->access_token);
  if (!profile) return fail(std::move(profile.error()));
  // A profile the server does not confirm fails the sign-in.
  auto session = confirm_minecraft_session(context.client, context.config, game->access_token);
  if (!session) return fail(std::move(session.error()));

  // The clock is read again here; minecraft_login has already refused any lifetime that would not
  // fit. E.g. a lifetime of 86400 gives an expiry one day after this reading.
  const auto expires = std::chrono::floor<std::chrono::nanoseconds>(context.now()) + seconds(game->lifetime);
  AccountSummary account{.provider = std::string(kProviderMicrosoft),
                         .username = std::move(profile->name),
                         .uuid = std::move(profile->id),
                         .avatar_url = std::nullopt,
                         .expires_at = common::format_rfc3339(expires),
                         .authenticated = true};
  // Every secret of the sign-in was kept in hand until here: stored now with the record, as one
  // change, or not at all.
  std::vector<SignInSecret> secrets;
  // Microsoft's refresh token is stored only when the token reply included one; the game token and
  // the server session are stored every time.
  if (microsoft->refresh_token) secrets.push_back({kMicrosoftRefreshEntry, std::move(*microsoft->refresh_token)});
  secrets.push_back({kMinecraftAccessEntry, std::move(game->access_token)});
  secrets.push_back({kSessionEntry, std::move(*session)});
  // The spent code goes with them.
  if (auto saved = save_sign_in(context.data_dir, context.secrets, account, secrets); !saved) {
    return fail(std::move(saved.error()));
  }
  return account;
}

}  // namespace

Result<AccountSummary> complete_microsoft_login(const AuthContext& context) {
  // Any failure except AUTH_PENDING (compared by code, and given by poll_token for a pending or
  // slow-down answer) clears the device entry below. The clear's own result is dropped, so the
  // caller gets the sign-in's result.
  auto account = finish_microsoft_login(context);
  // The page ends the sign-in at any answer but a pending one: its device code is of no account.
  if (!account && account.error().code != listed_error("AUTH_PENDING").code) {
    (void)secret_clear(context.secrets, kMicrosoftDeviceEntry);
  }
  return account;
}

Result<void> confirm_unowned_game_token(const AuthContext& context, const AccountSummary& account) {
  if (account.provider != kProviderMicrosoft) return {};
  // Returns success and changes nothing for a store that cannot be read, an absent entry, a value
  // in none of our forms, or a value with no bare token; only a bare token is checked with the
  // game services.
  auto value = secret_find(context.secrets, kMinecraftAccessEntry);
  if (!value || !*value) return {};
  const auto read = read_entry_value(**value);
  if (!read || !read->bare) return {};
  auto profile = game_profile(context, *read->bare);
  if (!profile) {
    // A network failure, recognised by its error code, is returned as it is; any other profile
    // failure, a refused token included, becomes SESSION_UNCONFIRMED.
    if (profile.error().code == error::network_error("", "").code) return fail(std::move(profile.error()));
    return fail(session_unconfirmed());
  }
  // A token whose profile names another uuid is refused, and the bare value stays as it was.
  if (!same_uuid(profile->id, account.uuid)) return fail(account_mismatch());
  // Kept as the account's from now on.
  return secret_set_for(context.secrets, kMinecraftAccessEntry, account, *read->bare);
}

}  // namespace kyv::auth
