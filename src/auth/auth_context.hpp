#pragma once
// What the account commands work with: the data folder (for "account.json"), the configuration
// (service addresses, Microsoft client id), the shared HTTPS client, the credential store and the
// clock. The commands take no lock of the application state.
#include <chrono>
#include <filesystem>
#include <functional>

#include "config/app_config.hpp"
#include "downloads/downloader.hpp"
#include "platform/secret_store.hpp"

namespace kyv::auth {

struct AuthContext {
  std::filesystem::path data_dir;
  const config::AppConfig& config;
  const downloads::Downloader& client;
  const platform::SecretStore& secrets;
  std::function<std::chrono::system_clock::time_point()> now;
};

}  // namespace kyv::auth
