#pragma once
// What an installation of the game version is given besides the configuration, and the
// sub-stages it announces.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "downloads/job_group.hpp"
#include "models/progress.hpp"

namespace kyv::minecraft {

struct InstallOptions {
  // Root of everything written.
  std::filesystem::path game_folder;
  // The parallel-downloads setting (see download_parallelism).
  std::uint32_t parallel_downloads = downloads::kMaxParallelDownloads;
  // Bytes of the client, library and asset downloads; may be empty.
  models::ProgressCallback progress;
  // Each sub-stage as it begins, with its byte total; may be empty. Called only from the
  // installing thread, between downloads.
  models::StageCallback stage;

  void announce(std::string_view label, std::uint64_t total) const {
    if (stage) stage(label, total);
  }
};

// The sub-stages, in the order they are announced.
inline constexpr std::string_view kStageFolders = "подготовка каталогов";
inline constexpr std::string_view kStageVersionList = "получение списка версий";
inline constexpr std::string_view kStageMetadata = "загрузка метаданных";
inline constexpr std::string_view kStageClient = "загрузка клиента";
inline constexpr std::string_view kStageLibraries = "загрузка библиотек";
inline constexpr std::string_view kStageAssets = "загрузка игровых ресурсов";
inline constexpr std::string_view kStageNatives = "распаковка системных библиотек";

}  // namespace kyv::minecraft
