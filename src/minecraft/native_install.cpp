/*
 * Performs the natives step: the natives folder is removed, made again and filled from the native
 * jars of the libraries that apply here. plan_native_extractions picks the native jar just as the
 * library plan does, but skips a library instead of failing, and install_natives hands the list to
 * extract_natives.
 */
#include "minecraft/native_install.hpp"

#include <exception>

#include "error/error_codes.hpp"
#include "minecraft/library_install.hpp"
#include "minecraft/rules.hpp"
#include "security/relative_path.hpp"

namespace kyv::minecraft {
namespace fs = std::filesystem;

std::vector<NativeJar> plan_native_extractions(const MinecraftVersion& version, const fs::path& libraries_folder) {
  std::vector<NativeJar> jars;
  for (const auto& library : version.libraries) {
    if (!rules_allow(library.rules)) continue;
    const auto* native = native_classifier(library);
    if (native == nullptr || !native->path) continue;
    // The download step refuses such a path; nothing outside the folder is ever opened here.
    auto relative = security::safe_relative_path(*native->path);
    // Such a jar was never downloaded, so it is skipped quietly rather than reported.
    if (!relative) continue;
    jars.push_back(NativeJar{libraries_folder / *relative,
                             library.extract ? library.extract->exclude : std::vector<std::string>{}});
  }
  return jars;
}

Result<void> install_natives(const fs::path& game_folder, const MinecraftVersion& version) {
  const fs::path natives = game_folder / "natives";
  std::error_code ec;
  // Removing first keeps files from an earlier version's natives from lingering; an absent folder
  // is not an error for remove_all.
  fs::remove_all(natives, ec);
  if (ec) return fail(error::io_error("очистить native-библиотеки", ec));
  fs::create_directories(natives, ec);
  if (ec) return fail(error::io_error("создать папку native-библиотек", ec));

  const auto jars = plan_native_extractions(version, game_folder / "libraries");
  // An exception thrown while unpacking becomes NATIVE_EXTRACTION_FAILED with its message instead
  // of leaving this function.
  try {
    return extract_natives(jars, natives);
  } catch (const std::exception& e) {
    return fail(listed_error("NATIVE_EXTRACTION_FAILED").with_detail_str(e.what()));
  }
}

}  // namespace kyv::minecraft
