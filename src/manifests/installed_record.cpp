/*
 * Finds, reads and writes the record of the installed manifest under a game folder's ".launcher"
 * folder. Reading takes a missing or unexaminable file as no record, then parses and validates it.
 * Writing creates the folder, writes the text to a ".part" file beside the record, then renames it
 * over the record.
 */
#include "manifests/installed_record.hpp"

#include "json/files.hpp"
#include "manifests/validate.hpp"

namespace kyv::manifests {
namespace fs = std::filesystem;

fs::path installed_manifest_path(const fs::path& game_folder) {
  return game_folder / ".launcher" / "installed-manifest.json";
}

Result<std::optional<ModpackManifest>> read_installed_manifest(const fs::path& game_folder) {
  const auto path = installed_manifest_path(game_folder);
  std::error_code ec;
  const auto status = fs::status(path, ec);
  // Any error from the status call counts as absence, so a path that cannot be examined gives no
  // record rather than a failure.
  if (ec || status.type() == fs::file_type::not_found) return std::nullopt;
  const auto text = json::read_text_file(path);
  if (!text) return fail(error::io_error("прочитать установленный manifest", text.error()));
  auto manifest = parse_modpack_manifest(*text);
  if (!manifest) return fail(LauncherError::from(manifest.error()));
  if (auto valid = validate(*manifest); !valid) return fail(std::move(valid.error()));
  return std::optional<ModpackManifest>(std::move(*manifest));
}

Result<void> write_installed_manifest(const fs::path& game_folder, const ModpackManifest& manifest) {
  const auto folder = game_folder / ".launcher";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(error::io_error("создать служебную папку профиля", ec));
  const auto path = installed_manifest_path(game_folder);
  auto part = path;
  part += ".part";
  // The write answers an error value that tests true on failure, so a truthy result means nothing
  // was saved and the rename is skipped.
  if (const auto written = json::write_text_file(part, serialize_manifest_pretty(manifest))) {
    return fail(error::io_error("сохранить manifest", written));
  }
  // The rename replaces the old record in one step, so a reader (or a run after a crash) never
  // finds the folder without one.
  fs::rename(part, path, ec);
  if (ec) return fail(error::io_error("применить manifest", ec));
  return {};
}

}  // namespace kyv::manifests
