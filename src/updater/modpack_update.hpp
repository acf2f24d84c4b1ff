#pragma once
// The delta update of the pack's mod files: files that already match are kept, the others are
// fetched into a staging folder, and only then are the mod folders changed, in one guarded phase
// whose failure puts the previous files back from a rollback point. Files the player added are
// never moved, replaced or removed.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "downloads/downloader.hpp"
#include "error/launcher_error.hpp"
#include "manifests/manifest.hpp"
#include "models/operation_context.hpp"

namespace kyv::updater {

inline constexpr std::string_view kNothingToFetch = "Все файлы уже актуальны";
inline constexpr std::string_view kPreparingDelta = "Подготовка дельта-обновления";

// The clock and the file moves, replaceable by tests; production keeps the defaults.
struct UpdateSystem {
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> rename =
      [](const std::filesystem::path& from, const std::filesystem::path& to) {
        std::error_code ec;
        std::filesystem::rename(from, to, ec);
        return ec;
      };
};

// "%Y%m%dT%H%M%SZ" of a UTC time: the time part of a rollback point's name.
[[nodiscard]] std::string rollback_stamp(std::chrono::system_clock::time_point time);

// Brings the pack files of `game_folder` ("mods", "disabled-mods") in line with `target` and
// records it as installed. Errors: the manifest check's, MISSING_DOWNLOAD_URL, MISSING_SHA256,
// MOD_FILE_CONFLICT (a file of the player's own stands where a pack file must go), the download's
// (DOWNLOAD_CANCELLED included), the record's, UPDATE_ROLLED_BACK (the folders were changed back
// after a failure) and UPDATE_ROLLBACK_FAILED (they could not be changed back completely).
// Reports through `context`: the bytes to fetch once (set_total_bytes), byte progress (also 0
// bytes with a step text or a finished file's name) and an ERROR line when a rollback could not
// be completed. Up to `parallel` pack files already in place are checked at once.
[[nodiscard]] Result<void> apply_modpack_update(const std::filesystem::path& game_folder,
                                                const manifests::ModpackManifest& target,
                                                const downloads::Downloader& downloader,
                                                models::OperationContext& context, const UpdateSystem& system = {},
                                                std::size_t parallel = 1);

}  // namespace kyv::updater
