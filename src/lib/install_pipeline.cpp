#include "lib/install_pipeline.hpp"

#include <algorithm>
#include <numeric>
#include <span>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/utf8.hpp"
#include "downloads/job_group.hpp"
#include "error/error_codes.hpp"
#include "java/java_detection.hpp"
#include "java/managed_runtime.hpp"
#include "lib/app_state.hpp"
#include "lib/current_pack.hpp"
#include "lib/disk_space.hpp"
#include "lib/operation.hpp"
#include "lib/settings_commands.hpp"
#include "manifests/manifest_sources.hpp"
#include "minecraft/installed_files.hpp"
#include "minecraft/vanilla_install.hpp"
#include "mods/mod_list.hpp"
#include "mods/required_mods.hpp"
#include "neoforge/loader_profile.hpp"
#include "neoforge/neoforge_install.hpp"
#include "platform/os.hpp"
#include "updater/modpack_update.hpp"

namespace kyv::lib {
namespace fs = std::filesystem;

namespace {

Result<void> install_game(AppState& state, Operation& op, const fs::path& game,
                          const settings::UserSettings& settings) {
  op.set_stage(kStageMinecraft, 0, true);
  const minecraft::InstallTarget target{.game_folder = game,
                                        .parallel_downloads = static_cast<std::uint32_t>(settings.parallel_downloads),
                                        .digests = state.digests.get()};
  auto version = minecraft::install_minecraft(state.downloader, state.config, target, op);
  if (!version) return fail(std::move(version.error()));
  return {};
}

Result<void> install_loader(AppState& state, Operation& op, const fs::path& game,
                            const models::JavaInstallation& java) {
  op.set_stage(kStageLoader, 0, true);
  const neoforge::LoaderInstall install{.game_folder = game,
                                        .java = java.path,
                                        .environment = platform::Environment::from_process(),
                                        .progress = op.progress(),
                                        .cancelled = op.cancel_check(),
                                        .timeout = neoforge::kInstallerTimeout,
                                        .digests = state.digests.get()};
  return neoforge::install_neoforge(state.downloader, state.config, install, *state.log);
}

Result<void> install_mods(AppState& state, Operation& op, const fs::path& game,
                          const manifests::ModpackManifest& manifest, const settings::UserSettings& settings) {
  op.set_stage(kStageMods, pack_download_total(manifest), true);
  return updater::apply_modpack_update(game, manifest, state.downloader, op, update_system(state),
                                       file_check_parallelism(settings), state.digests.get());
}

Result<void> verify_after_install(AppState& state, const fs::path& game, const manifests::ModpackManifest& manifest,
                                  const settings::UserSettings& settings) {
  // The files the update has just checked, or found in place unchanged since, are not read again.
  const auto bad = mods::verify_required_mods(game, manifest, &state.mod_files, file_check_parallelism(settings));
  if (bad.empty()) return {};
  return fail(listed_error("VERIFY_AFTER_INSTALL").with_detail_str(fmt::format("{}", fmt::join(bad, ", "))));
}

}  // namespace

Result<models::JavaInstallation> choose_java(AppState& state, models::OperationContext& op,
                                             const settings::UserSettings& settings) {
  // The runtime goes into the data folder, whose drive may be another than the game's.
  const java::RuntimeRequest request{state.data_dir, state.config.java_major_version,
                                     state.config.endpoints.adoptium_api_base,
                                     [&state](const fs::path& folder, std::uint64_t bytes) {
                                       return ensure_folder_space(folder, bytes, state.free_space);
                                     }};
  // The state's search: its probe answers are kept, so a second install or launch does not start
  // every runtime of the machine again.
  auto choice = java::ensure_java_runtime(request, settings.java_path, state.downloader, state.java_search, op);
  if (!choice) return fail(std::move(choice.error()));
  if (choice->record_as_java_path) {
    if (auto recorded = state.settings.record_java_path(choice->java.path); !recorded) {
      return fail(std::move(recorded.error()));
    }
  }
  return std::move(choice->java);
}

updater::UpdateSystem update_system(const AppState& state) {
  updater::UpdateSystem system;
  if (state.free_space) system.free_space = state.free_space;
  return system;
}

std::uint64_t pack_download_total(const manifests::ModpackManifest& manifest) {
  return std::accumulate(manifest.mods.begin(), manifest.mods.end(), std::uint64_t{0},
                         [](std::uint64_t sum, const manifests::ModEntry& e) {
                           return e.side == manifests::ModSide::server ? sum : sum + e.file_size;
                         });
}

std::size_t file_check_parallelism(const settings::UserSettings& settings) {
  return downloads::download_parallelism(static_cast<std::uint32_t>(
      std::min<std::uint64_t>(settings.parallel_downloads, downloads::kMaxParallelDownloads)));
}

Result<void> install_profile_pipeline(AppState& state, Operation& op) {
  const auto game = game_directory(state);
  if (auto space = ensure_disk_space(game, kRequiredInstallBytes, state.free_space); !space) return space;
  // Told before anything is fetched: mod folders that cannot be listed would end the run, or leave
  // the launcher asking for a repair after it.
  if (auto folders = mods::check_mod_folders(game); !folders) return folders;

  // Every stage shows as cancellable: a cancel ends the run before the next one starts, also
  // when the step it came during fetched nothing.
  if (auto go_on = stop_if_cancelled(op); !go_on) return go_on;
  op.set_stage(kStageJava, 0, true);
  auto java = choose_java(state, op, state.settings.current());
  if (!java) return fail(std::move(java.error()));
  op.log_info(fmt::format("Using Java {} at {}", java->version, java->path));
  // Taken after Java is recorded, so the preferences below see the settings as they now are.
  const auto settings = state.settings.current();
  if (auto go_on = stop_if_cancelled(op); !go_on) return go_on;
  if (auto game_installed = install_game(state, op, game, settings); !game_installed) return game_installed;
  if (auto go_on = stop_if_cancelled(op); !go_on) return go_on;
  if (auto loader = install_loader(state, op, game, *java); !loader) return loader;
  if (auto go_on = stop_if_cancelled(op); !go_on) return go_on;

  // Without the server's manifest the installed pack is installed again (the built-in one where
  // nothing was installed yet): never an older one over it, and none at all over a pack that
  // cannot be told.
  refresh_server_pack(state);
  const auto manifest = current_pack(state, game).known();
  if (!manifest) return fail(manifest.error());
  if (auto go_on = stop_if_cancelled(op); !go_on) return go_on;
  if (auto mods = install_mods(state, op, game, *manifest, settings); !mods) return mods;
  apply_current_client_preferences(state, game);
  if (auto verified = verify_after_install(state, game, *manifest, settings); !verified) return verified;
  op.log_info("Profile installation completed and verified");
  return {};
}

Result<std::size_t> verify_game_files(AppState& state, Operation& op, const fs::path& game) {
  const auto settings = state.settings.current();
  // Local work: the look at each file's identity is cheap, a reading is the disk's.
  const auto parallel = std::max<std::size_t>(file_check_parallelism(settings), 8);
  auto game_files = minecraft::check_installed_game(game, state.config, state.digests.get(), parallel);
  if (!game_files.installed) {
    // Without its version file the game counts as not installed. Where an installation was made
    // (the version's folder or the loader's profile is there), the check puts the file back as the
    // install does; where nothing at all was installed, it says so rather than that every file is
    // in order. Mods installed without the game are checked as ever.
    const auto& id = state.config.minecraft_version;
    const auto version_file = fs::path("versions") / id / (id + ".json");
    std::error_code ec;
    const auto version_folder = game / "versions" / id;
    const bool earlier = (fs::is_directory(version_folder, ec) && !fs::is_empty(version_folder, ec)) ||
                         fs::exists(neoforge::loader_profile_path(game, state.config.loader_version), ec);
    if (!earlier && fs::exists(manifests::installed_manifest_path(game), ec)) return 0;
    if (!earlier) {
      return fail(listed_error("GAME_NOT_INSTALLED")
                      .with_detail_str(common::lossy_utf8(version_file.native()))
                      .with_recommendation("Нажмите «УСТАНОВИТЬ»: проверка файлов проверяет уже установленную игру."));
    }
    game_files.bad = {common::lossy_utf8(version_file.native())};
  }
  const auto loader_files = neoforge::check_loader_files(game, state.config, state.digests.get(), parallel);
  if (game_files.bad.empty() && loader_files.empty()) return 0;
  // A folder where a file belongs is no file to fetch again: nothing can be put in its place
  // until it goes, and a folder the launcher did not make is not the launcher's to remove.
  std::vector<std::string> folders;
  for (const auto* list : std::initializer_list<const std::vector<std::string>*>{&game_files.bad, &loader_files}) {
    for (const auto& relative : *list) {
      std::error_code ec;
      if (fs::is_directory(fs::symlink_status(game / relative, ec))) folders.push_back(relative);
    }
  }
  if (!folders.empty()) {
    return fail(listed_error("GAME_FILE_IS_FOLDER")
                    .with_detail_str(fmt::format("{}", fmt::join(folders, ", ")))
                    .with_recommendation("Переименуйте или уберите эти папки из папки игры и повторите проверку "
                                         "файлов: на их место будут загружены нужные файлы."));
  }

  std::vector<std::string> bad = game_files.bad;
  bad.insert(bad.end(), loader_files.begin(), loader_files.end());
  constexpr std::size_t kNamed = 5;
  const std::span named(bad.data(), std::min(bad.size(), kNamed));
  op.log_warn(fmt::format("Repairing {} game files: {}{}", bad.size(), fmt::join(named, ", "),
                          bad.size() > kNamed ? ", ..." : ""));
  if (!game_files.bad.empty()) {
    if (auto go_on = stop_if_cancelled(op); !go_on) return fail(std::move(go_on.error()));
    if (auto repaired = install_game(state, op, game, settings); !repaired) return fail(std::move(repaired.error()));
  }
  if (!loader_files.empty()) {
    if (auto go_on = stop_if_cancelled(op); !go_on) return fail(std::move(go_on.error()));
    op.set_stage(kStageJava, 0, true);
    auto java = choose_java(state, op, settings);
    if (!java) return fail(std::move(java.error()));
    if (auto repaired = install_loader(state, op, game, *java); !repaired) return fail(std::move(repaired.error()));
  }
  // Back to the check, for what follows it.
  op.begin(0);
  return bad.size();
}

}  // namespace kyv::lib
