// What the data folder holds of the player (the account record, the settings, the launcher log and
// the diagnostics archives) is theirs alone: its folders 0700 and these files 0600, as the launcher
// writes them and after a start has tightened what an earlier release left. A game folder the
// player chose is left as it is.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "auth/credentials.hpp"
#include "https_fake.hpp"
#include "kyv/deployment.hpp"
#include "lib/app_state.hpp"
#include "memory_secret_store.hpp"
#include "settings/user_settings.hpp"
#include "started_state.hpp"
#include "temp_dir.hpp"

namespace kyv::lib {
namespace {

namespace fs = std::filesystem;
using models::CommandReply;

// The permission bits of `path` itself (a link is not followed), as "0700".
std::string mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "(missing)";
  return fmt::format("{:04o}", info.st_mode & 07777);
}

// Sets the process's file-creation mask for a test, and puts the earlier one back.
class CreationMask {
 public:
  explicit CreationMask(mode_t mask) : before_(::umask(mask)) {}
  ~CreationMask() { ::umask(before_); }
  CreationMask(const CreationMask&) = delete;
  CreationMask& operator=(const CreationMask&) = delete;

 private:
  mode_t before_;
};

class PrivateFiles : public ::testing::Test {
 protected:
  void start() {
    auto options = test::start_options(tmp.path(), fake);
    options.secrets = std::make_shared<test::MemorySecretStore>();
    // One moment for the whole test: a second export names the same archive and replaces it.
    options.clocks.system = [moment = std::chrono::system_clock::now()] { return moment; };
    auto started = init_app_state(options);
    ASSERT_TRUE(started.has_value()) << started.error().message;
    state = std::move(*started);
  }
  CommandReply call(const std::string& name, const std::string& args = "{}") {
    return test::start_command(state, name, args).get();
  }
  // Signs in, saves the settings and exports an archive, as a player does; answers the archive.
  fs::path use_the_launcher() {
    fake.respond(
        "POST", "https://" + std::string(deployment::server_web_host) + "/api/v1/auth/login", 200,
        R"({"sessionToken":"session","account":{"username":"Steve","uuid":"5a5b5c5d5e5f60616263646566676869"}})");
    EXPECT_EQ(call("login_kyv", R"({"username":"Steve","password":"password-1","otp":null})").kind,
              CommandReply::Kind::value);
    const auto settings = nlohmann::json::parse(settings::settings_file_text(state->settings.current()).value());
    EXPECT_EQ(call("save_settings", nlohmann::json{{"settings", settings}}.dump()).kind, CommandReply::Kind::value);
    const auto exported = call("export_diagnostics");
    EXPECT_EQ(exported.kind, CommandReply::Kind::value) << exported.payload;
    return nlohmann::json::parse(exported.payload).value("path", "");
  }

  struct Row {
    fs::path path;
    std::string mode;
  };
  // The folders and files of the player's that every data folder holds, with the mode each must
  // have; a test adds its own.
  [[nodiscard]] std::vector<Row> private_rows(std::initializer_list<Row> more) const {
    std::vector<Row> rows = {
        {data, "0700"},
        {data / "logs", "0700"},
        {data / "diagnostics", "0700"},
        {data / "account.json", "0600"},
        {data / "settings.json", "0600"},
        {data / "settings.lock", "0600"},
        {data / "logs" / "launcher.log", "0600"},
    };
    rows.insert(rows.end(), more);
    return rows;
  }

  const CreationMask mask{022};
  test::TempDir tmp;
  test::HttpsFake fake;
  fs::path data = tmp / "KYV TALMA Launcher";
  std::shared_ptr<AppState> state;
};

TEST_F(PrivateFiles, AFreshInstallWritesThePlayersFilesForThemAlone) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  const auto archive = use_the_launcher();
  // Written again: a replaced record and settings file keep their mode; the archive is a new one.
  const auto second = use_the_launcher();
  EXPECT_NE(second, archive);

  for (const auto& row : private_rows({{archive, "0600"}, {second, "0600"}})) {
    EXPECT_EQ(mode_of(row.path), row.mode) << row.path;
  }
}

TEST_F(PrivateFiles, AStartTightensWhatAnEarlierReleaseLeftButNotAGameFolderThePlayerChose) {
  // An earlier release's data folder, with the player's game folder elsewhere, and the default one
  // inside the data folder.
  const auto chosen = tmp / "games" / "kyv";
  fs::create_directories(chosen / "mods");
  fs::create_directories(data / "instance");
  auto settings = settings::UserSettings::defaults(data / "instance");
  settings.game_directory = chosen.string();
  test::write_file(data / "settings.json", settings::settings_file_text(settings).value());
  test::write_file(
      data / "account.json",
      R"({"provider":"kyv","username":"Steve","uuid":"5a5b5c5d5e5f60616263646566676869","avatarUrl":null,"expiresAt":null,)"
      R"("authenticated":true})");
  test::write_file(data / "logs" / "launcher.log", "earlier lines\n");
  test::write_file(data / "logs" / "launcher.log.1", "lines moved aside\n");
  test::write_file(data / "diagnostics" / "kyv-talma-diagnostics-20250101T000000Z.zip", "PK");
  test::write_file(chosen / "options.txt", "fov:0.5\n");
  for (const auto& folder : {data, data / "logs", data / "diagnostics", data / "instance", chosen, chosen / "mods"}) {
    fs::permissions(folder, fs::perms(0755), fs::perm_options::replace);
  }

  start();
  ASSERT_FALSE(HasFatalFailure());
  const auto rows = private_rows({
      {data / "logs" / "launcher.log.1", "0600"},
      {data / "diagnostics" / "kyv-talma-diagnostics-20250101T000000Z.zip", "0600"},
      // The game's own folders are the player's business.
      {data / "instance", "0755"},
      {chosen, "0755"},
      {chosen / "mods", "0755"},
      {chosen / "options.txt", "0644"},
  });
  for (const auto& row : rows) EXPECT_EQ(mode_of(row.path), row.mode) << row.path;
}

}  // namespace
}  // namespace kyv::lib
