// The accidents players really have, in the real window over the real core: a settings file a
// crash left empty, an installed record cut to nothing, a game folder on a drive that cannot be
// written. In each the launcher starts, bootstrap answers, and the settings page saves another
// game folder: the way back never needs a file deleted by hand.
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "launcher_desktop.hpp"
#include "settings/user_settings.hpp"

namespace kyv::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A read-only file system mounted at `where` for the test's length (even root cannot write
// there); when this process may not mount, a file stands where the game folder's parent should
// be, which no user can create folders in either.
class ReadOnlyPlace {
 public:
  explicit ReadOnlyPlace(const fs::path& where) : where_(where) {
    fs::create_directories(where_);
    mounted_ = ::mount("kyv-readonly", where_.c_str(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV, "size=64k") == 0;
    if (!mounted_) {
      fs::remove(where_);
      std::ofstream(where_) << "not a folder";
    }
  }
  ReadOnlyPlace(const ReadOnlyPlace&) = delete;
  ReadOnlyPlace& operator=(const ReadOnlyPlace&) = delete;
  ~ReadOnlyPlace() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  // The game folder on it.
  [[nodiscard]] fs::path game_folder() const { return mounted_ ? where_ : where_ / "instance"; }

 private:
  fs::path where_;
  bool mounted_ = false;
};

class WayBack : public LauncherDesktop {
 protected:
  // Starts the launcher on the damaged folders, checks that bootstrap answered with the frame
  // and no error, then saves another game folder from the settings page.
  void start_and_choose_another_folder(const std::string& name) {
    open_session();
    ASSERT_TRUE(
        session_->wait_until("return !document.getElementById('boot') && !document.querySelector('.boot-screen') &&"
                             "  !!document.querySelector('.app-shell .sidebar') &&"
                             "  document.querySelector('.topbar strong')?.textContent === "
                             "'Minecraft 1.21.1 / NeoForge 21.1.238';"))
        << "bootstrap did not answer: "
        << session_->execute("return document.querySelector('.error-notice')?.textContent ?? null;");
    EXPECT_EQ(session_->execute("return document.querySelector('.error-notice')?.textContent ?? null;"), nullptr);

    ASSERT_TRUE(show_page("/settings"));
    const fs::path chosen = folder_.path() / "games" / "kyv";
    const std::string field =
        "return [...document.querySelectorAll('.settings-section label')]"
        "  .find((l) => l.querySelector('span')?.textContent === 'Путь к экземпляру')?.querySelector('input');";
    replace_text(field, chosen.string());
    click_found("return document.querySelector('.settings-actions .primary-button');");
    ASSERT_TRUE(
        session_->wait_until("return document.querySelector('.save-feedback')?.classList.contains('saved');", 30s))
        << session_->execute("return document.querySelector('.error-notice')?.textContent ?? null;");
    const json stored = json::parse(file_text(data_folder() / settings::kSettingsFileName), nullptr, false);
    ASSERT_TRUE(stored.is_object());
    EXPECT_EQ(stored["gameDirectory"], chosen.string());
    EXPECT_TRUE(fs::is_regular_file(chosen / "config" / "cullleaves.json"));
    EXPECT_EQ(session_->execute("return document.querySelector('.error-notice')?.textContent ?? null;"), nullptr);
    const json snapshot = session_->execute_async(settle("window.__KYV_SHELL__.invoke('refresh_snapshot')"));
    ASSERT_EQ(snapshot["ok"], true) << snapshot.dump();
    EXPECT_EQ(snapshot["value"]["instancePath"], chosen.string());
    save_screenshot(name);
  }

  // The WARN lines of the launcher log that hold `part` (bootstrap warns of its own, offline).
  [[nodiscard]] std::vector<std::string> warnings(const std::string& part) const {
    std::vector<std::string> out;
    std::istringstream log(file_text(data_folder() / "logs" / "launcher.log"));
    for (std::string line; std::getline(log, line);) {
      if (line.find("[WARN] " + part) != std::string::npos) out.push_back(line);
    }
    return out;
  }

  void write_settings_for(const fs::path& game) {
    fs::create_directories(data_folder());
    std::ofstream(data_folder() / settings::kSettingsFileName)
        << settings::settings_file_text(settings::UserSettings::defaults(game)).value();
  }
};

TEST_F(WayBack, AnEmptySettingsFileIsSetAsideAndTheDefaultsServe) {
  fs::create_directories(data_folder());
  std::ofstream(data_folder() / settings::kSettingsFileName).flush();
  start_and_choose_another_folder("way-back-empty-settings");
  EXPECT_TRUE(fs::is_regular_file(data_folder() / settings::kBadSettingsFileName));
  EXPECT_EQ(fs::file_size(data_folder() / settings::kBadSettingsFileName), 0u);
  EXPECT_EQ(warnings("Settings file cannot be used").size(), 1u);
}

TEST_F(WayBack, AZeroLengthInstalledRecordCountsAsNone) {
  fs::create_directories(game_folder() / ".launcher");
  std::ofstream(game_folder() / ".launcher" / "installed-manifest.json").flush();
  start_and_choose_another_folder("way-back-empty-record");
  EXPECT_EQ(warnings("Installed modpack record cannot be used").size(), 1u);
}

TEST_F(WayBack, AGameFolderThatCannotBeWrittenLeavesThePagesUsable) {
  const ReadOnlyPlace place(folder_.path() / "drive");
  write_settings_for(place.game_folder());
  start_and_choose_another_folder("way-back-read-only-folder");
  EXPECT_EQ(warnings("Mod folders cannot be listed").size(), 1u);
}

}  // namespace
}  // namespace kyv::test
