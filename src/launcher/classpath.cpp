/*
 * Builds the game's class path from the vanilla version's libraries, then the mod loader profile's
 * libraries, then the version's client jar when the profile names no parent version. Every library
 * goes through push_library_path, which shares three accumulators with its callers: the jar list,
 * a set of lower-cased full paths that drops repeats, and a list of missing files. Missing files
 * are collected rather than failing at once, so one error names them all; an unsafe path fails
 * straight away.
 */
#include "launcher/classpath.hpp"

#include "common/utf8.hpp"
#include "error/error_codes.hpp"
#include "minecraft/profile_libraries.hpp"
#include "minecraft/rules.hpp"
#include "security/relative_path.hpp"

namespace kyv::launcher {

namespace fs = std::filesystem;

Result<void> push_library_path(const fs::path& game_folder, std::string_view relative, std::vector<fs::path>& out,
                               std::unordered_set<std::string>& seen, std::vector<std::string>& missing) {
  auto checked = security::safe_relative_path(relative);
  if (!checked) return fail(std::move(checked.error()));
  auto full = game_folder / "libraries" / *checked;
  // The key is the whole path lower-cased, so "Foo.jar" and "foo.jar" count once. The first
  // listing wins, and a repeat is never checked on disk or reported missing.
  if (!seen.insert(common::unicode_lower(full.native())).second) return {};
  std::error_code ec;
  if (!fs::is_regular_file(full, ec)) {
    missing.push_back(common::lossy_utf8((fs::path("libraries") / *checked).native()));
    return {};
  }
  out.push_back(std::move(full));
  return {};
}

Result<std::vector<fs::path>> classpath(const fs::path& game_folder, const minecraft::MinecraftVersion& version,
                                        const nlohmann::json& profile) {
  std::vector<fs::path> out;
  std::unordered_set<std::string> seen;
  std::vector<std::string> missing;

  for (const auto& library : version.libraries) {
    if (!minecraft::rules_allow(library.rules)) continue;
    // A library with no artifact path is skipped, never reported missing.
    if (!library.downloads || !library.downloads->artifact || !library.downloads->artifact->path) continue;
    if (auto pushed = push_library_path(game_folder, *library.downloads->artifact->path, out, seen, missing); !pushed)
      return fail(std::move(pushed.error()));
  }

  for (const auto& library : minecraft::profile_libraries(profile)) {
    if (auto pushed = push_library_path(game_folder, library.path, out, seen, missing); !pushed)
      return fail(std::move(pushed.error()));
  }

  // Only a string "inheritsFrom" drops the client jar. A missing or non-string one adds it: for id
  // "1.20.1", "versions/1.20.1/1.20.1.jar".
  const bool inherits = profile.is_object() && profile.contains("inheritsFrom") && profile["inheritsFrom"].is_string();
  if (!inherits) {
    const auto relative = fs::path("versions") / version.id / (version.id + ".jar");
    std::error_code ec;
    if (fs::is_regular_file(game_folder / relative, ec)) {
      out.push_back(game_folder / relative);
    } else {
      missing.push_back(common::lossy_utf8(relative.native()));
    }
  }

  // A game started without one of them fails with a Java error far from the cause.
  if (!missing.empty()) {
    return fail(
        listed_error("GAME_FILE_MISSING")
            .with_detail_list(missing)
            .with_recommendation("Нажмите «Проверить файлы» на странице установки: недостающее будет загружено."));
  }
  // Reached with an empty list only when nothing was listed at all, because each listed entry ends
  // up either in `out` or in `missing`, and `missing` was checked first.
  if (out.empty()) return fail(listed_error("EMPTY_CLASSPATH"));
  return out;
}

std::string classpath_text(const std::vector<fs::path>& paths) {
  std::string text;
  for (const auto& path : paths) {
    // The first path gets no leading separator; an empty list gives "".
    if (!text.empty()) text += ':';
    text += common::lossy_utf8(path.native());
  }
  return text;
}

}  // namespace kyv::launcher
