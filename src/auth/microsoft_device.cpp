/*
 * Starts a Microsoft device-code sign-in. begin_microsoft_login first checks the configured client
 * id and endpoint, then posts the device-authorization form and puts Microsoft's reply through a
 * fixed series of checks before anything is kept. The helpers above it turn a refused or
 * unreadable reply into listed errors and build the page address with the user code added. Only
 * after every check has passed is the pending sign-in written to the credential store. The answer
 * returned to the page carries the code, the address, the lifetime and the polling interval.
 */
#include "auth/microsoft_device.hpp"

#include <limits>

#include <fmt/format.h>

#include "auth/credentials.hpp"
#include "auth/replies.hpp"
#include "common/utf8.hpp"
#include "downloads/url.hpp"
#include "error/error_codes.hpp"
#include "security/https_url.hpp"

namespace kyv::auth {
namespace {

// The polling interval, in seconds, used when the reply names none; RFC 8628 sets the same
// default.
constexpr std::uint64_t kDefaultInterval = 5;

LauncherError unreadable_device_reply(std::string_view detail) {
  return listed_error("MICROSOFT_DEVICE_RESPONSE").with_detail_str(detail);
}

// A refusal names its status and, when Microsoft explains it in OAuth's error fields, that
// explanation. The body as a whole is never passed on.
LauncherError refusal(long status, std::string_view body) {
  // E.g. status 400 with body {"error":"invalid_client"} gives "HTTP 400 <reason phrase>:
  // invalid_client". error_description wins over error when both are present, and a body that is
  // not JSON is read as a null value.
  std::string detail = fmt::format("HTTP {} {}", status, error::http_reason_phrase(static_cast<unsigned>(status)));
  const auto reply = json::parse_value(body).value_or(nlohmann::json());
  if (auto why = text_at(reply, "error_description").or_else([&] { return text_at(reply, "error"); })) {
    detail += ": " + *why;
  }
  return listed_error("MICROSOFT_DEVICE_CODE").with_detail_str(detail).with_retryable(true);
}

// The page the player opens: https on Microsoft's domain, and nothing a browser would read
// differently from the check (no user name or password before the host).
Result<std::string> verification_address(std::string_view uri, std::string_view user_code) {
  auto page = security::validate_https(uri, security::MICROSOFT_HOSTS);
  if (!page) return fail(std::move(page.error()));
  if (page->has_userinfo) {
    return fail(listed_error("INVALID_URL").with_detail_str("user name in the address"));
  }
  // The user code is added as the otc parameter; an address it cannot be added to is reported as
  // INVALID_URL, with the address as it was given.
  auto with_code = downloads::append_query_parameter(page->text, "otc", user_code);
  if (!with_code) return fail(listed_error("INVALID_URL").with_detail_str(uri));
  return std::move(*with_code);
}

}  // namespace

Result<MicrosoftLoginStart> begin_microsoft_login(const AuthContext& context) {
  const auto& client_id = context.config.microsoft_client_id;
  if (!client_id || common::is_blank(*client_id)) {
    return fail(listed_error({"MICROSOFT_CLIENT_ID_MISSING", "Лицензионный вход временно недоступен."})
                    .with_recommendation("Обновите лаунчер или обратитесь к администратору."));
  }
  auto url = security::validate_https(context.config.endpoints.microsoft_device_code, security::MICROSOFT_LOGIN_HOSTS);
  if (!url) return fail(std::move(url.error()));

  // Sent exactly as configured, blanks included.
  auto request = downloads::Request::post(
      url->text, downloads::RequestBody::form({{"client_id", *client_id},
                                               {"scope", fmt::format("service::{}::MBI_SSL", kXboxUserAuthHost)},
                                               {"response_type", "device_code"}}));
  request.action = "начать Microsoft-вход";
  guard_sign_in_request(request);
  auto response = context.client.fetch(request);
  if (!response) return fail(std::move(response.error()));
  // The order matters: an oversize body is unreadable whatever the status, a refusal is reported
  // before a body read error, and only a successful, fully read body is parsed.
  if (response->body_too_large) return fail(unreadable_device_reply(*unreadable_body(*response)));
  if (!response->success()) return fail(refusal(response->status, response->body));
  if (response->body_error) return fail(unreadable_device_reply(*response->body_error));
  auto reply = json::read<DeviceCodeResponse>(response->body);
  if (!reply) return fail(unreadable_device_reply(reply_error_text(reply.error())));
  // Both codes are sent on later (the device code in every poll, the user code in the page
  // address), so a control character in either rejects the reply.
  if (auto bad = control_character_in({{"device_code", reply->device_code}, {"user_code", reply->user_code}})) {
    return fail(unreadable_device_reply(*bad));
  }

  auto page = verification_address(reply->verification_uri, reply->user_code);
  if (!page) return fail(std::move(page.error()));
  const std::uint64_t interval = reply->interval.value_or(kDefaultInterval);
  const std::int64_t now = std::chrono::floor<std::chrono::seconds>(context.now()).time_since_epoch().count();
  // A lifetime that cannot be added to the clock is no answer Microsoft gives.
  if (reply->expires_in > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - now)) {
    return fail(unreadable_device_reply(fmt::format("expires_in {} is out of range", reply->expires_in)));
  }
  // E.g. now 1000 and expires_in 900 store expires_at 1900, which pending_sign_in compares with
  // the clock on every poll.
  const MicrosoftDeviceSecret pending{.device_code = reply->device_code,
                                      .interval = interval,
                                      .expires_at = now + static_cast<std::int64_t>(reply->expires_in)};
  if (auto stored = secret_set(context.secrets, kMicrosoftDeviceEntry, json::write_compact(pending).value_or(""));
      !stored) {
    return fail(std::move(stored.error()));
  }
  return MicrosoftLoginStart{.user_code = std::move(reply->user_code),
                             .verification_uri = std::move(*page),
                             .expires_in = reply->expires_in,
                             .interval = interval};
}

}  // namespace kyv::auth
