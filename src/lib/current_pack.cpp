#include "lib/current_pack.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "error/error_codes.hpp"
#include "lib/app_state.hpp"
#include "manifests/manifest_sources.hpp"
#include "mods/mod_list.hpp"

namespace kyv::lib {
namespace fs = std::filesystem;

namespace {

// The refusal as the player and the log see it: what the launcher did not accept, with the
// reason (its code, message and detail) in the detail.
LauncherError manifest_refused(const LauncherError& reason) {
  return listed_error("MANIFEST_REFUSED")
      .with_detail_str(fmt::format("{}: {}{}", reason.code, reason.message,
                                   reason.detail ? fmt::format(" ({})", *reason.detail) : std::string()))
      .with_recommendation(
          "Сообщите администратору сервера. Пока сборка на сервере не исправлена, обновление недоступно.");
}

// An installation was made into the game folder: the game's or the loader's version file is there,
// or an update left a rollback point. The player's own jars alone, put into a new game folder
// before its first install, are no installation.
bool installed_before(const fs::path& game, const config::AppConfig& config) {
  std::error_code ec;
  const auto rollback = game / manifests::kLauncherFolder / "rollback";
  const std::string loader = "neoforge-" + config.loader_version;
  return fs::exists(game / "versions" / config.minecraft_version / (config.minecraft_version + ".json"), ec) ||
         fs::exists(game / "versions" / loader / (loader + ".json"), ec) ||
         (fs::is_directory(rollback, ec) && !fs::is_empty(rollback, ec));
}

// What stands in the game folder when no usable record does: nothing installed, or a pack that
// cannot be told (`damage`: why the record that stands there is not used).
std::optional<LauncherError> pack_unknown(const fs::path& game, const config::AppConfig& config,
                                          const std::optional<LauncherError>& damage) {
  std::string why;
  if (damage) {
    why = fmt::format("запись «{}/{}» не используется: {}{}", manifests::kLauncherFolder,
                      manifests::kInstalledManifestName, damage->message,
                      damage->detail ? fmt::format(" ({})", *damage->detail) : std::string());
  } else if (installed_before(game, config) && mods::may_hold_jars(game)) {
    why = fmt::format("записи «{}/{}» нет, а в папках модов есть файлы", manifests::kLauncherFolder,
                      manifests::kInstalledManifestName);
  } else {
    return std::nullopt;
  }
  return listed_error("PACK_UNKNOWN")
      .with_detail_str(why)
      .with_recommendation(
          "Лаунчер не знает, какая сборка установлена, и не меняет файлы модов, пока не получит сборку с "
          "сервера. Проверьте подключение к интернету и повторите.")
      .with_retryable(true);
}

}  // namespace

Result<manifests::ModpackManifest> CurrentPack::known() const {
  if (unknown) return fail(*unknown);
  return manifest;
}

bool CurrentPack::update_available() const {
  return origin == PackOrigin::server && installed.has_value() && installed->pack_version != manifest.pack_version;
}

namespace {

manifests::InstalledRecord checked_record(AppState& state, const fs::path& game_dir) {
  auto record = manifests::read_installed_record(
      game_dir, {.minecraft_version = state.config.minecraft_version, .loader_version = state.config.loader_version});
  warn_on_change(
      state, state.record_warning,
      record.damage ? std::optional<std::string>(manifests::damaged_record_line(*record.damage)) : std::nullopt);
  return record;
}

}  // namespace

std::optional<manifests::ModpackManifest> installed_record(AppState& state, const fs::path& game_dir) {
  return std::move(checked_record(state, game_dir).manifest);
}

CurrentPack current_pack(AppState& state, const fs::path& game) {
  CurrentPack pack;
  auto record = checked_record(state, game);
  pack.installed = std::move(record.manifest);
  auto server = state.server_pack.copy();
  pack.refusal = std::move(server.refusal);
  if (server.manifest) {
    pack.manifest = std::move(*server.manifest);
    pack.origin = PackOrigin::server;
  } else if (pack.installed) {
    pack.manifest = *pack.installed;
    pack.origin = PackOrigin::installed;
  } else if (auto unknown = pack_unknown(game, state.config, record.damage)) {
    pack.manifest = state.built_in_pack;
    pack.manifest.pack_version.clear();
    pack.manifest.change_log.clear();
    pack.manifest.mods.clear();
    pack.origin = PackOrigin::unknown;
    pack.unknown = std::move(unknown);
  } else {
    pack.manifest = state.built_in_pack;
    pack.origin = PackOrigin::built_in;
  }
  return pack;
}

Result<manifests::ModpackManifest> fetch_server_pack(AppState& state, std::string_view loaded_line) {
  auto fetched = manifests::fetch_server_manifest(state.config, state.downloader);
  if (fetched.manifest) {
    state.log->write(logging::LogLevel::kInfo, std::string(loaded_line) + fetched.manifest->pack_version);
    state.server_pack.replace({.manifest = *fetched.manifest, .refusal = std::nullopt});
    return std::move(*fetched.manifest);
  }
  // What the server publishes is unknown now: until a fetch brings it, the installed pack is current.
  if (!fetched.refused) {
    state.log->write(logging::LogLevel::kWarn,
                     "Remote modpack manifest unavailable: " + fetched.manifest.error().text());
    state.server_pack.replace({});
    return fail(std::move(fetched.manifest.error()));
  }
  auto refusal = manifest_refused(fetched.manifest.error());
  state.log->write(logging::LogLevel::kWarn, "Remote modpack manifest refused: " + refusal.detail.value_or(""));
  state.server_pack.replace({.manifest = std::nullopt, .refusal = refusal});
  return fail(std::move(refusal));
}

void refresh_server_pack(AppState& state) { (void)fetch_server_pack(state); }

}  // namespace kyv::lib
