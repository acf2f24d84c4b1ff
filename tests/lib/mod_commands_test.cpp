/*
 * Tests the mod commands the page sends (adding, switching and deleting a player's jar) through
 * the app's command dispatch, on an app state started with its data under a temporary folder. Each
 * test starts a command with test::start_command, which hands back a future of the reply, and
 * checks both the reply and the files in the game folder. The server pack is set to hold a single
 * mod "core", so a command aimed at it is refused. The tests cover a linked backups folder, a held
 * operation, leftovers of a cut-off copy, and a game folder whose lock cannot be taken.
 */
#include "lib/mod_commands.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "../mods/jars.hpp"
#include "../mods/mod_entries.hpp"
#include "common/unique_fd.hpp"
#include "lib/app_state.hpp"
#include "lib/dispatch.hpp"
#include "started_state.hpp"
#include "temp_dir.hpp"
#include "updater/game_folder_lock.hpp"

namespace kyv::lib {
namespace {

namespace fs = std::filesystem;
using models::CommandReply;
using Kind = CommandReply::Kind;

class ModCommandsTest : public ::testing::Test {
 protected:
  // XDG_DATA_HOME points the app's data folder into tmp, so nothing outside the test folder is
  // touched; start failure stops the test before any command runs.
  void SetUp() override {
    StartOptions options;
    options.environment = platform::Environment({{"XDG_DATA_HOME", tmp.path().string()}});
    auto started = init_app_state(options);
    ASSERT_TRUE(started.has_value()) << started.error().message;
    state = std::move(*started);
    // "core" is the pack's only mod here, which is why switching it off later answers REQUIRED_MOD
    // and why lists of entries begin with it.
    state->server_pack.replace(
        {.manifest = mods::test::manifest_with({mods::test::pack_mod({"core", "Core"})}), .refusal = std::nullopt});
    // Read after start, so the tests use whatever game folder the fresh settings chose rather than
    // one of their own.
    game = state->settings.current().game_directory;
  }

  std::future<CommandReply> start(const std::string& name, const std::string& args) {
    return test::start_command(state, name, args);
  }

  // Waits for the reply and parses its payload even when it is not a value, so a failing test
  // still shows the error object it got.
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
  EXPECT_EQ(added.at("origin"), "player");
  // The added entry carries exactly 20 fields; adding or removing a field of a mod entry changes
  // this count.
  EXPECT_EQ(added.size(), 20u);
  EXPECT_TRUE(fs::is_regular_file(game / "mods" / "Elixirum.jar"));

  // The id is given as "ELIXIRUM" yet matches the jar added as "elixirum", so the command matches
  // ids without regard to letter case.
  const auto off = value_of("set_mod_enabled", {{"id", "ELIXIRUM"}, {"enabled", false}});
  ASSERT_EQ(off.size(), 2u);  // the pack's "core" first, then the player's jar
  EXPECT_EQ(off[0].at("id"), "core");
  EXPECT_EQ(off[1].at("enabled"), false);
  EXPECT_TRUE(fs::is_regular_file(game / "disabled-mods" / "Elixirum.jar"));

  // After the switch above the jar lives in "disabled-mods", so the delete has to find it there;
  // only "core" is left in the answer.
  const auto left = value_of("delete_user_mod", {{"id", "elixirum"}});
  ASSERT_EQ(left.size(), 1u);
  EXPECT_FALSE(fs::exists(game / "disabled-mods" / "Elixirum.jar"));

