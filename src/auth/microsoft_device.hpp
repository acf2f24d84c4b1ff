#pragma once
// The start of a Microsoft sign-in by device code (RFC 8628): the code the player enters on
// Microsoft's page, and the pending sign-in kept in the credential store for the polls.
#include <cstdint>
#include <optional>
#include <string>

#include "auth/auth_context.hpp"
#include "error/launcher_error.hpp"
#include "json/json.hpp"

namespace kyv::auth {

// Xbox Live's user-authentication host: the device code's scope names it, and the Xbox Live
// request names it as its site.
inline constexpr std::string_view kXboxUserAuthHost = "user.auth.xboxlive.com";

// Microsoft's reply to the device-authorization request.
struct DeviceCodeResponse {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::uint64_t expires_in = 0;
  std::optional<std::uint64_t> interval;
};

// The pending sign-in: the whole text of the entry "microsoft-device".
struct MicrosoftDeviceSecret {
  std::string device_code;
  std::uint64_t interval = 0;
  std::int64_t expires_at = 0;  // Unix seconds
};

// The answer to the page.
struct MicrosoftLoginStart {
  std::string user_code;
  std::string verification_uri;  // the page's address with otc=<user code> added
  std::uint64_t expires_in = 0;  // as Microsoft gave it
  std::uint64_t interval = 0;
};

inline auto describe(json::tag<DeviceCodeResponse>) {
  using namespace json;
  using D = DeviceCodeResponse;
  return record<D>("DeviceCodeResponse", required("device_code", &D::device_code), required("user_code", &D::user_code),
                   required("verification_uri", &D::verification_uri), required("expires_in", &D::expires_in),
                   optional("interval", &D::interval));
}

inline auto describe(json::tag<MicrosoftDeviceSecret>) {
  using namespace json;
  using S = MicrosoftDeviceSecret;
  return record<S>("MicrosoftDeviceSecret", required("device_code", &S::device_code),
                   required("interval", &S::interval), required("expires_at", &S::expires_at));
}

inline auto describe(json::tag<MicrosoftLoginStart>) {
  using namespace json;
  using M = MicrosoftLoginStart;
  return record<M>("MicrosoftLoginStart", required("userCode", &M::user_code),
                   required("verificationUri", &M::verification_uri), required("expiresIn", &M::expires_in),
                   required("interval", &M::interval));
}

// Asks Microsoft's sign-in host for a device code, checks that the page to open is on Microsoft's
// domain, and stores the pending sign-in in "microsoft-device" (replacing an earlier one). After
// any failure the entry is as it was.
[[nodiscard]] Result<MicrosoftLoginStart> begin_microsoft_login(const AuthContext& context);

}  // namespace kyv::auth
