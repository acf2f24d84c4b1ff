#pragma once
// Everything that differs by operating system, for this build's OS (Linux, x86-64).
// A macOS build brings its own values here; nothing else in the tree names an OS.
#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/environment.hpp"

namespace kyv::platform {

// OS name in the game publisher's rules and native classifiers ("osx" on macOS).
inline constexpr std::string_view kRulesOsName = "linux";
// Processor names a rule's os arch may give for this machine (x86-64).
inline constexpr std::array<std::string_view, 2> kRulesArchNames = {"x86_64", "amd64"};
// The text a rule's os version pattern is searched in ("macos" on macOS).
inline constexpr std::string_view kRulesOsVersion = "linux";
// What "${arch}" in a native classifier key stands for: the word size of x86-64.
inline constexpr std::string_view kNativesArch = "64";
// The Java vendor's `os` query value ("mac" on macOS).
inline constexpr std::string_view kJavaVendorOs = "linux";
// The Java vendor's `architecture` query value.
inline constexpr std::string_view kJavaVendorArch = "x64";
// Platform texts a mod's exclusion list is matched against, most specific first.
inline constexpr std::array<std::string_view, 2> kModExclusionPlatforms = {"linux-x86_64", "linux"};
// System name and processor architecture written into diagnostics.
inline constexpr std::string_view kDiagnosticsOs = "linux";
inline constexpr std::string_view kDiagnosticsArch = "x86_64";
// Name of the folder holding the launcher's own data.
inline constexpr std::string_view kDataFolderName = "KYV TALMA Launcher";
// Folders searched for installed Java runtimes (each holds one runtime per sub-folder).
inline constexpr std::array<std::string_view, 1> kJavaSearchFolders = {"/usr/lib/jvm"};
// Name of the Java executable inside a runtime's "bin" folder.
inline constexpr std::string_view kJavaExecutableName = "java";

// The user's home folder ($HOME); none when it is unset or not absolute.
[[nodiscard]] std::optional<std::filesystem::path> home_folder(const Environment& env);

// The folder that holds per-user application data: $XDG_DATA_HOME, else ~/.local/share.
[[nodiscard]] std::optional<std::filesystem::path> user_data_root(const Environment& env);

// The launcher's data folder (not created here); none when there is no home folder.
[[nodiscard]] std::optional<std::filesystem::path> data_folder(const Environment& env);

}  // namespace kyv::platform
