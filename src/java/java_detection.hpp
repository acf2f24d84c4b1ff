#pragma once
// Finding the Java runtimes on this machine and ranking them for the game.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "java/java_probe.hpp"
#include "java/probe_cache.hpp"
#include "models/java_installation.hpp"
#include "platform/environment.hpp"

namespace kyv::java {

// The managed runtime lives in <data folder>/runtime/java-21.
inline constexpr std::string_view kRuntimeFolder = "runtime";
inline constexpr std::string_view kManagedRuntimeFolder = "java-21";

// Runtimes probed at once by detect_java: each probe starts a JVM of some tens of MiB.
inline constexpr std::size_t kParallelProbes = 4;

// Where to look besides the configured path and the managed runtime, and how to run probes.
struct JavaSearch {
  // JAVA_HOME and PATH are read from here; probes run with this environment.
  platform::Environment environment;
  // Folders holding one runtime per entry (each entry's bin/java is a candidate).
  std::vector<std::filesystem::path> jvm_folders;
  ProbeLimits probe;
  // When set, a runtime's answer is reused while its executable is unchanged.
  std::shared_ptr<ProbeCache> cache;

  // This machine's environment and the platform's search folders.
  [[nodiscard]] static JavaSearch for_this_machine(platform::Environment environment);
};

// Every candidate executable in search order, duplicates included: the configured path (its
// bin/java when it names a folder), the managed runtime, JAVA_HOME, each PATH entry, then the
// entries of the search folders.
[[nodiscard]] std::vector<std::filesystem::path> candidate_paths(
    const std::optional<std::filesystem::path>& java_path, const std::optional<std::filesystem::path>& data_folder,
    const JavaSearch& search);

// Appends <entry>/bin/java for each entry of the folder, in the order the file system lists them.
// An entry that is only a symbolic link to another runtime already listed there is left out.
void scan_jvm_folder(const std::filesystem::path& folder, std::vector<std::filesystem::path>& candidates);

// A runtime's program below `folder`: the regular file "bin/java" of the folder itself or of the
// shallowest folder inside it that has one (the vendor's archive puts the runtime in a top folder
// of its own; a bundle keeps it a few folders deeper), the first by name among folders at the same
// depth. No link below the folder is followed. Another file named "java" elsewhere in the tree
// is never taken.
[[nodiscard]] std::optional<std::filesystem::path> find_runtime_program(const std::filesystem::path& folder);

// The candidate the javaPath setting names: its bin/java when it names a folder, else itself.
[[nodiscard]] std::filesystem::path configured_program(const std::filesystem::path& java_path);

// A runtime whose check failed this time: its run ended without an answer
// (ProbeAnswer::failed_run, the runtime still listed) or it did not answer in time (not listed).
// Either says nothing of the runtime itself.
struct FailedCheck {
  std::filesystem::path executable;
  std::string why;
};

struct JavaListing {
  // Compatible first, then by major version descending, otherwise in candidate order.
  std::vector<models::JavaInstallation> runtimes;
  // In candidate order.
  std::vector<FailedCheck> failed;
};

// Probes every distinct existing candidate, up to kParallelProbes at a time, and lists the
// answers. A runtime that cannot be started is passed over. Never fails.
[[nodiscard]] JavaListing list_java(const std::optional<std::filesystem::path>& java_path,
                                    const std::optional<std::filesystem::path>& data_folder, std::uint32_t wanted_major,
                                    const JavaSearch& search);
// The runtimes of list_java.
[[nodiscard]] std::vector<models::JavaInstallation> detect_java(const std::optional<std::filesystem::path>& java_path,
                                                                const std::optional<std::filesystem::path>& data_folder,
                                                                std::uint32_t wanted_major, const JavaSearch& search);

}  // namespace kyv::java
