#pragma once
// One attempt to finish a Microsoft sign-in: a poll of Microsoft's token endpoint with the stored
// device code and, once the player has confirmed it, the chain Xbox Live -> XSTS -> game services
// login -> game profile -> confirmation with the server, ending in the stored tokens and account.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "auth/account.hpp"
#include "auth/auth_context.hpp"
#include "error/launcher_error.hpp"
#include "security/host_lists.hpp"

namespace kyv::auth {

// Xbox Live's authentication host (the relying party of the user token).
inline constexpr std::string_view kXboxAuthHost = "auth.xboxlive.com";
// The game services' API host (the relying party of the XSTS token).
inline constexpr std::string_view kMinecraftServicesHost = "api.minecraftservices.com";
// The Xbox web site, where a missing Xbox profile is created.
inline constexpr std::string_view kXboxWebHost = "xbox.com";

// A failed token exchange. A refusal's body is kept apart from the error: it is searched for
// Xbox error numbers and never shown or logged.
struct XboxExchangeError {
  LauncherError error;
  std::string reply_body;
};
using XboxReply = std::expected<nlohmann::json, XboxExchangeError>;

// POSTs `body` as compact JSON to `url`, which must be https on one of `hosts`; with
// `contract_version` the header "x-xbl-contract-version: 1" is added. A status outside 200-299 is
// TOKEN_EXCHANGE_FAILED ("HTTP <status> <reason>"); a body that is no JSON is INVALID_JSON.
[[nodiscard]] XboxReply post_xbox_json(const downloads::Downloader& client, std::string_view url,
                                       const nlohmann::json& body, bool contract_version, security::HostList hosts);
// The Xbox Live user authentication with `ticket` as the RPS ticket.
[[nodiscard]] XboxReply xbox_user_authenticate(const downloads::Downloader& client, std::string_view url,
                                               std::string_view ticket);

// XBOX_PROFILE_MISSING when the refusal names Xbox error 2148916233, else XBOX_LOGIN_FAILED.
[[nodiscard]] LauncherError map_xbox_user_error(const XboxExchangeError& failure);
// XBOX_FAMILY_REQUIRED (2148916238), XBOX_REGION_RESTRICTED (2148916236, 2148916237), else
// XSTS_LOGIN_FAILED.
[[nodiscard]] LauncherError map_xsts_error(const XboxExchangeError& failure);
[[nodiscard]] LauncherError xbox_user_hash_missing();

// AUTH_PENDING while the player has not confirmed the code. The tokens are kept in hand until the
// server has confirmed the profile, then stored with the record as one change (save_sign_in): a
// sign-in that fails at any step leaves the account and its secrets as they were.
// Any answer but AUTH_PENDING ends the sign-in: its device code is removed.
[[nodiscard]] Result<AccountSummary> complete_microsoft_login(const AuthContext& context);

// A game-services token an earlier release stored bare beside a Microsoft account's record may be
// another account's (a sign-in cut off after storing it): before its first use the game services
// are asked whose profile it opens. The account's own is kept as the account's from then on; another
// account's is ACCOUNT_MISMATCH and stays unused; one the services refuse is SESSION_UNCONFIRMED;
// an unreachable service is NETWORK_ERROR, and the token is asked about again next time. Nothing is
// asked for any other value or account. A change of the account (sign_in_store.hpp): the caller
// makes no other one meanwhile.
[[nodiscard]] Result<void> confirm_unowned_game_token(const AuthContext& context, const AccountSummary& account);

}  // namespace kyv::auth
