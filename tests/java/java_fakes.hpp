#pragma once
// Fake runtimes for the Java tests: what each one prints, the way a JVM prints its property dump.
#include <filesystem>
#include <map>
#include <string>

#include "fake_java.hpp"
#include "platform/environment.hpp"

namespace kyv::java::testing {

inline platform::Environment environment(std::map<std::string, std::string, std::less<>> vars) {
  return platform::Environment(std::move(vars));
}

inline std::string property_dump(const std::string& version, const std::string& arch) {
  return "Property settings:\n    java.specification.version = " + version.substr(0, version.find('.')) +
         "\n    java.version = " + version + "\n    java.version.date = 2024-10-15\n    os.arch = " + arch +
         "\n    os.name = Linux\n\n";
}

inline std::string banner(const std::string& version) {
  return "openjdk version \"" + version + "\" 2024-10-15 LTS\nOpenJDK Runtime Environment (build " + version +
         ")\nOpenJDK 64-Bit Server VM (build " + version + ", mixed mode)\n";
}

inline test::FakeJavaOptions runtime(const std::string& version, const std::string& arch) {
  test::FakeJavaOptions o;
  o.properties = property_dump(version, arch);
  o.version_banner = banner(version);
  return o;
}

inline test::FakeJavaOptions banner_only(const std::string& version) {
  test::FakeJavaOptions o;
  o.version_banner = banner(version);
  return o;
}

// A stub that answers like a system without any runtime installed.
inline test::FakeJavaOptions no_runtime_stub() {
  test::FakeJavaOptions o;
  o.version_banner = "";
  o.stderr_text = "Unable to locate a Java Runtime.\n";
  o.exit_code = 1;
  return o;
}

// How a good runtime's run can fail for a passing cause, as a JVM does.
inline const char* const kNoHeap =
    "echo 'Error occurred during initialization of VM' >&2; "
    "echo 'Could not reserve enough space for 4194304KB object heap' >&2; exit 1";
inline const char* const kKilled = "kill -9 $$";

// A Java 21 whose first `failures` runs end as `how` says, counted in the file `counter`; later runs
// answer. Shell built-ins only, for the tests' narrow PATH values.
inline test::FakeJavaOptions failing_first(const std::filesystem::path& counter, const std::string& how,
                                           int failures = 1) {
  test::FakeJavaOptions o;
  o.version_banner = "";
  o.script = "n=0; [ -f '" + counter.string() + "' ] && read n < '" + counter.string() + "'; n=$((n+1)); echo $n > '" +
             counter.string() + "'; if [ $n -le " + std::to_string(failures) + " ]; then " + how +
             "; fi; printf '%s' '" + property_dump("21.0.5", "amd64") + banner("21.0.5") + "' >&2";
  return o;
}

inline test::FakeJavaOptions hanging() {
  test::FakeJavaOptions o = runtime("21.0.5", "amd64");
  o.sleep_seconds = 60;
  return o;
}

// A folder with just the tools the fake script needs, for PATH values that must not reach the
// machine's own runtimes in /usr/bin.
inline std::filesystem::path script_tools(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  for (const char* tool : {"sed", "env", "sleep"}) {
    std::filesystem::create_symlink(std::filesystem::path("/usr/bin") / tool, dir / tool);
  }
  return dir;
}

}  // namespace kyv::java::testing
