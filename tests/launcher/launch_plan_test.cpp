#include <gtest/gtest.h>

#include <string>

#include "fixtures.hpp"
#include "launcher/launch_plan.hpp"
#include "temp_dir.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;

class BuildLaunchPlan : public testing::Test {
 protected:
  void SetUp() override {
    config_.minecraft_version = "1.21.1";
    config_.loader_version = "21.1.255";
    config_.server_address = "play.kyv-talma.example:25555";
    test::write_file(game_ / "versions/1.21.1/1.21.1.json", fixtures::vanilla_text());
    test::write_file(game_ / "versions/neoforge-21.1.255/neoforge-21.1.255.json", fixtures::profile_text());
    test::write_file(game_ / "libraries/net/neoforged/fancymodloader/earlydisplay/4.0.45/earlydisplay-4.0.45.jar",
                     "jar");
  }
  Result<processes::LaunchPlan> build(std::optional<std::string> ticket = std::nullopt) {
    return build_launch_plan({config_, game_.path(), settings_, LaunchIdentity{"Steve", "a-b", "kyv"},
                              [this]() -> Result<std::string> {
                                ++token_requests_;
                                return token_;
                              },
                              "/opt/java/bin/java", std::move(ticket)});
  }

  test::TempDir game_;
  config::AppConfig config_;
  settings::UserSettings settings_ = settings::UserSettings::defaults(game_.path());
  Result<std::string> token_ = std::string("0");
  int token_requests_ = 0;
};

TEST_F(BuildLaunchPlan, InstalledFilesGiveThePlan) {
  auto plan = build("T-1");
  ASSERT_TRUE(plan) << plan.error().code << " " << plan.error().detail.value_or("");
  EXPECT_EQ(plan->java, "/opt/java/bin/java");
  EXPECT_EQ(plan->working_folder, game_.path());
  EXPECT_EQ(plan->environment, (std::map<std::string, std::string, std::less<>>{{"KYV_TALMA_GAME_TICKET", "T-1"}}));
  const auto& args = plan->arguments;
  const auto main = std::find(args.begin(), args.end(), "cpw.mods.bootstraplauncher.BootstrapLauncher");
  ASSERT_NE(main, args.end());
  const auto cp = std::find(args.begin(), args.end(), "-cp");
  ASSERT_NE(cp, args.end());
  EXPECT_EQ(*(cp + 1),
            (game_ / "libraries/net/neoforged/fancymodloader/earlydisplay/4.0.45/earlydisplay-4.0.45.jar").string());

  EXPECT_TRUE(build(std::string())->environment.contains("KYV_TALMA_GAME_TICKET"));
  EXPECT_TRUE(build()->environment.empty());
}

TEST_F(BuildLaunchPlan, FailuresInTheirOrder) {
  token_ = fail(LauncherError("CREDENTIAL_STORE_UNAVAILABLE", "store"));
  EXPECT_EQ(build().error().code, "CREDENTIAL_STORE_UNAVAILABLE");

  fs::remove_all(game_ / "libraries");  // the class path fails before the token is asked for
  token_requests_ = 0;
  EXPECT_EQ(build().error().code, "EMPTY_CLASSPATH");
  EXPECT_EQ(token_requests_, 0);

  test::write_file(game_ / "versions/neoforge-21.1.255/neoforge-21.1.255.json", R"({"mainClass": 5})");
  EXPECT_EQ(build().error(), LauncherError("MAIN_CLASS_MISSING", "Профиль NeoForge не содержит mainClass"));
  test::write_file(game_ / "versions/neoforge-21.1.255/neoforge-21.1.255.json", "{");
  EXPECT_EQ(build().error().code, "INVALID_JSON");
  fs::remove(game_ / "versions/neoforge-21.1.255/neoforge-21.1.255.json");
  EXPECT_EQ(build().error().message, "Не удалось прочитать профиль NeoForge");

  test::write_file(game_ / "versions/1.21.1/1.21.1.json", "[]");
  EXPECT_EQ(build().error().code, "INVALID_JSON");
  fs::remove(game_ / "versions/1.21.1/1.21.1.json");
  EXPECT_EQ(build().error().message, "Не удалось прочитать установленную версию Minecraft");
}

}  // namespace
}  // namespace kyv::launcher
