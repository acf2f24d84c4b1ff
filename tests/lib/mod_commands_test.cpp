#include "lib/mod_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "../mods/jars.hpp"
#include "../mods/mod_entries.hpp"
#include "lib/app_state.hpp"
#include "lib/dispatch.hpp"
#include "started_state.hpp"
#include "temp_dir.hpp"

namespace kyv::lib {
namespace {

namespace fs = std::filesystem;
using models::CommandReply;
using Kind = CommandReply::Kind;

class ModCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartOptions options;
    options.environment = platform::Environment({{"XDG_DATA_HOME", tmp.path().string()}});
    auto started = init_app_state(options);
    ASSERT_TRUE(started.has_value()) << started.error().message;
    state = std::move(*started);
    state->manifest.replace(mods::test::manifest_with({mods::test::pack_mod({"core", "Core"})}));
    game = state->settings.current().game_directory;
  }

  std::future<CommandReply> start(const std::string& name, const std::string& args) {
    return test::start_command(state, name, args);
  }

  nlohmann::json value_of(const std::string& name, const nlohmann::json& args) {
    const auto reply = start(name, args.dump()).get();
    EXPECT_EQ(reply.kind, Kind::value) << reply.payload;
    return nlohmann::json::parse(reply.payload);
  }

  test::TempDir tmp;
  std::shared_ptr<AppState> state;
  fs::path game;
};

TEST_F(ModCommandsTest, ThePageAddsSwitchesAndDeletesItsOwnJar) {
  const fs::path jar = tmp / "Elixirum.jar";
  mods::test::write_mod_jar(jar, mods::test::fixture("elixirum.neoforge.mods.toml"));

  const auto added = value_of("add_user_mod", {{"path", jar.string()}});
  EXPECT_EQ(added.at("id"), "elixirum");
  EXPECT_EQ(added.at("source"), "Пользовательский файл");
  EXPECT_EQ(added.size(), 19u);
  EXPECT_TRUE(fs::is_regular_file(game / "mods" / "Elixirum.jar"));

  const auto off = value_of("set_mod_enabled", {{"id", "ELIXIRUM"}, {"enabled", false}});
  ASSERT_EQ(off.size(), 2u);  // the pack's "core" first, then the player's jar
  EXPECT_EQ(off[0].at("id"), "core");
  EXPECT_EQ(off[1].at("enabled"), false);
  EXPECT_TRUE(fs::is_regular_file(game / "disabled-mods" / "Elixirum.jar"));

  const auto left = value_of("delete_user_mod", {{"id", "elixirum"}});
  ASSERT_EQ(left.size(), 1u);
  EXPECT_FALSE(fs::exists(game / "disabled-mods" / "Elixirum.jar"));

  // Refusals answer the error object; the pack comes from the current manifest.
  const auto refused = start("set_mod_enabled", R"({"id":"core","enabled":false})").get();
  ASSERT_EQ(refused.kind, Kind::error);
  EXPECT_EQ(nlohmann::json::parse(refused.payload).at("code"), "REQUIRED_MOD");
}

TEST_F(ModCommandsTest, ACommandWaitsForTheRunningOperation) {
  std::unique_lock operation(state->operation);
  auto reply = start("set_mod_enabled", R"({"id":"core","enabled":true})");
  EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  operation.unlock();
  EXPECT_EQ(reply.get().kind, Kind::error);  // REQUIRED_MOD, once it may run
}

}  // namespace
}  // namespace kyv::lib
