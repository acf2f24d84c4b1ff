#include "lib/app_state.hpp"

#include <system_error>
#include <utility>

#include "platform/os.hpp"

namespace kyv::lib {
namespace {

LauncherError data_dir_unavailable() {
  return LauncherError::make("DATA_DIR_UNAVAILABLE", "Не удалось определить папку данных приложения");
}

// The data folder with every missing parent; an existing folder is accepted.
Result<void> create_data_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!ec && !std::filesystem::is_directory(dir, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return fail(error::io_error("создать папку приложения", ec));
  return {};
}

}  // namespace

models::ProgressCallback AppState::install_progress() const {
  return make_progress_callback(progress_target(), clocks.monotonic);
}

void set_install_stage(const AppState& state, std::string_view stage, std::uint64_t total, bool flag) {
  set_install_stage(state.progress_target(), stage, total, flag);
}

Result<std::shared_ptr<AppState>> init_app_state(const StartOptions& options) {
  auto data_dir = platform::data_folder(options.environment);
  if (!data_dir) return fail(data_dir_unavailable());
  if (auto created = create_data_dir(*data_dir); !created) return fail(std::move(created.error()));
  // The built-in configuration, or "launcher.config.json" replacing it whole; checked.
  auto config = config::load_app_config(*data_dir);
  if (!config) return fail(std::move(config.error()));
  // "settings.json" read and checked, or the defaults for the data folder's "instance" folder.
  auto settings = settings::load_user_settings(*data_dir, platform::home_folder(options.environment));
  if (!settings) return fail(std::move(settings.error()));
  // [pending: manifests module] the built-in modpack manifest (local_manifest).

  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // [pending: downloads module] the download client over a second reference to `cancel`.

  auto log = logging::LauncherLog::create(*data_dir / kLogsFolderName, options.clocks.system);
  if (!log) return fail(std::move(log.error()));
  (*log)->write(logging::LogLevel::kInfo, kInitializedLine);

  auto state = std::make_shared<AppState>();
  state->data_dir = std::move(*data_dir);
  state->config = std::move(*config);
  state->settings.replace(std::move(*settings));
  state->server_status.replace(minecraft::ServerStatus::offline(options.clocks.system()));
  state->install = std::make_shared<Guarded<models::InstallState>>(models::InstallState::idle());
  state->transferred = std::make_shared<std::atomic<std::uint64_t>>(0);
  state->cancel = std::move(cancel);
  state->log = std::move(*log);
  state->clocks = options.clocks;
  return state;
}

}  // namespace kyv::lib
