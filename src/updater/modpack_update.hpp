#pragma once
// The delta update of the pack's mod files: files that already match are kept, the others are
// fetched into a staging folder, and only then are the mod folders changed, in one guarded phase
// whose failure puts the previous files back from a rollback point. Files the installed record
// shows the player added are never moved, replaced or removed.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "downloads/digest_cache.hpp"
#include "downloads/downloader.hpp"
#include "error/launcher_error.hpp"
#include "manifests/manifest.hpp"
#include "models/operation_context.hpp"
#include "platform/volumes.hpp"

namespace kyv::updater {

inline constexpr std::string_view kNothingToFetch = "Все файлы уже актуальны";
inline constexpr std::string_view kPreparingDelta = "Подготовка дельта-обновления";

// The clock, the file moves and the removal of the update's journal, replaceable by tests;
// production keeps the defaults.
struct UpdateSystem {
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> rename =
      [](const std::filesystem::path& from, const std::filesystem::path& to) {
        std::error_code ec;
        std::filesystem::rename(from, to, ec);
        return ec;
      };
  std::function<std::error_code(const std::filesystem::path& path)> remove = [](const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::remove(path, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return ec;
  };
  // The bytes still free on the drive of an existing folder; none when the system will not say.
  std::function<std::optional<std::uint64_t>(const std::filesystem::path& folder)> free_space =
      platform::available_bytes;
};

// "%Y%m%dT%H%M%SZ" of a UTC time: the time part of a rollback point's name.
[[nodiscard]] std::string rollback_stamp(std::chrono::system_clock::time_point time);

// Finishes or undoes an update that an earlier run left unfinished (killed in its guarded phase, or
// its restore failed), from the journal it left: afterwards each pack file stands where the
// installed record and the player's choices put it, no file of an unrecorded version is in
// the mod folders, and no staging folder is left (what a run killed while downloading fetched goes
// too). Nothing to do without a journal; an unreadable journal is dropped with a WARN line. Error:
// UPDATE_ROLLBACK_FAILED when a file cannot be moved back (the journal stays, and the next call tries again). Every
// update runs it first; the repair and the launch check call it before they look at the mod folders.
[[nodiscard]] Result<void> recover_interrupted_update(const std::filesystem::path& game_folder,
                                                      models::OperationContext& context,
                                                      const UpdateSystem& system = {});

// Brings the pack files of `game_folder` ("mods", "disabled-mods") in line with `target` and
// records it as installed. Errors: the manifest check's, INSUFFICIENT_SPACE (the files to fetch do
// not fit on the drive of the staging folder or of a mod folder they go into, told before any is
// fetched), MISSING_DOWNLOAD_URL, MISSING_SHA256,
// MOD_FILE_CONFLICT (a file the installed record does not name stands where a pack file must go;
// without a usable record such a file is saved in the rollback point and replaced), the download's
// (DOWNLOAD_CANCELLED included), the record's, UPDATE_ROLLED_BACK (the folders were changed back
// after a failure) and UPDATE_ROLLBACK_FAILED (they could not be changed back completely, now or
// after an earlier run: see recover_interrupted_update). Its file moves stand in a journal before
// the first is made, and only what this run moved is ever moved back.
// Reports through `context`: the bytes to fetch once (set_total_bytes), byte progress (also 0
// bytes with a step text or a finished file's name) and an ERROR line when a rollback could not
// be completed. A cancel (context.cancelled()) stops the downloads and is asked once more before
// the folders change; the file moves themselves are never cut short. Up to `parallel` pack files
// already in place are checked at once, through `digests` when given (files unchanged since their
// check are not read again). On success `fetched`, when given, holds how many pack files the run
// fetched and put in place (0 when every file already matched).
[[nodiscard]] Result<void> apply_modpack_update(const std::filesystem::path& game_folder,
                                                const manifests::ModpackManifest& target,
                                                const downloads::Downloader& downloader,
                                                models::OperationContext& context, const UpdateSystem& system = {},
                                                std::size_t parallel = 1, downloads::DigestCache* digests = nullptr,
                                                std::size_t* fetched = nullptr);

}  // namespace kyv::updater
