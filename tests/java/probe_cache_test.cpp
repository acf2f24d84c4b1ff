// Probe answers kept while the runtime's executable is unchanged, with real fake runtimes.
#include "java/probe_cache.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "java_fakes.hpp"
#include "temp_dir.hpp"

namespace kyv::java {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A runtime installed at `root`, as a runtime is: its own `java` program and a "release" file.
test::FakeJava runtime_at(const fs::path& root, test::FakeJavaOptions options) {
  options.own_program = true;
  return {root, options};
}

TEST(ProbeCache, AnAnswerIsReusedOnlyWhileTheExecutableIsTheSameSettledFile) {
  test::TempDir tmp;
  const auto runtime = runtime_at(tmp / "jdk", testing::runtime("21.0.5", "amd64"));
  ProbeCache cache;
  const auto env = testing::environment({});
  const auto probe = [&] { return cache.probe(runtime.executable(), 21, env, {}).value().java; };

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
  EXPECT_FALSE(cache.probe(runtime.executable(), 17, env, {}).value().java.compatible);
  EXPECT_EQ(cache.fresh_probes(), 4u);

  // The runtime replaced in place by another version: the next answer is the new one.
  runtime_at(tmp / "jdk", testing::runtime("17.0.2", "amd64"));
  EXPECT_EQ(probe().major, 17u);
  EXPECT_EQ(cache.fresh_probes(), 5u);
}

TEST(ProbeCache, CallersAskingWhileASettledRuntimeIsProbedShareItsOneRun) {
  test::TempDir tmp;
  auto options = testing::runtime("21.0.5", "amd64");
  // The runtime answers once the test lets it (or after a while).
  options.script = fmt::format("i=0; while [ ! -e '{}' ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done",
                               (tmp / "answer").string());
  const auto runtime = runtime_at(tmp / "jdk", options);
  std::this_thread::sleep_for(ProbeCache::kSettleMargin + 200ms);
  ProbeCache cache;
  const auto env = testing::environment({});

  std::vector<std::optional<Result<ProbeAnswer>>> answers(3);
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
    EXPECT_TRUE((*answer)->java.compatible);
  }
}

// A good runtime's run can fail for a passing cause (no memory for its heap, the memory killer):
// that says nothing about the runtime. Such an answer is neither kept nor written, so the next
// listing, in this start or a later one, asks the runtime again.
TEST(ProbeCache, ARunThatFailedIsAskedAgainAndNeverWritten) {
  const std::pair<const char*, const char*> causes[] = {{"no memory for the heap", testing::kNoHeap},
                                                        {"killed by the memory killer", testing::kKilled}};
  const auto env = testing::environment({});
  for (const auto& [name, how] : causes) {
    SCOPED_TRACE(name);
    test::TempDir tmp;
    const auto runtime = runtime_at(tmp / "jdk", testing::failing_first(tmp / "runs", how));
    std::this_thread::sleep_for(ProbeCache::kSettleMargin + 200ms);
    const auto store = tmp / "data" / std::string(ProbeCache::kStoreName);
    fs::create_directories(store.parent_path());
    {
      ProbeCache cache;
      cache.keep_answers_in(store);
      EXPECT_FALSE(cache.probe(runtime.executable(), 21, env, {}).value().java.compatible);
    }
    // A later start asks again, and keeps the good answer it now gets.
    ProbeCache restarted;
    restarted.keep_answers_in(store);
    EXPECT_TRUE(restarted.probe(runtime.executable(), 21, env, {}).value().java.compatible);
    EXPECT_EQ(restarted.fresh_probes(), 1u);
    ProbeCache later;
    later.keep_answers_in(store);
    EXPECT_TRUE(later.probe(runtime.executable(), 21, env, {}).value().java.compatible);
    EXPECT_EQ(later.fresh_probes(), 0u);

    // Within one start too: the failure is not the answer of the next listing.
    test::write_file(tmp / "runs", "0");
    ProbeCache same_start;
    EXPECT_FALSE(same_start.probe(runtime.executable(), 21, env, {}).value().java.compatible);
    EXPECT_TRUE(same_start.probe(runtime.executable(), 21, env, {}).value().java.compatible);
    EXPECT_EQ(same_start.fresh_probes(), 2u);
    EXPECT_EQ(runtime.runs().size(), 4u);
  }
}

