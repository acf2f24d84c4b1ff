#include "java/java_detection.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "java_fakes.hpp"
#include "temp_dir.hpp"

namespace kyv::java {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

JavaSearch search_with(std::map<std::string, std::string, std::less<>> vars, std::vector<fs::path> jvm_folders = {}) {
  JavaSearch s;
  s.environment = platform::Environment(std::move(vars));
  s.jvm_folders = std::move(jvm_folders);
  // Long enough for a loaded machine; the hanging fake costs this once.
  s.probe.timeout = 3s;
  return s;
}

std::string fmt_path(std::initializer_list<fs::path> parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ":") + p.string();
  return out;
}

std::vector<std::string> paths_of(const std::vector<models::JavaInstallation>& list) {
  std::vector<std::string> out;
  for (const auto& j : list) out.push_back(j.path);
  return out;
}

TEST(CandidatePaths, FollowsTheSearchOrder) {
  test::TempDir dir;
  fs::create_directories(dir / "configured");
  fs::create_directories(dir / "jvm/runtime-a");
  test::FakeJava managed(dir / "data/runtime/java-21/jdk-21.0.5+11-jre", testing::runtime("21.0.5", "amd64"));
  const auto search = search_with({{"JAVA_HOME", "/opt/jdk"}, {"PATH", "/a::/b/"}}, {dir / "jvm", dir / "absent"});

  EXPECT_EQ(candidate_paths(dir / "configured", dir / "data", search),
            (std::vector<fs::path>{dir / "configured/bin/java", managed.executable(), "/opt/jdk/bin/java", "/a/java",
                                   "java", "/b/java", dir / "jvm/runtime-a/bin/java"}));
  // A configured path that is no folder is taken as it is, existing or not.
  EXPECT_EQ(candidate_paths(dir / "no-such-java", std::nullopt, search_with({})),
            (std::vector<fs::path>{dir / "no-such-java"}));
  // A set but empty JAVA_HOME names bin/java in the working folder; a trailing ":" adds bare java.
  EXPECT_EQ(candidate_paths(std::nullopt, std::nullopt, search_with({{"JAVA_HOME", ""}, {"PATH", "/x:"}})),
            (std::vector<fs::path>{"bin/java", "/x/java", "java"}));
}

TEST(ScanJvmFolder, ListsEachRuntimeOnceUnderItsRealName) {
  test::TempDir dir;
  test::FakeJava real(dir / "jvm/java-21-openjdk-amd64", testing::runtime("21.0.5", "amd64"));
  fs::create_directory_symlink("java-21-openjdk-amd64", dir / "jvm/java-1.21.0-openjdk-amd64");
  fs::create_directory_symlink("java-21-openjdk-amd64", dir / "jvm/default-java");
  fs::create_directories(dir / "jvm/openjdk-21");  // no executable: listed, then skipped by detection
  test::write_file(dir / "jvm/.java-21.jinfo", "");

  std::vector<fs::path> found;
  scan_jvm_folder(dir / "jvm", found);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<fs::path>{dir / "jvm/.java-21.jinfo/bin/java", real.executable(),
                                          dir / "jvm/openjdk-21/bin/java"}));

  // Links only: one of them stays.
  test::TempDir links;
  fs::create_directory_symlink(real.home(), links / "one");
  fs::create_directory_symlink(real.home(), links / "two");
  std::vector<fs::path> linked;
  scan_jvm_folder(links.path(), linked);
  EXPECT_EQ(linked.size(), 1u);
}

TEST(FindRuntimeProgram, TakesTheShallowestBinJavaWithoutFollowingLinks) {
  test::TempDir dir;
  test::TempDir outside;
  test::write_file(outside / "bin/java", "");
  // None of these is a runtime's program: a folder named java, a file named java elsewhere, a bin
  // folder that is a link (below the folder), a link named java.
  fs::create_directories(dir / "tree/a/bin/java");
  test::write_file(dir / "tree/a/lib/java", "");
  test::write_file(dir / "tree/java", "");
  fs::create_directories(dir / "tree/b");
  fs::create_directory_symlink(outside / "bin", dir / "tree/b/bin");
  fs::create_directory_symlink(outside.path(), dir / "tree/c");
  fs::create_directories(dir / "tree/d/bin");
  fs::create_symlink(outside / "bin/java", dir / "tree/d/bin/java");
  EXPECT_EQ(find_runtime_program(dir / "tree"), std::nullopt);

  // The shallowest wins, then the first by name.
  test::write_file(dir / "tree/z/deeper/bin/java", "");
  EXPECT_EQ(find_runtime_program(dir / "tree"), dir / "tree/z/deeper/bin/java");
  test::write_file(dir / "tree/y/bin/java", "");
  test::write_file(dir / "tree/x/bin/java", "");
  EXPECT_EQ(find_runtime_program(dir / "tree"), dir / "tree/x/bin/java");
  // A bundle keeps it a few folders down.
  test::write_file(dir / "bundle/jdk-21.jre/Contents/Home/bin/java", "");
  EXPECT_EQ(find_runtime_program(dir / "bundle"), dir / "bundle/jdk-21.jre/Contents/Home/bin/java");
  EXPECT_EQ(find_runtime_program(dir / "missing"), std::nullopt);
  // The starting folder itself is followed when it is a link.
  fs::create_directory_symlink(dir / "tree/x", dir / "start-link");
  EXPECT_EQ(find_runtime_program(dir / "start-link"), dir / "start-link/bin/java");
}

