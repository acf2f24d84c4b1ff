#pragma once
// Making sure the game has a Java runtime: a compatible one found on the machine, or the Java
// vendor's latest runtime downloaded, unpacked and swapped in as the managed runtime.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "downloads/downloader.hpp"
#include "error/launcher_error.hpp"
#include "java/java_detection.hpp"
#include "models/java_installation.hpp"
#include "models/operation_context.hpp"

namespace kyv::java {

inline constexpr std::string_view kInstallingJavaStage = "Загрузка Java 21";
inline constexpr std::string_view kJavaInstalledStage = "Java 21 установлена";
inline constexpr std::string_view kJavaFailedStage = "Ошибка установки Java 21";
// Beside the managed runtime when it failed its check right after an installation that unpacked
// it whole: the checksum of the package it came from. The same package is not installed again; a
// newer one is.
inline constexpr std::string_view kUnusableRuntimeMarker = "java-21.unusable";
// The room an installation of the runtime takes in the runtime folder: the archive (some 50 MB)
// and the runtime unpacked beside it (some 150 MB), with a margin.
inline constexpr std::uint64_t kRuntimeRoomBytes = 512ull * 1024 * 1024;

// Whether `folder`'s drive has `bytes` free: nothing, or the error to answer.
using RoomCheck = std::function<Result<void>(const std::filesystem::path& folder, std::uint64_t bytes)>;

struct RuntimeRequest {
  std::filesystem::path data_folder;
  std::uint32_t major = 21;
  // endpoints.adoptiumApiBase of the configuration.
  std::string adoptium_api_base;
  // Asked with the runtime folder and kRuntimeRoomBytes before a runtime is installed; its error
  // ends the installation before anything is fetched. May be empty.
  RoomCheck ensure_room = {};
};

// The package the release service names for this platform.
struct JavaPackage {
  std::string link;
  std::string checksum;  // SHA-256, as the service wrote it
  std::optional<std::uint64_t> size;
  friend bool operator==(const JavaPackage&, const JavaPackage&) = default;
};

// The release service's address for the latest runtime of `major` for this platform.
[[nodiscard]] std::string java_release_url(std::string_view api_base, std::uint32_t major);

// The package in the service's reply: JAVA_PACKAGE_MISSING, JAVA_URL_MISSING or
// JAVA_CHECKSUM_MISSING when the reply does not name one properly.
[[nodiscard]] Result<JavaPackage> read_java_package(const nlohmann::json& reply);

// The runtime a run uses, and whether the javaPath setting is to name it.
struct JavaChoice {
  models::JavaInstallation java;
  // False when the runtime the setting names was passed over only because its check failed (a
  // run that ended without an answer, or no answer in time): that says nothing about the runtime,
  // so the setting stays and the choice serves this run.
  bool record_as_java_path = true;
};

// Looks for a compatible runtime and installs the managed one when there is none, announcing the
// installation's stages and progress through `context`. `java_path` (the javaPath setting) is
// tried first, and asked once more when its check failed; a former runtime left aside by a swap
// cut off half-way is put back before. A runtime that fails its check right after installation is
// kept but answered as JAVA_RUNTIME_UNUSABLE with what it wrote; later calls answer the same
// without downloading it again while the release service names the same package. Answers the
// chosen runtime (with a WARN line through `context` when it is not the one the setting names
// because that one's check failed); recording its path as the javaPath setting is the caller's
// (SettingsStore::record_java_path).
[[nodiscard]] Result<JavaChoice> ensure_java_runtime(const RuntimeRequest& request,
                                                     const std::optional<std::string>& java_path,
                                                     const downloads::Downloader& downloader, const JavaSearch& search,
                                                     models::OperationContext& context);

}  // namespace kyv::java
