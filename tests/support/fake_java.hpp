#pragma once
// A stand-in `java` executable: a shell script (or a program running one) that records its
// arguments and environment, prints
// a version banner the way a JVM does (on standard error, for "-version" and
// "-XshowSettings:properties"), and then prints, sleeps or exits as the test asks.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kyv::test {

struct FakeJavaOptions {
  // Written to standard error when an argument is "-version" (the banner a probe reads).
  std::string version_banner =
      "openjdk version \"21.0.5\" 2024-10-15 LTS\n"
      "OpenJDK Runtime Environment Temurin-21.0.5+11 (build 21.0.5+11-LTS)\n"
      "OpenJDK 64-Bit Server VM Temurin-21.0.5+11 (build 21.0.5+11-LTS, mixed mode, sharing)\n";
  // Extra text written to standard error before the banner (e.g. "    os.arch = amd64\n" property lines).
  std::string properties;
  std::string stdout_text;  // printed to standard output (every run)
  std::string stderr_text;  // printed to standard error after the banner
  // Shell commands run after the output is printed and before the sleep; "$@" are the arguments.
  std::string script;
  int sleep_seconds = 0;  // wait before exiting
  int exit_code = 0;
  // Installed the way a runtime is: `bin/java` a program of its own (which runs the script, kept
  // beside it as "java.sh") and a "release" file in the runtime's folder. A runtime's probe answer
  // is kept only for such a `java`.
  bool own_program = false;
};

struct FakeJavaRun {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::filesystem::path cwd;
};

class FakeJava {
 public:
  // Creates `<root>/bin/java` (plus its record file) and makes it executable.
  FakeJava(const std::filesystem::path& root, const FakeJavaOptions& options);

  [[nodiscard]] const std::filesystem::path& executable() const { return executable_; }
  [[nodiscard]] const std::filesystem::path& home() const { return home_; }
  // Every run so far, oldest first.
  [[nodiscard]] std::vector<FakeJavaRun> runs() const;

 private:
  std::filesystem::path home_;
  std::filesystem::path executable_;
  std::filesystem::path record_;
};

}  // namespace kyv::test