TEST(DetectJava, ProbesEveryDistinctCandidateAndRanksTheAnswers) {
  test::TempDir dir;
  test::FakeJava configured(dir / "configured", testing::runtime("22.0.2", "amd64"));
  test::FakeJava managed(dir / "data/runtime/java-21/jdk-21.0.5+11-jre", testing::runtime("21.0.5", "amd64"));
  test::FakeJava home17(dir / "home17", testing::runtime("17.0.12", "amd64"));
  test::FakeJava x86(dir / "x86", testing::runtime("21.0.5", "x86"));
  test::FakeJava banner(dir / "banner", testing::banner_only("21.0.5"));
  test::FakeJava hang(dir / "hang", testing::hanging());
  test::FakeJava stub(dir / "stub", testing::no_runtime_stub());
  test::FakeJava jvm21(dir / "jvm/temurin-21-jre-amd64", testing::runtime("21.0.5", "amd64"));
  fs::create_directory_symlink("temurin-21-jre-amd64", dir / "jvm/temurin-21");
  fs::create_directories(dir / "jvm/empty");
  const auto tools = testing::script_tools(dir / "tools");

  const std::string path = fmt_path({tools, dir / "x86/bin", dir / "banner/bin", dir / "hang/bin", dir / "stub/bin",
                                     dir / "x86/bin/", dir / "x86//bin", dir / "configured/bin"});
  const auto search = search_with({{"JAVA_HOME", (dir / "home17").string()}, {"PATH", path}}, {dir / "jvm"});
  const auto found = detect_java(dir / "configured", dir / "data", 21, search);

  EXPECT_EQ(paths_of(found),
            (std::vector<std::string>{managed.executable(), jvm21.executable(), configured.executable(),
                                      x86.executable(), banner.executable(), home17.executable(), stub.executable()}));
  // Each spelling of one path is probed once; the hanging runtime was tried and passed over.
  EXPECT_EQ(x86.runs().size(), 1u);
  EXPECT_EQ(configured.runs().size(), 1u);
  EXPECT_EQ(hang.runs().size(), 1u);
  EXPECT_EQ(jvm21.runs().size(), 1u);
  ASSERT_EQ(found.size(), 7u);
  EXPECT_EQ(found.back(), (models::JavaInstallation{stub.executable(), "", 0, "unknown", false}));
}

TEST(DetectJava, ProbesTheRuntimesSideBySide) {
  test::TempDir dir;
  // Each runtime answers once the other has started, or gives up after longer than the probe's
  // limit: probed one after the other, the first would never see the second start.
  const auto waiting_for = [&](const char* mine, const char* other) {
    auto options = testing::runtime("21.0.5", "amd64");
    options.script = fmt::format(
        ": > '{0}/{1}'; i=0; while [ ! -e '{0}/{2}' ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done; "
        "[ -e '{0}/{2}' ] || exit 3",
        dir.path().string(), mine, other);
    return options;
  };
  test::FakeJava first(dir / "first", waiting_for("first-started", "second-started"));
  test::FakeJava second(dir / "second", waiting_for("second-started", "first-started"));
  const auto tools = testing::script_tools(dir / "tools");
  const auto search = search_with({{"PATH", fmt_path({tools, dir / "first/bin", dir / "second/bin"})}});

  const auto found = detect_java(std::nullopt, std::nullopt, 21, search);
  EXPECT_EQ(paths_of(found), (std::vector<std::string>{first.executable(), second.executable()}));
  for (const auto& java : found) EXPECT_TRUE(java.compatible) << java.path;
}

TEST(DetectJava, SkipsCandidatesThatAreNoRunnableFiles) {
  test::TempDir dir;
  fs::create_directories(dir / "folder/bin/java");
  test::write_file(dir / "plain/bin/java", "#!/bin/sh\necho not executable\n");
  const auto search = search_with({{"PATH", (dir / "folder/bin").string() + ":" + (dir / "plain/bin").string()}});
  EXPECT_TRUE(detect_java(dir / "does-not-exist", std::nullopt, 21, search).empty());
}

TEST(DetectJava, ReportsTheMachinesOwnJdk17AsIncompatible) {
  const fs::path jdk = "/usr/lib/jvm/java-17-openjdk-amd64/bin/java";
  if (!fs::exists(jdk)) GTEST_SKIP() << "no system JDK 17 on this machine";
  // No JAVA_HOME or PATH: only the system folder is searched.
  auto search = JavaSearch::for_this_machine(platform::Environment{});
  const auto found = detect_java(std::nullopt, std::nullopt, 21, search);
  const auto it = std::find_if(found.begin(), found.end(), [&](const auto& j) { return j.path == jdk.string(); });
  ASSERT_NE(it, found.end());
  EXPECT_EQ(it->major, 17u);
  EXPECT_TRUE(it->version.starts_with("17.")) << it->version;
  EXPECT_EQ(it->architecture, "amd64");
  EXPECT_FALSE(it->compatible);
  // Debian's alias folder for the same runtime is not listed a second time.
  for (const auto& j : found) EXPECT_EQ(j.path.find("java-1.17.0-openjdk"), std::string::npos) << j.path;
}

}  // namespace
}  // namespace kyv::java
