// Probe answers kept while the runtime's executable is unchanged, with real fake runtimes.
#include "java/probe_cache.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "java_fakes.hpp"
#include "temp_dir.hpp"

namespace kyv::java {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ProbeCache, AnAnswerIsReusedOnlyWhileTheExecutableIsTheSameSettledFile) {
  test::TempDir tmp;
  test::FakeJava runtime(tmp / "jdk", testing::runtime("21.0.5", "amd64"));
  ProbeCache cache;
  const auto env = testing::environment({});
  const auto probe = [&] { return cache.probe(runtime.executable(), 21, env, {}).value(); };

  // A file written moments ago could still change without a new time stamp: asked every time.
  EXPECT_TRUE(probe().compatible);
  EXPECT_TRUE(probe().compatible);
  EXPECT_EQ(cache.fresh_probes(), 2u);

  std::this_thread::sleep_for(ProbeCache::kSettleMargin + 200ms);
  const auto first = probe();
  EXPECT_EQ(probe(), first);
  EXPECT_EQ(probe(), first);
  EXPECT_EQ(cache.fresh_probes(), 3u);
  EXPECT_EQ(runtime.runs().size(), 3u);

  // Another wanted major version is another question.
  EXPECT_FALSE(cache.probe(runtime.executable(), 17, env, {}).value().compatible);
  EXPECT_EQ(cache.fresh_probes(), 4u);

  // The runtime replaced in place by another version: the next answer is the new one.
  test::FakeJava replaced(tmp / "jdk", testing::runtime("17.0.2", "amd64"));
  EXPECT_EQ(probe().major, 17u);
  EXPECT_EQ(cache.fresh_probes(), 5u);
}

TEST(ProbeCache, CallersAskingWhileASettledRuntimeIsProbedShareItsOneRun) {
  test::TempDir tmp;
  auto options = testing::runtime("21.0.5", "amd64");
  // The runtime answers once the test lets it (or after a while).
  options.script = fmt::format("i=0; while [ ! -e '{}' ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done",
                               (tmp / "answer").string());
  test::FakeJava runtime(tmp / "jdk", options);
  std::this_thread::sleep_for(ProbeCache::kSettleMargin + 200ms);
  ProbeCache cache;
  const auto env = testing::environment({});

  std::vector<std::optional<Result<models::JavaInstallation>>> answers(3);
  {
    std::vector<std::jthread> callers;
    for (auto& answer : answers) {
      callers.emplace_back([&] { answer = cache.probe(runtime.executable(), 21, env, {}); });
    }
    for (int i = 0; i < 1000 && runtime.runs().empty(); ++i) std::this_thread::sleep_for(10ms);
    // The other callers ask while the first run is going.
    std::this_thread::sleep_for(300ms);
    test::write_file(tmp / "answer", "");
  }
  EXPECT_EQ(runtime.runs().size(), 1u);
  EXPECT_EQ(cache.fresh_probes(), 1u);
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer && answer->has_value());
    EXPECT_TRUE((*answer)->compatible);
  }
}

TEST(ProbeCache, ARuntimeThatCannotBeProbedIsAskedAgainNextTime) {
  test::TempDir tmp;
  test::write_file(tmp / "java", "not a program");
  std::this_thread::sleep_for(ProbeCache::kSettleMargin + 200ms);
  ProbeCache cache;
  EXPECT_FALSE(cache.probe(tmp / "java", 21, testing::environment({}), {}).has_value());
  EXPECT_FALSE(cache.probe(tmp / "java", 21, testing::environment({}), {}).has_value());
  EXPECT_EQ(cache.fresh_probes(), 2u);
}

}  // namespace
}  // namespace kyv::java
