#pragma once
// The whole installation of the game profile into the game folder, as one list of steps: free
// space, Java 21, the game version, the mod loader, the server's manifest, the pack's mods, the
// client preferences and a final check of every required file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "error/launcher_error.hpp"
#include "manifests/manifest.hpp"
#include "models/java_installation.hpp"
#include "models/operation_context.hpp"
#include "settings/user_settings.hpp"
#include "updater/modpack_update.hpp"

namespace kyv::lib {

struct AppState;
class Operation;

inline constexpr std::string_view kStageJava = "Проверка Java 21";
inline constexpr std::string_view kStageMinecraft = "Установка Minecraft 1.21.1";
inline constexpr std::string_view kStageLoader = "Установка NeoForge";
inline constexpr std::string_view kStageMods = "Загрузка модификаций";

// The bytes of every pack file that is not server-only.
[[nodiscard]] std::uint64_t pack_download_total(const manifests::ModpackManifest& manifest);

// How many pack files already in place are read at once when checked: as many as downloads run at
// once.
[[nodiscard]] std::size_t file_check_parallelism(const settings::UserSettings& settings);

// The modpack update's system calls, with the state's probe of the free space.
[[nodiscard]] updater::UpdateSystem update_system(const AppState& state);

// Java 21 for the install and the launch: the runtime `settings` name when it fits, else one found
// on the machine or the managed one, installed when missing. The runtime settled on becomes the
// javaPath setting.
[[nodiscard]] Result<models::JavaInstallation> choose_java(AppState& state, models::OperationContext& op,
                                                           const settings::UserSettings& settings);

// Runs the steps in order and stops at the first failure; nothing done before is undone, and a
// new run skips the files already in place.
[[nodiscard]] Result<void> install_profile_pipeline(AppState& state, Operation& op);

// The check on request of the game's and the mod loader's files an install put down (nothing when
// the game version was never installed): every file the installed version's metadata and the
// loader's profile name, by the record of verified files (a file unchanged since its check is not
// read). What is missing or damaged is put back as the install does, by its game-version step
// and, for the loader's files, its installer, under their stages; their errors are the answer.
// Answers how many files were put back.
[[nodiscard]] Result<std::size_t> verify_game_files(AppState& state, Operation& op, const std::filesystem::path& game);

}  // namespace kyv::lib
