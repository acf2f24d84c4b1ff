#include "lib/operation_commands.hpp"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "lib/app_state.hpp"
#include "lib/current_pack.hpp"
#include "lib/install_pipeline.hpp"
#include "lib/operation.hpp"
#include "mods/mod_list.hpp"
#include "mods/required_mods.hpp"
#include "updater/modpack_update.hpp"

namespace kyv::lib {
namespace {

CommandAnswer answer(const Result<void>& result) {
  if (!result) return fail(result.error());
  return nullptr;
}

}  // namespace

CommandAnswer install_profile_command(AppState& state) {
  return answer(run_operation(state, OperationKind::kInstallProfile, [&state](Operation& op) {
    op.begin(pack_download_total(current_pack(state, game_directory(state)).manifest));
    return install_profile_pipeline(state, op);
  }));
}

CommandAnswer verify_profile_command(AppState& state) {
  // How many files the check restored: the page tells the player, "in order" when none.
  std::size_t restored = 0;
  // The server's pack the repair installed, when it was not the installed one: the page says the
  // pack was updated, not that a file was restored.
  std::optional<std::string> updated_to;
  auto checked = run_operation(state, OperationKind::kVerifyProfile, [&](Operation& op) -> Result<void> {
    op.begin(0);
    const auto game = game_directory(state);
    // An update cut off earlier is finished or undone first, so the check sees the pack as recorded.
    if (auto recovered = updater::recover_interrupted_update(game, op); !recovered) return recovered;
    // Mod folders that cannot be listed keep the snapshot at "repair": their error is the answer.
    if (auto folders = mods::check_mod_folders(game); !folders) return folders;
    // Checked against the server's pack; without it, against the installed one, never an older,
    // and against none while the installed pack cannot be told.
    refresh_server_pack(state);
    const auto pack = current_pack(state, game).known();
    // The game's and the loader's files first: the pack's mods are checked the same either way.
    auto game_files = verify_game_files(state, op, game);
    if (!game_files) return fail(std::move(game_files.error()));
    restored = *game_files;
    if (!pack) return fail(pack.error());
    const auto& manifest = *pack;
    // A check on request reads every mod file again: a damage that left a file's identity
    // unchanged is found too, and the repair's plan then reuses these fresh readings (the record of
    // verified files is refreshed from them when the operation ends).
    state.digests->forget_below(game / mods::kModsFolder);
    state.digests->forget_below(game / mods::kDisabledModsFolder);
    const auto parallel = file_check_parallelism(state.settings.current());
    const auto bad = mods::verify_required_mods(game, manifest, &state.mod_files, parallel);
    if (bad.empty()) return {};
    if (auto go_on = stop_if_cancelled(op); !go_on) return go_on;
    op.log_warn(fmt::format("Repairing {} required files", bad.size()));
    const auto before = installed_record(state, game);
    std::size_t pack_files = 0;
    auto repaired = updater::apply_modpack_update(game, manifest, state.downloader, op, update_system(state), parallel,
                                                  state.digests.get(), &pack_files);
    if (!repaired) return repaired;
    restored += pack_files;
    if (!before || before->pack_version != manifest.pack_version) updated_to = manifest.pack_version;
    return {};
  });
  if (!checked) return fail(std::move(checked.error()));
  nlohmann::ordered_json report{{"restoredFiles", restored}};
  if (updated_to) report["packUpdatedTo"] = *updated_to;
  return report;
}

CommandAnswer update_modpack_command(AppState& state) {
  return answer(run_operation(state, OperationKind::kUpdateModpack, [&state](Operation& op) -> Result<void> {
    // The server's manifest is fetched before the first stage shows. Without it there is nothing
    // to update to: its error is the answer, and no file moves.
    auto manifest = fetch_server_pack(state);
    if (!manifest) return fail(std::move(manifest.error()));
    op.begin(0);
    return updater::apply_modpack_update(game_directory(state), *manifest, state.downloader, op, update_system(state),
                                         file_check_parallelism(state.settings.current()), state.digests.get());
  }));
}

CommandAnswer cancel_install_command(AppState& state) {
  state.cancel->store(true);
  state.log->write(logging::LogLevel::kWarn, "Installation cancellation requested");
  return nullptr;
}

}  // namespace kyv::lib
