#pragma once
// Making sure the game has a Java runtime: a compatible one found on the machine, or the Java
// vendor's latest runtime downloaded, unpacked and swapped in as the managed runtime. The chosen
// runtime is recorded as the javaPath setting.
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
#include "models/progress.hpp"
#include "settings/user_settings.hpp"

namespace kyv::java {

inline constexpr std::string_view kInstallingJavaStage = "Загрузка Java 21";
inline constexpr std::string_view kJavaInstalledStage = "Java 21 установлена";
inline constexpr std::string_view kJavaFailedStage = "Ошибка установки Java 21";
// Beside the managed runtime when it failed its check right after installation: the checksum of
// the package it came from. The same package is not installed again; a newer one is.
inline constexpr std::string_view kUnusableRuntimeMarker = "java-21.unusable";

// What the application state lends the operation; every member must be set.
struct RuntimeHooks {
  // Starts a stage of the long operation: text, byte total, active-and-cancellable.
  std::function<void(std::string_view stage, std::uint64_t total_bytes, bool active)> set_stage;
  // A fresh progress callback for this operation's download.
  std::function<models::ProgressCallback()> make_progress;
  // One INFO line in the launcher log.
  std::function<void(std::string_view line)> log_info;
  // Records `java_path` as the javaPath setting: the current settings, changed in that one field
  // under their lock, saved through the settings writer and then kept in memory. Must never write
  // back a copy of the settings taken earlier.
  std::function<Result<void>(const std::string& java_path)> record_java_path;
};

struct RuntimeRequest {
  std::filesystem::path data_folder;
  std::uint32_t major = 21;
  // endpoints.adoptiumApiBase of the configuration.
  std::string adoptium_api_base;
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

// Stores `java_path` as the javaPath setting through the one settings writer: what is saved is the
// settings as they are now (`current`, read under the writer's lock) with only javaPath changed,
// never a copy taken earlier, so a save made during a long installation is kept. `publish` puts
// the saved settings in memory before the next writer runs.
[[nodiscard]] Result<void> record_java_path_setting(const std::filesystem::path& data_folder,
                                                    const std::optional<std::filesystem::path>& home,
                                                    const std::string& java_path,
                                                    const std::function<settings::UserSettings()>& current,
                                                    const std::function<void(const settings::UserSettings&)>& publish);

// Looks for a compatible runtime and installs the managed one when there is none. A runtime that
// fails its check right after installation is kept but answered as JAVA_RUNTIME_UNUSABLE with what
// it wrote; later calls answer the same without downloading it again while the release service
// names the same package. `java_path` is
// the javaPath of the caller's working copy of the settings: it is tried first and, on success,
// holds the chosen runtime's path.
[[nodiscard]] Result<models::JavaInstallation> ensure_java_runtime(const RuntimeRequest& request,
                                                                   std::optional<std::string>& java_path,
                                                                   const downloads::Downloader& downloader,
                                                                   const JavaSearch& search, const RuntimeHooks& hooks);

}  // namespace kyv::java