// A runtime that does not answer in time costs the probe's whole limit: it is waited for once per
// start, while its files stay as they were, and asked again by a later start or once they change.
TEST(ProbeCache, ARuntimeThatDidNotAnswerInTimeIsWaitedForOncePerStart) {
  struct Case {
    const char* name;
    bool own_program;
  };
  const Case cases[] = {{"a runtime's own program", true}, {"a script", false}};
  const ProbeLimits limits{.timeout = 300ms};
  const auto env = testing::environment({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    auto options = testing::hanging();
    options.own_program = c.own_program;
    const test::FakeJava runtime(tmp / "jdk", options);
    std::this_thread::sleep_for(ProbeCache::kSettleMargin + 200ms);
    const auto store = tmp / "data" / std::string(ProbeCache::kStoreName);
    fs::create_directories(store.parent_path());
    ProbeCache cache;
    cache.keep_answers_in(store);
    for (int i = 0; i < 3; ++i) {
      auto answer = cache.probe(runtime.executable(), 21, env, limits);
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error().code, "JAVA_PROBE_TIMEOUT");
    }
    EXPECT_EQ(cache.fresh_probes(), 1u);
    EXPECT_EQ(runtime.runs().size(), 1u);

    // A later start waits for it once more.
    ProbeCache restarted;
    restarted.keep_answers_in(store);
    EXPECT_FALSE(restarted.probe(runtime.executable(), 21, env, limits).has_value());
    EXPECT_EQ(runtime.runs().size(), 2u);

    // Mended, it is asked again in the same start.
    auto mended = testing::runtime("21.0.5", "amd64");
    mended.own_program = c.own_program;
    const test::FakeJava now_good(tmp / "jdk", mended);
    EXPECT_TRUE(cache.probe(runtime.executable(), 21, env, limits).value().java.compatible);
  }
}

// A version manager's shim on PATH is a script that starts whichever runtime a file beside it
// names; a link can be pointed at another runtime. Neither changes as a file when the player
// switches from Java 21 to 17, and a launcher started later must not answer 21 from its kept
// answers: the game would start on 17 and stop at once.
TEST(ProbeCache, ARuntimeSwitchedBehindTheSamePathIsAskedAgain) {
  test::TempDir tmp;
  const auto java21 = runtime_at(tmp / "jdk-21", testing::runtime("21.0.5", "amd64"));
  const auto java17 = runtime_at(tmp / "jdk-17", testing::runtime("17.0.2", "amd64"));
  struct Case {
    const char* name;
    fs::path executable;
    std::function<void(const test::FakeJava&)> choose;
  };
  const auto version_file = tmp / "shims" / ".java-version";
  test::write_file(tmp / "shims" / "java",
                   fmt::format("#!/bin/sh\nexec \"$(cat '{}')\" \"$@\"\n", version_file.string()));
  fs::permissions(tmp / "shims" / "java", fs::perms::owner_all);
  const Case cases[] = {
      {"a version manager's script", tmp / "shims" / "java",
       [&](const test::FakeJava& runtime) { test::write_file(version_file, runtime.executable().string()); }},
      {"a link", tmp / "current" / "bin" / "java",
       [&](const test::FakeJava& runtime) {
         fs::remove(tmp / "current");
         fs::create_directory_symlink(runtime.home(), tmp / "current");
       }},
  };
  const auto env = testing::environment({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto store = tmp / (std::string(c.name) + ".json");
    c.choose(java21);
    std::this_thread::sleep_for(ProbeCache::kSettleMargin + 200ms);
    {
      ProbeCache cache;
      cache.keep_answers_in(store);
      EXPECT_EQ(cache.probe(c.executable, 21, env, {}).value().java.major, 21u);
    }
    c.choose(java17);
    std::this_thread::sleep_for(ProbeCache::kSettleMargin + 200ms);
    ProbeCache later;
    later.keep_answers_in(store);
    const auto answer = later.probe(c.executable, 21, env, {});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->java.major, 17u);
    EXPECT_FALSE(answer->java.compatible);
  }
}

