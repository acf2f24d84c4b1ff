#pragma once
// The server's account system confirms a Microsoft account's game profile and issues its own
// session for it (stored in "kyv-session", as a server sign-in's session is).
#include <string_view>

#include "config/app_config.hpp"
#include "downloads/downloader.hpp"
#include "error/launcher_error.hpp"
#include "platform/secret_store.hpp"

namespace kyv::auth {

// Posts the game-services token to authApiUrl + "/auth/minecraft-session" (the server's web host
// only) and stores the session of the reply. A refusal is MINECRAFT_SESSION_<status>; only the
// final store changes anything.
[[nodiscard]] Result<void> confirm_minecraft_session(const downloads::Downloader& client,
                                                     const config::AppConfig& config,
                                                     const platform::SecretStore& secrets,
                                                     std::string_view access_token);

}  // namespace kyv::auth
