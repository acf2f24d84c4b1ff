#include "lib/install_pipeline.hpp"

#include <numeric>

#include <fmt/format.h>

#include "client_preferences/client_preferences.hpp"
#include "java/java_detection.hpp"
#include "java/managed_runtime.hpp"
#include "lib/app_state.hpp"
#include "lib/remote_manifest.hpp"
#include "minecraft/vanilla_install.hpp"
#include "mods/required_mods.hpp"
#include "neoforge/disk_space.hpp"
#include "neoforge/neoforge_install.hpp"
#include "platform/os.hpp"
#include "updater/modpack_update.hpp"

namespace kyv::lib {
namespace fs = std::filesystem;

namespace {

Result<models::JavaInstallation> choose_java(AppState& state, settings::UserSettings& settings) {
  const auto environment = platform::Environment::from_process();
  const auto home = platform::home_folder(environment);
  const java::RuntimeRequest request{state.data_dir, state.config.java_major_version,
                                     state.config.endpoints.adoptium_api_base};
  const java::RuntimeHooks hooks{
      .set_stage = [&state](std::string_view stage, std::uint64_t total,
                            bool active) { set_install_stage(state, stage, total, active); },
      .make_progress = [&state] { return state.install_progress(); },
      .log_info = [&state](std::string_view line) { state.log->write(logging::LogLevel::kInfo, line); },
      .record_java_path =
          [&state, home](const std::string& path) {
            return java::record_java_path_setting(
                state.data_dir, home, path, [&state] { return state.settings.copy(); },
                [&state](const settings::UserSettings& saved) { state.settings.replace(saved); });
          },
  };
  auto java = java::ensure_java_runtime(request, settings.java_path, state.downloader,
                                        java::JavaSearch::for_this_machine(environment), hooks);
  if (!java) return fail(std::move(java.error()));
  state.log->write(logging::LogLevel::kInfo, fmt::format("Using Java {} at {}", java->version, java->path));
  return java;
}

Result<void> install_game(AppState& state, const fs::path& game, const settings::UserSettings& settings) {
  set_install_stage(state, kStageMinecraft, 0, true);
  minecraft::InstallOptions options{.game_folder = game,
                                    .parallel_downloads = static_cast<std::uint32_t>(settings.parallel_downloads),
                                    .progress = state.install_progress(),
                                    .stage = make_minecraft_stage_setter(state.progress_target())};
  auto version = minecraft::install_minecraft(state.downloader, state.config, options);
  if (!version) return fail(std::move(version.error()));
  return {};
}

Result<void> install_loader(AppState& state, const fs::path& game, const models::JavaInstallation& java) {
  set_install_stage(state, kStageLoader, 0, true);
  const neoforge::LoaderInstall install{.game_folder = game,
                                        .java = java.path,
                                        .environment = platform::Environment::from_process(),
                                        .progress = state.install_progress(),
                                        .timeout = neoforge::kInstallerTimeout};
  return neoforge::install_neoforge(state.downloader, state.config, install, *state.log);
}

Result<void> install_mods(AppState& state, const fs::path& game, const manifests::ModpackManifest& manifest) {
  set_install_stage(state, kStageMods, pack_download_total(manifest), true);
  return updater::apply_modpack_update(game, manifest, state.downloader, update_hooks(state));
}

Result<void> verify_after_install(const fs::path& game, const manifests::ModpackManifest& manifest) {
  const auto bad = mods::verify_required_mods(game, manifest);
  if (bad.empty()) return {};
  return fail(LauncherError("VERIFY_AFTER_INSTALL", "После установки повреждены обязательные файлы")
                  .with_detail_string(fmt::format("{}", fmt::join(bad, ", "))));
}

}  // namespace

std::uint64_t pack_download_total(const manifests::ModpackManifest& manifest) {
  return std::accumulate(manifest.mods.begin(), manifest.mods.end(), std::uint64_t{0},
                         [](std::uint64_t sum, const manifests::ModEntry& e) {
                           return e.side == manifests::ModSide::server ? sum : sum + e.file_size;
                         });
}

updater::UpdateHooks update_hooks(const AppState& state) {
  return {.total = make_total_bytes_setter(state.progress_target()),
          .progress = state.install_progress(),
          .log_error = [log = state.log](std::string_view line) { log->write(logging::LogLevel::kError, line); }};
}

Result<void> install_profile_pipeline(AppState& state) {
  const auto game = game_directory(state);
  if (auto space = neoforge::ensure_disk_space(game, neoforge::kRequiredInstallBytes); !space) return space;
  auto settings = state.settings.copy();

  set_install_stage(state, kStageJava, 0, true);
  auto java = choose_java(state, settings);
  if (!java) return fail(std::move(java.error()));
  if (auto game_installed = install_game(state, game, settings); !game_installed) return game_installed;
  if (auto loader = install_loader(state, game, *java); !loader) return loader;

  refresh_remote_manifest(state);
  const auto manifest = state.manifest.copy();
  if (auto mods = install_mods(state, game, manifest); !mods) return mods;
  if (auto prefs = client_preferences::apply_client_preferences(game, settings); !prefs) return prefs;
  if (auto verified = verify_after_install(game, manifest); !verified) return verified;
  state.log->write(logging::LogLevel::kInfo, "Profile installation completed and verified");
  return {};
}

}  // namespace kyv::lib
