/*
 * Checks build_launch_plan against a game folder filled from fixtures: the java path, working
 * folder, class path, ticket environment, crash-report folder, player argument files and the order
 * in which failures are reported. Before each test the BuildLaunchPlan fixture writes the vanilla
 * and NeoForge version files and installs the libraries. build() passes a token callback that
 * counts its calls, so a test can prove a failure came before the token was asked for. Tests break
 * files one after another and call build() again, so each step also sees what the earlier steps
 * left broken.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "fixtures.hpp"
#include "launcher/launch_plan.hpp"
#include "temp_dir.hpp"
#include "test_error.hpp"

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
    (void)fixtures::install_libraries(game_.path());
  }
  // The default nullopt and an empty string differ: only nullopt leaves the ticket variable out.
  Result<launcher::LaunchPlan> build(std::optional<std::string> ticket = std::nullopt) {
    return build_launch_plan({config_, game_.path(), settings_, LaunchIdentity{"Steve", "a-b", "kyv"},
                              [this]() -> Result<std::string> {
                                // Counted so tests can prove the token was never requested when an
                                // earlier check fails.
                                ++token_requests_;
                                return token_;
                              },
                              "/opt/java/bin/java", std::move(ticket), crashes_});
  }

  test::TempDir game_;
  test::TempDir data_;
  // Kept outside game_ so a test can replace it with a link that points into game_.
  fs::path crashes_ = data_ / "jvm-crashes";
  config::AppConfig config_;
  settings::UserSettings settings_ = settings::UserSettings::defaults(game_.path());
  // Succeeds by default; tests replace it with a failure to see that error pass through.
  Result<std::string> token_ = std::string("0");
  int token_requests_ = 0;
};

TEST_F(BuildLaunchPlan, InstalledFilesGiveThePlan) {
  auto plan = build("T-1");
  ASSERT_TRUE(plan) << plan.error().code << " " << plan.error().detail.value_or("");
  EXPECT_EQ(plan->java, "/opt/java/bin/java");
  EXPECT_EQ(plan->working_folder, game_.path());
  // The environment holds exactly the ticket variable and nothing else.
  EXPECT_EQ(plan->environment, (std::map<std::string, std::string, std::less<>>{{"KYV_TALMA_GAME_TICKET", "T-1"}}));
  const auto& args = plan->arguments;
  // The main class must be among the arguments, and the argument after -cp must contain the
  // earlydisplay jar's full path under the game folder.
  const auto main = std::find(args.begin(), args.end(), "cpw.mods.bootstraplauncher.BootstrapLauncher");
  ASSERT_NE(main, args.end());
  const auto cp = std::find(args.begin(), args.end(), "-cp");
  ASSERT_NE(cp, args.end());
  EXPECT_NE(
      (cp + 1)->find(
          (game_ / "libraries/net/neoforged/fancymodloader/earlydisplay/4.0.45/earlydisplay-4.0.45.jar").string()),
      std::string::npos);

  EXPECT_TRUE(plan->removed_environment.empty());
  EXPECT_TRUE(plan->command_line_arguments.empty());

  // An empty ticket string still sets the variable.
  EXPECT_TRUE(build(std::string())->environment.contains("KYV_TALMA_GAME_TICKET"));
  // Without a ticket of this launch, one the launcher was started with is taken out too.
  const auto without = build().value();
  EXPECT_TRUE(without.environment.empty());
  // Listing the variable for removal drops a copy inherited from the launcher's own environment.
  EXPECT_EQ(without.removed_environment, std::vector<std::string>{"KYV_TALMA_GAME_TICKET"});
}

TEST_F(BuildLaunchPlan, CrashReportGoesIntoAFolderOnlyTheUserCanOpen) {
  auto plan = build().value();
  struct stat st {};
  // lstat does not follow links, so a link in place of the folder would show up here.
  ASSERT_EQ(::lstat(crashes_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Masking with 07777 keeps the setuid, setgid and sticky bits, so the mode must be exactly 0700.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  const auto main =
      std::find(plan.arguments.begin(), plan.arguments.end(), "cpw.mods.bootstraplauncher.BootstrapLauncher");
  ASSERT_NE(main, plan.arguments.end());
  // Exactly one error-file option, placed before the main class so the JVM reads it as its own
  // option; %p is the JVM's placeholder for the process id.
  EXPECT_EQ(std::count(plan.arguments.begin(), main, "-XX:ErrorFile=" + crashes_.string() + "/hs_err_pid%p.log"), 1);

  // An existing folder is narrowed to 0700; a link or a file in its place is refused.
  fs::permissions(crashes_, fs::perms::all);
  ASSERT_TRUE(build());
  ASSERT_EQ(::lstat(crashes_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  fs::remove(crashes_);
  // A link to the game folder must be refused, not narrowed.
  fs::create_directory_symlink(game_.path(), crashes_);
  EXPECT_EQ(build().error().message, "Не удалось подготовить папку отчётов о сбоях Java");
  fs::remove(crashes_);
  test::write_file(crashes_, "");
  EXPECT_EQ(build().error().message, "Не удалось подготовить папку отчётов о сбоях Java");
}

TEST_F(BuildLaunchPlan, PlayerArgumentFilesStayOutOfTheLaunchersFile) {
  // Arguments starting with "@" move to command_line_arguments in their order; the others stay,
  // each appearing once.
  settings_.jvm_arguments = {"-Dkeep=1", "@/home/p/jvm.args", "-Xmx1G", "@more"};
  auto plan = build().value();
  EXPECT_EQ(plan.command_line_arguments, (std::vector<std::string>{"@/home/p/jvm.args", "@more"}));
  EXPECT_EQ(std::count(plan.arguments.begin(), plan.arguments.end(), "-Dkeep=1"), 1);
  EXPECT_EQ(std::count_if(plan.arguments.begin(), plan.arguments.end(),
                          [](const std::string& a) { return a.starts_with("@"); }),
            0);
}

TEST_F(BuildLaunchPlan, FailuresInTheirOrder) {
  // A failing token request passes its own error code through.
  token_ = fail(test_error("CREDENTIAL_STORE_UNAVAILABLE", "store"));
  EXPECT_EQ(build().error().code, "CREDENTIAL_STORE_UNAVAILABLE");

  // The class path fails before the token is asked for.
  fs::remove(game_ / "libraries/net/neoforged/JarJarFileSystems/0.4.1/JarJarFileSystems-0.4.1.jar");
  token_requests_ = 0;
  EXPECT_EQ(build().error(), test_error("GAME_FILE_MISSING", "Не найдены файлы игры")
                                 .with_detail_str("libraries/net/neoforged/JarJarFileSystems/0.4.1/"
                                                  "JarJarFileSystems-0.4.1.jar")
                                 .with_recommendation("Нажмите «Проверить файлы» на странице установки: "
                                                      "недостающее будет загружено."));
  EXPECT_EQ(token_requests_, 0);

  // A mainClass that is not a string counts as missing; "{" is bad JSON; a removed file is a read
  // failure.
  test::write_file(game_ / "versions/neoforge-21.1.255/neoforge-21.1.255.json", R"({"mainClass": 5})");
  EXPECT_EQ(build().error(), test_error("MAIN_CLASS_MISSING", "Профиль NeoForge не содержит mainClass"));
  test::write_file(game_ / "versions/neoforge-21.1.255/neoforge-21.1.255.json", "{");
  EXPECT_EQ(build().error().code, "INVALID_JSON");
  fs::remove(game_ / "versions/neoforge-21.1.255/neoforge-21.1.255.json");
  EXPECT_EQ(build().error().message, "Не удалось прочитать профиль NeoForge");

  // Bytes that are not UTF-8 make a file that is not JSON, not one that cannot be read.
  test::write_file(game_ / "versions/neoforge-21.1.255/neoforge-21.1.255.json", "{\"mainClass\": \"\xff\"}");
  EXPECT_EQ(build().error().code, "INVALID_JSON");
  test::write_file(game_ / "versions/1.21.1/1.21.1.json", "{\"id\": \"\xc3\"}");
  EXPECT_EQ(build().error().code, "INVALID_JSON");
  // Valid JSON that is not an object is also refused as INVALID_JSON.
  test::write_file(game_ / "versions/1.21.1/1.21.1.json", "[]");
  EXPECT_EQ(build().error().code, "INVALID_JSON");
  fs::remove(game_ / "versions/1.21.1/1.21.1.json");
  EXPECT_EQ(build().error().message, "Не удалось прочитать установленную версию Minecraft");
}

// A profile the loader's installer would never leave: the launch refuses it before anything is
// started, saying what is wrong with it. A main class such as "--username" used to reach the JVM,
// which took it as its own option; a profile of another game version dropped the vanilla jar.
TEST_F(BuildLaunchPlan, AProfileTheLaunchCannotUseIsRefusedForWhatIsWrongWithIt) {
  using Edit = std::function<void(nlohmann::json&)>;
  // Each case names an edit to the fixture profile and the code and detail it must produce.
  const struct Case {
    const char* name;
    Edit edit;
    const char* code;
    const char* detail;
  } cases[] = {
      {"another game version", [](auto& p) { p["inheritsFrom"] = "1.20.1"; }, "NEOFORGE_PROFILE_MISMATCH",
       R"(inheritsFrom "1.20.1", expected "1.21.1")"},
      {"an empty main class", [](auto& p) { p["mainClass"] = ""; }, "NEOFORGE_MAIN_CLASS_INVALID", R"(mainClass "")"},
      {"an option for a main class", [](auto& p) { p["mainClass"] = "--username"; }, "NEOFORGE_MAIN_CLASS_INVALID",
       R"(mainClass "--username")"},
      {"a library path out of libraries",
       [](auto& p) { p["libraries"][0]["downloads"]["artifact"]["path"] = "../../escaped.jar"; },
       "NEOFORGE_LIBRARY_PATH_UNSAFE", "../../escaped.jar"},
  };
  const auto profile_file = game_ / "versions/neoforge-21.1.255/neoforge-21.1.255.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh fixture profile, so edits never pile up.
    auto profile = nlohmann::json::parse(fixtures::profile_text());
    c.edit(profile);
    test::write_file(profile_file, profile.dump());
    token_requests_ = 0;
    const auto plan = build();
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error().code, c.code);
    EXPECT_EQ(plan.error().detail, c.detail);
    // Every refusal comes before the token is requested.
    EXPECT_EQ(token_requests_, 0);
  }
}

// Every library gone: the error names the first few and says how many, never the whole list.
TEST_F(BuildLaunchPlan, ManyMissingFilesAreNamedByTheFirstFewAndTheirCount) {
  // Removing every library makes each class-path entry missing at once.
  fs::remove_all(game_ / "libraries");
  const auto plan = build();
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error().code, "GAME_FILE_MISSING");
  const auto detail = plan.error().detail.value_or("");
  EXPECT_TRUE(detail.starts_with("libraries/")) << detail;
  EXPECT_TRUE(detail.ends_with(" in all)")) << detail;
  // Five commas whatever the number of missing files, so the list is cut short and the count given
  // instead.
  EXPECT_EQ(std::count(detail.begin(), detail.end(), ','), 5) << detail;
}

}  // namespace
}  // namespace kyv::launcher
