#pragma once
// The libraries of a game version that apply to this machine: their jars and native jars.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "downloads/downloader.hpp"
#include "error/launcher_error.hpp"
#include "minecraft/download_jobs.hpp"
#include "minecraft/install_target.hpp"
#include "minecraft/version_metadata.hpp"
#include "models/operation_context.hpp"

namespace kyv::minecraft {

// A native classifier key with every "${arch}" replaced by this machine's word size.
[[nodiscard]] std::string substitute_native_arch(std::string_view key);

// The library's native jar for this OS: the classifier its `natives` names for this OS, when the
// library has downloads and the classifier exists; else null.
[[nodiscard]] const DownloadArtifact* native_classifier(const Library& library);

// The download jobs of every library the rules allow on this machine, in file order: its jar,
// then its native jar. Each path is checked before anything is fetched: MISSING_LIBRARY_PATH or
// MISSING_NATIVE_PATH (detail: the library's name) when it is missing, UNSAFE_PATH or
// PATH_TRAVERSAL when it would leave `libraries_folder`. A destination already given to an
// earlier job is not given again.
[[nodiscard]] Result<std::vector<DownloadJob>> plan_library_downloads(const MinecraftVersion& version,
                                                                      const std::filesystem::path& libraries_folder);

// Plans, announces the libraries' sub-stage with their total size and downloads them; a jar the
// look at an earlier installation found in place is taken as found.
[[nodiscard]] Result<void> install_libraries(const downloads::Downloader& downloader, const MinecraftVersion& version,
                                             const InstallTarget& target, models::OperationContext& context,
                                             EarlierInstall* earlier = nullptr);

}  // namespace kyv::minecraft
