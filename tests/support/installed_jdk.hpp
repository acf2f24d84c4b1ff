#pragma once
// A JDK on this machine (one with the source-file launcher), for tests that run a real JVM.
#include <filesystem>
#include <optional>
#include <system_error>

namespace kyv::test {

inline std::optional<std::filesystem::path> installed_jdk() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/jvm", ec)) {
    if (std::filesystem::exists(entry.path() / "bin/javac") && std::filesystem::exists(entry.path() / "bin/java"))
      return entry.path() / "bin/java";
  }
  return std::nullopt;
}

}  // namespace kyv::test
