/*
 * Gets manifests from the server and from a game folder, and writes the installed record back.
 * fetch_server_manifest checks the configured URL against the server host list and fetches the
 * body under a size cap. It then parses and validates the body and compares its game and loader
 * versions with the configuration. Its result tells a manifest that was rejected from one that
 * could not be had at all. read_installed_record turns a damaged or mismatched record into a
 * damage error, which damaged_record_line words for the log, and writing goes through a durable
 * replace.
 */
#include "manifests/manifest_sources.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/files.hpp"
#include "error/error_codes.hpp"
#include "manifests/builtin_manifest.hpp"
#include "manifests/validate.hpp"
#include "security/host_lists.hpp"
#include "security/https_url.hpp"

namespace kyv::manifests {
namespace fs = std::filesystem;

namespace {

// Detail is the response's status text; marked retryable, with the advice that the local manifest
// stays in use.
LauncherError manifest_http_error(const downloads::Response& answer) {
  return listed_error("MANIFEST_HTTP_ERROR")
      .with_detail_str(downloads::status_text(answer))
      .with_recommendation("Лаунчер продолжит работу с локальным manifest.")
      .with_retryable(true);
}

LauncherError manifest_too_large() { return listed_error("MANIFEST_TOO_LARGE"); }

// The detail names the remote manifest's own versions in the form "Minecraft <minecraft_version>,
// NeoForge <loader_version>".
LauncherError profile_mismatch(const ModpackManifest& manifest) {
  return listed_error({"PROFILE_MISMATCH", "Удалённая сборка предназначена для другой версии игры"})
      .with_detail_str(fmt::format("Minecraft {}, NeoForge {}", manifest.minecraft_version, manifest.loader_version));
}

// Parses and checks a manifest text from outside the program.
Result<ModpackManifest> checked_manifest(std::string_view text,
                                         security::HostList download_hosts = security::SERVER_HOSTS) {
  auto manifest = parse_modpack_manifest(text);
  if (!manifest) return fail(LauncherError::from(manifest.error()));
  // Server manifests are checked against SERVER_HOSTS by default; the installed record passes an
  // empty HostList instead.
  if (auto valid = validate(*manifest, download_hosts); !valid) return fail(std::move(valid.error()));
  return std::move(*manifest);
}

// The whole file as bytes; UTF-8 is the JSON reader's to check. A FIFO in its place is refused
// at once instead of read for ever.
std::expected<std::string, std::error_code> read_bytes(const fs::path& path) { return common::read_regular_file(path); }

}  // namespace

fs::path installed_manifest_path(const fs::path& game_dir) {
  return game_dir / kLauncherFolder / kInstalledManifestName;
}

// refused is true only when the server did answer but its manifest was rejected (too large,
// invalid, other profile); a bad URL, transport or HTTP failure or body read error is merely
// unavailable.
RemoteManifest fetch_server_manifest(const config::AppConfig& config, const downloads::Downloader& downloader) {
  const auto unavailable = [](LauncherError e) {
    return RemoteManifest{.manifest = fail(std::move(e)), .refused = false};
  };
  const auto refused = [](LauncherError e) { return RemoteManifest{.manifest = fail(std::move(e)), .refused = true}; };
  // With no manifestUrl no request is made and the built-in manifest's result is answered, never
  // marked refused.
  if (!config.manifest_url) return {.manifest = local_manifest(), .refused = false};
  auto url = security::validate_https(*config.manifest_url, security::SERVER_HOSTS);
  if (!url) return unavailable(std::move(url.error()));

  auto request = downloads::Request::get(*config.manifest_url);
  request.action = "получить manifest сборки";
  // The client stops reading one byte past the limit, and at once when the announced length is
  // already over it.
  request.max_body_bytes = kMaxRemoteManifestBytes;
  auto response = downloader.fetch(request);
  if (!response) return unavailable(std::move(response.error()));
  if (!response->success()) return unavailable(manifest_http_error(*response));
  // Checked before body_too_large and body_error, so an announced length over the cap always gives
  // MANIFEST_TOO_LARGE, whatever the body reading reported.
  if (auto length = response->content_length(); length && *length > kMaxRemoteManifestBytes) {
    return refused(manifest_too_large());
  }
  if (response->body_too_large) return refused(manifest_too_large());
  if (response->body_error) return unavailable(error::network_error("прочитать manifest", *response->body_error));

  auto manifest = checked_manifest(response->body);
  if (!manifest) return refused(std::move(manifest.error()));
  // Both versions must equal the configured ones exactly; a pack for another game or loader
  // version is refused.
  if (manifest->minecraft_version != config.minecraft_version || manifest->loader_version != config.loader_version) {
    return refused(profile_mismatch(*manifest));
  }
  return {.manifest = std::move(*manifest), .refused = false};
}

// Keeps only the result and drops the refused flag.
Result<ModpackManifest> fetch_remote_manifest(const config::AppConfig& config,
                                              const downloads::Downloader& downloader) {
  return fetch_server_manifest(config, downloader).manifest;
}

Result<std::optional<ModpackManifest>> read_installed_manifest(const fs::path& game_dir) {
  const auto path = installed_manifest_path(game_dir);
  // Whatever keeps the status from being read (absent, a refused path) means there is no record.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::optional<ModpackManifest>();
  auto bytes = read_bytes(path);
  if (!bytes) return fail(error::io_error("прочитать установленный manifest", bytes.error()));
  // Installed records carry no server host list for validation: an empty HostList is passed.
  auto manifest = checked_manifest(*bytes, security::HostList{});
  if (!manifest) return fail(std::move(manifest.error()));
  return std::optional<ModpackManifest>(std::move(*manifest));
}

// A record that fails to read or validate, or whose versions differ from the profile, gives no
// manifest plus the reason in damage; an absent record gives neither.
InstalledRecord read_installed_record(const fs::path& game_dir, const GameProfile& profile) {
  auto record = read_installed_manifest(game_dir);
  if (!record) return {.manifest = std::nullopt, .damage = std::move(record.error())};
  if (*record && ((*record)->minecraft_version != profile.minecraft_version ||
                  (*record)->loader_version != profile.loader_version)) {
    return {.manifest = std::nullopt,
            .damage = listed_error({"PROFILE_MISMATCH", "Установленная сборка предназначена для другой версии игры"})
                          .with_detail_str(fmt::format("Minecraft {}, NeoForge {}", (*record)->minecraft_version,
                                                       (*record)->loader_version))};
  }
  return {.manifest = std::move(*record), .damage = std::nullopt};
}

// Message "M" with detail "D" ends the line in "M (D)"; without a detail the parentheses are left
// out.
std::string damaged_record_line(const LauncherError& damage) {
  return fmt::format("Installed modpack record cannot be used, treated as absent until the next update: {}{}",
                     damage.message, damage.detail ? fmt::format(" ({})", *damage.detail) : std::string());
}

Result<void> write_installed_manifest(const fs::path& game_dir, const ModpackManifest& manifest) {
  const auto folder = game_dir / kLauncherFolder;
  if (auto ec = common::ensure_folder(folder)) return fail(error::io_error("создать служебную папку профиля", ec));
  // Readers that run beside an update (the snapshot) never find the record missing, and a crash
  // or power cut leaves the old record or the new one.
  common::ReplaceStage stage{};
  // failed_stage tells whether writing the new text or putting it in place failed, which picks
  // between the two error actions.
  if (auto ec = common::replace_file_durably(folder / kInstalledManifestName, serialize_manifest_pretty(manifest),
                                             {.failed_stage = &stage})) {
    return fail(
        error::io_error(stage == common::ReplaceStage::write ? "сохранить manifest" : "применить manifest", ec));
  }
  return {};
}

}  // namespace kyv::manifests
