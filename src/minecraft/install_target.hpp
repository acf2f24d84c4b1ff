#pragma once
// Where an installation of the game version writes and how many downloads it runs at once, and
// the sub-stages it announces through its operation context.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "downloads/digest_cache.hpp"
#include "downloads/job_group.hpp"

namespace kyv::minecraft {

struct InstallTarget {
  // Root of everything written.
  std::filesystem::path game_folder;
  // The parallel-downloads setting (see downloads::download_parallelism).
  std::uint32_t parallel_downloads = downloads::kMaxParallelDownloads;
  // Digests of files already checked (the application state's); none reads every file in place.
  downloads::DigestCache* digests = nullptr;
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
