/*
 * Derives per-user folders from an Environment snapshot: HOME counts only when absolute,
 * XDG_DATA_HOME is used when absolute and otherwise HOME/.local/share, and the launcher's data
 * folder is the named folder inside that root.
 */
#include "platform/os.hpp"

namespace kyv::platform {

std::optional<std::filesystem::path> home_folder(const Environment& env) {
  auto home = env.get("HOME");
  if (!home || !std::filesystem::path(*home).is_absolute()) return std::nullopt;
  return std::filesystem::path(*home);
}

std::optional<std::filesystem::path> user_data_root(const Environment& env) {
  // Relative values are invalid under the XDG rules and are ignored.
  if (auto xdg = env.get("XDG_DATA_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) {
    return std::filesystem::path(*xdg);
  }
  auto home = home_folder(env);
  // With neither variable usable there is no root, so data_folder returns none too.
  if (!home) return std::nullopt;
  return *home / ".local" / "share";
}

std::optional<std::filesystem::path> data_folder(const Environment& env) {
  auto root = user_data_root(env);
  if (!root) return std::nullopt;
  return *root / kDataFolderName;
}

}  // namespace kyv::platform