  // Refusals answer the error object; the pack comes from the current manifest.
  const auto refused = start("set_mod_enabled", R"({"id":"core","enabled":false})").get();
  ASSERT_EQ(refused.kind, Kind::error);
  EXPECT_EQ(nlohmann::json::parse(refused.payload).at("code"), "REQUIRED_MOD");
}

// A link at ".launcher/mod-list-backups" was followed, the backups written wherever it led, while a
// linked ".launcher" is refused: the link is refused the same way, and nothing changes.
TEST_F(ModCommandsTest, ALinkedBackupsFolderIsRefusedAndNothingIsWrittenThrough) {
  fs::create_directories(game / "mods");
  mods::test::write_mod_jar(game / "mods" / "mine.jar", mods::test::mod_toml("mine"));
  fs::create_directories(game / ".launcher");
  fs::create_directories(tmp / "elsewhere");
  // The link leads to an empty folder; the check at the end proves none of the three commands
  // wrote a backup through it.
  fs::create_directory_symlink(tmp / "elsewhere", game / ".launcher" / "mod-list-backups");
  const fs::path jar = tmp / "Elixirum.jar";
  mods::test::write_mod_jar(jar, mods::test::fixture("elixirum.neoforge.mods.toml"));

  const std::vector<std::pair<std::string, std::string>> commands = {
      {"set_mod_enabled", R"({"id":"mine","enabled":false})"},
      {"delete_user_mod", R"({"id":"mine"})"},
      {"add_user_mod", nlohmann::json({{"path", jar.string()}}).dump()}};
  // Every command backs up the mod list before changing anything, so all three fail at that step
  // with the same IO_ERROR and move no jar.
  for (const auto& [name, args] : commands) {
    SCOPED_TRACE(name);
    const auto reply = start(name, args).get();
    ASSERT_EQ(reply.kind, Kind::error) << reply.payload;
    const auto error = nlohmann::json::parse(reply.payload);
    EXPECT_EQ(error.at("code"), "IO_ERROR");
    EXPECT_EQ(error.at("message"), "Не удалось создать резервную копию списка модов");
  }
  EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
  EXPECT_TRUE(fs::is_regular_file(game / "mods" / "mine.jar"));
  EXPECT_FALSE(fs::exists(game / "mods" / "Elixirum.jar"));
  EXPECT_TRUE(fs::is_symlink(game / ".launcher" / "mod-list-backups"));
}

TEST_F(ModCommandsTest, ACommandWaitsForTheRunningOperation) {
  // Holding the operation mutex stands for a running operation; the command must not answer within
  // 200 ms, and answers once the lock is released.
  std::unique_lock operation(state->operation);
  auto reply = start("set_mod_enabled", R"({"id":"core","enabled":true})");
  EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  operation.unlock();
  EXPECT_EQ(reply.get().kind, Kind::error);  // REQUIRED_MOD, once it may run
}

// An add killed in the middle of its copy leaves "<name>.jar.part" in "mods", a move onto another
// drive the same beside its target: the next command that holds the game folder removes them, and
// only them. A file still open elsewhere (a browser saving a jar straight into the folder under
// the same kind of name) stays.
TEST_F(ModCommandsTest, TheNextCommandRemovesWhatACopyCutOffLeftAndNothingElse) {
  fs::create_directories(game / "mods");
  fs::create_directories(game / "disabled-mods");
  mods::test::write_mod_jar(game / "mods" / "mine.jar", mods::test::mod_toml("mine"));
  // A 1 MiB leftover: its size does not keep it from being removed.
  test::write_file(game / "mods" / "Big.jar.part", std::string(1024 * 1024, 'b'));
  // The upper-case ".JAR.part" in "disabled-mods" is matched too, so both folders and any letter
  // case of the extension are cleaned.
  test::write_file(game / "disabled-mods" / "View.JAR.part", "view");
  test::write_file(game / "mods" / "saving.jar.part", "a download under way");
  // "notes.part" has no ".jar" before ".part" and must stay.
  test::write_file(game / "mods" / "notes.part", "not a jar");
  test::write_file(tmp / "outside.jar", "outside");
  // A link and a folder under the leftover name stay; the link's target outside the game folder
  // keeps its bytes.
  fs::create_symlink(tmp / "outside.jar", game / "mods" / "linked.jar.part");
  fs::create_directories(game / "mods" / "folder.jar.part");
  // The descriptor stays open for writing through the command, which is what keeps
  // "saving.jar.part" in place.
  const common::UniqueFd saving(::open((game / "mods" / "saving.jar.part").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  ASSERT_TRUE(saving.valid());

  const auto off = value_of("set_mod_enabled", {{"id", "mine"}, {"enabled", false}});
  EXPECT_EQ(off.size(), 2u);
  EXPECT_FALSE(fs::exists(game / "mods" / "Big.jar.part"));
  EXPECT_FALSE(fs::exists(game / "disabled-mods" / "View.JAR.part"));
  EXPECT_EQ(test::read_file(game / "mods" / "saving.jar.part"), "a download under way");
  EXPECT_EQ(test::read_file(game / "mods" / "notes.part"), "not a jar");
  EXPECT_TRUE(fs::is_symlink(game / "mods" / "linked.jar.part"));
  EXPECT_EQ(test::read_file(tmp / "outside.jar"), "outside");
  EXPECT_TRUE(fs::is_directory(game / "mods" / "folder.jar.part"));
  EXPECT_TRUE(fs::is_regular_file(game / "disabled-mods" / "mine.jar"));
}

// A mod command whose work did not run never answers success: while another launcher holds the
// game folder it answers GAME_FOLDER_BUSY, and when the folder's lock cannot be taken at all the
// lock's own error; either way nothing is moved.
TEST_F(ModCommandsTest, ACommandWhoseWorkCouldNotRunAnswersWhy) {
  const fs::path jar = tmp / "Elixirum.jar";
  mods::test::write_mod_jar(jar, mods::test::fixture("elixirum.neoforge.mods.toml"));
  const fs::path other_jar = tmp / "Other.jar";
  fs::copy_file(jar, other_jar);
  value_of("add_user_mod", {{"path", jar.string()}});
  const fs::path installed = game / "mods" / "Elixirum.jar";
  ASSERT_TRUE(fs::is_regular_file(installed));
  // Shortened so a busy folder answers GAME_FOLDER_BUSY after 200 ms instead of the longer default
  // wait.
  state->clocks.game_folder_wait = std::chrono::milliseconds(200);

  struct Command {
    std::string name;
    nlohmann::json args;
  };
  const std::vector<Command> commands = {
      {"set_mod_enabled", {{"id", "elixirum"}, {"enabled", false}}},
      {"delete_user_mod", {{"id", "elixirum"}}},
      {"add_user_mod", {{"path", other_jar.string()}}},
  };
  const fs::path launcher_folder = game / ".launcher";
  struct Condition {
    std::string name;
    std::string code;
    // Makes the condition and answers what keeps it until the command has answered.
    std::function<std::shared_ptr<void>()> arrange;
  };
  const std::vector<Condition> conditions = {
      {"another launcher holds the folder", "GAME_FOLDER_BUSY",
       [&]() -> std::shared_ptr<void> {
         // The lock returned here lives in `kept` until the end of the loop body, so the command
         // runs while the folder is held.
         auto held = updater::GameFolderLock::acquire(game);
         EXPECT_TRUE(held.has_value());
         return std::make_shared<updater::GameFolderLock>(std::move(*held));
       }},
      {"\".launcher\" is a file", "IO_ERROR",
       [&]() -> std::shared_ptr<void> {
         // A plain file in place of ".launcher" makes the folder unusable, and each command
         // answers IO_ERROR.
         fs::remove_all(launcher_folder);
         test::write_file(launcher_folder, "not a folder");
         return nullptr;
       }},
      {"\".launcher\" is a dangling link", "IO_ERROR",
       [&]() -> std::shared_ptr<void> {
         fs::remove_all(launcher_folder);
         fs::create_symlink(tmp / "nowhere", launcher_folder);
         return nullptr;
       }},
  };
  // Three conditions by three commands gives nine runs; each must answer an error and leave the
  // installed jar where it was.
  for (const auto& condition : conditions) {
    for (const auto& command : commands) {
      SCOPED_TRACE(condition.name + ": " + command.name);
      const auto kept = condition.arrange();
      const auto reply = start(command.name, command.args.dump()).get();
      ASSERT_EQ(reply.kind, Kind::error) << reply.payload;
      EXPECT_EQ(nlohmann::json::parse(reply.payload).at("code"), condition.code);
      EXPECT_TRUE(fs::is_regular_file(installed)) << "the player's jar was moved";
      EXPECT_FALSE(fs::exists(game / "disabled-mods" / "Elixirum.jar"));
      EXPECT_FALSE(fs::exists(game / "mods" / "Other.jar"));
      // Clears what the condition made so the next run starts without ".launcher"; the lock held
      // by `kept` is released only when the iteration ends.
      fs::remove_all(launcher_folder);
    }
  }
}

}  // namespace
}  // namespace kyv::lib