TEST(ProbeCache, KeptAnswersSpareAFreshCacheItsProbesUntilTheRuntimeChanges) {
  test::TempDir tmp;
  const auto runtime = runtime_at(tmp / "jdk", testing::runtime("21.0.5", "amd64"));
  std::this_thread::sleep_for(ProbeCache::kSettleMargin + 200ms);
  const auto env = testing::environment({});
  const auto store = tmp / "data" / std::string(ProbeCache::kStoreName);
  fs::create_directories(store.parent_path());
  const auto fresh_cache = [&] {
    auto cache = std::make_unique<ProbeCache>();
    cache->keep_answers_in(store);
    return cache;
  };

  auto first = fresh_cache();
  const auto answer = first->probe(runtime.executable(), 21, env, {}).value().java;
  EXPECT_TRUE(answer.compatible);
  EXPECT_EQ(runtime.runs().size(), 1u);

  // A launcher started later takes the answer without starting the runtime; another wanted
  // major version is still asked.
  auto second = fresh_cache();
  EXPECT_EQ(second->probe(runtime.executable(), 21, env, {}).value().java, answer);
  EXPECT_EQ(second->fresh_probes(), 0u);
  EXPECT_EQ(runtime.runs().size(), 1u);
  EXPECT_FALSE(second->probe(runtime.executable(), 17, env, {}).value().java.compatible);
  EXPECT_EQ(runtime.runs().size(), 2u);

  // The runtime replaced by another version: the kept answer no longer holds.
  runtime_at(tmp / "jdk", testing::runtime("17.0.2", "amd64"));
  std::this_thread::sleep_for(ProbeCache::kSettleMargin + 200ms);
  auto third = fresh_cache();
  EXPECT_EQ(third->probe(runtime.executable(), 21, env, {}).value().java.major, 17u);
  EXPECT_EQ(third->fresh_probes(), 1u);
  // ... and the new answer is the one kept.
  auto fourth = fresh_cache();
  EXPECT_EQ(fourth->probe(runtime.executable(), 21, env, {}).value().java.major, 17u);
  EXPECT_EQ(fourth->fresh_probes(), 0u);
}

TEST(ProbeCache, AStoreItCannotUseCountsAsNoAnswersAndIsReplaced) {
  test::TempDir tmp;
  const auto runtime = runtime_at(tmp / "jdk", testing::runtime("21.0.5", "amd64"));
  std::this_thread::sleep_for(ProbeCache::kSettleMargin + 200ms);
  const auto env = testing::environment({});
  // What a kept answer for this runtime looks like, to be damaged below.
  const auto good_store = tmp / "good.json";
  {
    ProbeCache cache;
    cache.keep_answers_in(good_store);
    ASSERT_TRUE(cache.probe(runtime.executable(), 21, env, {}).has_value());
  }
  const std::string good = test::read_file(good_store);
  ASSERT_NE(good.find("\"major\": 21"), std::string::npos) << good;

  struct Case {
    const char* name;
    std::string content;
  };
  std::string other_format = good;
  other_format.replace(other_format.find("kyv-java-probes-2"), 17, "kyv-java-probes-3");
  std::string not_utf8 = good;
  not_utf8.replace(not_utf8.find("amd64"), 5, std::string("amd") + '\xff' + "4");
  const Case cases[] = {
      {"empty, as after a power cut", ""},        {"cut short", good.substr(0, good.size() / 2)},
      {"another JSON file", R"({"answers":[]})"}, {"a later format", other_format},
      {"bytes that are no UTF-8", not_utf8},      {"far too large", std::string(2 * 1024 * 1024, ' ')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto store = tmp / "store.json";
    test::write_file(store, c.content);
    const auto runs = runtime.runs().size();
    ProbeCache cache;
    cache.keep_answers_in(store);
    EXPECT_EQ(cache.probe(runtime.executable(), 21, env, {}).value().java.major, 21u);
    EXPECT_EQ(runtime.runs().size(), runs + 1);
    // Replaced by one the next start can use.
    ProbeCache next;
    next.keep_answers_in(store);
    EXPECT_EQ(next.probe(runtime.executable(), 21, env, {}).value().java.major, 21u);
    EXPECT_EQ(next.fresh_probes(), 0u);
  }
}

}  // namespace
}  // namespace kyv::java
