#pragma once
// The server's account system confirms a Microsoft account's game profile and issues its own
// session for it (kept in "kyv-session", as a server sign-in's session is, by the caller).
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "downloads/downloader.hpp"
#include "error/launcher_error.hpp"

namespace kyv::auth {

// Posts the game-services token to authApiUrl + "/auth/minecraft-session" (the server's web host
// only) and answers the session of the reply, stored nowhere yet: the sign-in stores it with the
// rest of the account, the launch as the account's. A refusal is MINECRAFT_SESSION_<status>.
[[nodiscard]] Result<std::string> confirm_minecraft_session(const downloads::Downloader& client,
                                                            const config::AppConfig& config,
                                                            std::string_view access_token);

}  // namespace kyv::auth
