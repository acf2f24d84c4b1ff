#include "lib/operation_commands.hpp"

#include <mutex>
#include <numeric>

#include <fmt/format.h>

#include "lib/app_state.hpp"
#include "lib/install_pipeline.hpp"
#include "lib/remote_manifest.hpp"
#include "mods/required_mods.hpp"
#include "updater/modpack_update.hpp"

namespace kyv::lib {
namespace {

constexpr std::string_view kPreparingProfile = "Подготовка профиля";
constexpr std::string_view kInstallDone = "Установка завершена";
constexpr std::string_view kInstallFailed = "Ошибка установки";
constexpr std::string_view kVerifying = "Проверка файлов";
constexpr std::string_view kVerifyDone = "Проверка завершена";
constexpr std::string_view kVerifyFailed = "Ошибка проверки";
constexpr std::string_view kCheckingUpdate = "Проверка изменений сборки";
constexpr std::string_view kUpdateDone = "Сборка обновлена";
constexpr std::string_view kUpdateFailed = "Ошибка обновления";

CommandAnswer answer(const Result<void>& result) {
  if (!result) return fail(result.error());
  return nullptr;
}

}  // namespace

CommandAnswer install_profile_command(AppState& state) {
  const std::lock_guard operation(state.operation);
  state.cancel->store(false);
  const auto total = pack_download_total(state.manifest.copy());
  set_install_stage(state, kPreparingProfile, total, true);
  const auto result = install_profile_pipeline(state);
  set_install_stage(state, result ? kInstallDone : kInstallFailed, total, false);
  if (!result) state.log->write(logging::LogLevel::kError, "Installation failed: " + result.error().text());
  return answer(result);
}

CommandAnswer verify_profile_command(AppState& state) {
  const std::lock_guard operation(state.operation);
  state.cancel->store(false);
  set_install_stage(state, kVerifying, 0, true);
  const auto game = game_directory(state);
  const auto manifest = state.manifest.copy();
  Result<void> result;
  const auto bad = mods::verify_required_mods(game, manifest);
  if (!bad.empty()) {
    state.log->write(logging::LogLevel::kWarn, fmt::format("Repairing {} required files", bad.size()));
    result = updater::apply_modpack_update(game, manifest, state.downloader, update_hooks(state));
  }
  set_install_stage(state, result ? kVerifyDone : kVerifyFailed, 0, false);
  return answer(result);
}

CommandAnswer update_modpack_command(AppState& state) {
  const std::lock_guard operation(state.operation);
  state.cancel->store(false);
  refresh_remote_manifest(state);
  const auto manifest = state.manifest.copy();
  set_install_stage(state, kCheckingUpdate, 0, true);
  const auto game = game_directory(state);
  const auto result = updater::apply_modpack_update(game, manifest, state.downloader, update_hooks(state));
  set_install_stage(state, result ? kUpdateDone : kUpdateFailed, 0, false);
  return answer(result);
}

CommandAnswer cancel_install_command(AppState& state) {
  state.cancel->store(true);
  state.log->write(logging::LogLevel::kWarn, "Installation cancellation requested");
  return nullptr;
}

}  // namespace kyv::lib
