#pragma once
// Where the JVM writes its own crash report ("hs_err_pid<N>.log") and heap dumps. Both hold the
// whole command line, the access token included, and would otherwise land world-readable in the
// game folder; they go into a folder of the data folder that only the user can open.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/launcher_error.hpp"

namespace kyv::launcher {

inline constexpr std::string_view kJvmCrashFolder = "jvm-crashes";

// Creates the folder with mode 0700, or narrows an existing one to 0700. A link or anything but a
// folder at that path is refused (the JVM would follow it).
//   IO_ERROR "подготовить папку отчётов о сбоях Java"
[[nodiscard]] Result<void> prepare_crash_folder(const std::filesystem::path& folder);

// "-XX:ErrorFile=<folder>/hs_err_pid%p.log", and "-XX:HeapDumpPath=<folder>" when one of the JVM
// options so far asks for a heap dump. Put after every other JVM option, so they win.
[[nodiscard]] std::vector<std::string> crash_file_arguments(const std::filesystem::path& folder,
                                                            const std::vector<std::string>& jvm);

// The crash report a game left when it ended: the JVM's own ("hs_err_pid<pid>.log" in
// `jvm_folder`), else the newest report the game wrote into "crash-reports" of `game_folder` since
// `started_at`; none when it left none.
[[nodiscard]] std::optional<std::filesystem::path> find_crash_report(const std::filesystem::path& game_folder,
                                                                     const std::filesystem::path& jvm_folder, int pid,
                                                                     std::chrono::system_clock::time_point started_at);

}  // namespace kyv::launcher
