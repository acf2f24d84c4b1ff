// The program as the Debian package installs it (unpacked by check-package.sh with dpkg -x): it
// starts in the test desktop without the source tree, answers through its real window, and its
// menu entry starts it with the window class the entry declares.
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kyv/deployment.hpp"
#include "launcher_desktop.hpp"
#include "temp_dir.hpp"

namespace kyv::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kRoot = KYV_PACKAGE_ROOT;

fs::path desktop_entry() {
  return kRoot / "usr/share/applications" / (std::string(deployment::app_identifier) + ".desktop");
}

std::string entry_value(const std::string& key) {
  std::ifstream in(desktop_entry());
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  }
  return {};
}

TEST_F(LauncherDesktop, PackagedProgramAnswersBootstrapInItsWindow) {
  ASSERT_TRUE(fs::is_regular_file(kProgram)) << "the package is not unpacked: run the package_check test first";
  open_session();
  const json answer = session_->execute_async(settle("window.__KYV_SHELL__.invoke('bootstrap')"));
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["value"]["instancePath"], game_folder().string());
  EXPECT_EQ(answer["value"]["config"]["minecraftVersion"], "1.21.1");
  EXPECT_EQ(session_->execute_async(settle("window.__KYV_SHELL__.version()"))["value"],
            std::string(deployment::product_version));
  // The data folder is where an unpackaged build keeps it, with the log started.
  EXPECT_TRUE(fs::is_regular_file(data_folder() / "logs" / "launcher.log"));
  EXPECT_EQ(session_->url(), "kyv://localhost/");
}

struct CommandLineCase {
  std::vector<std::string> args;
  int status;
  std::string out;  // the whole standard output
  std::string err;  // the error output (of a refused option, its start)
};

// Asked for help or the version, the program answers on standard output and ends; a mistyped
// option is refused; and with no display to open its window on, whether none is set or the one
// named does not exist, it says so and ends. None of them creates a folder or writes a log: the
// home, where every XDG folder points, stays empty.
TEST(PackagedProgramCommandLine, AnswersRefusesAndFindsNoDisplayWithoutTouchingHome) {
  ASSERT_TRUE(fs::is_regular_file(kProgram)) << "the package is not unpacked: run the package_check test first";
  const std::string version =
      std::string(deployment::product_name) + " " + std::string(deployment::product_version) + "\n";
  const std::string usage = "Usage: kyv-talma-launcher [OPTION]\n";
  const std::string refusal = "kyv-talma-launcher: unknown option: ";
  const std::string no_display = "error while running KYV TALMA Launcher: cannot open the display\n";
  const CommandLineCase cases[] = {
      {{"--version"}, 0, version, ""},
      {{"--help"}, 0, usage, ""},
      {{"-h"}, 0, usage, ""},
      {{"--bogus"}, 2, "", refusal + "--bogus\n"},
      {{"-v"}, 2, "", refusal + "-v\n"},
      {{}, 101, "", no_display},
      {{"--"}, 101, "", no_display},
      {{"--display=:77"}, 101, "", no_display},
  };
  for (const auto& [args, expected_status, expected_out, expected_err] : cases) {
    SCOPED_TRACE(args.empty() ? "(none)" : args.front());
    TempDir home;
    // No DISPLAY, WAYLAND_DISPLAY or session bus; no XDG_RUNTIME_DIR either, for which GLib would
    // create the cache folder as a stand-in.
    const std::vector<std::string> variables = {
        "HOME=" + home.path().string(),
        "XDG_DATA_HOME=" + (home / ".local/share").string(),
        "XDG_CACHE_HOME=" + (home / ".cache").string(),
        "XDG_CONFIG_HOME=" + (home / ".config").string(),
        "XDG_STATE_HOME=" + (home / ".local/state").string(),
        "PATH=/usr/bin:/bin",
        "LANG=C.UTF-8",
    };
    std::vector<const char*> envp;
    for (const auto& variable : variables) envp.push_back(variable.c_str());
    envp.push_back(nullptr);
    std::vector<const char*> argv = {kProgram.c_str()};
    for (const auto& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    char* out = nullptr;
    char* err = nullptr;
    int wait_status = 0;
    GError* error = nullptr;
    const gboolean spawned = g_spawn_sync(nullptr, const_cast<char**>(argv.data()), const_cast<char**>(envp.data()),
                                          G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &wait_status, &error);
    ASSERT_TRUE(spawned) << (error != nullptr ? error->message : "");
    const std::string out_text = out != nullptr ? out : "";
    const std::string err_text = err != nullptr ? err : "";
    g_free(out);
    g_free(err);
    EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == expected_status) << "status " << wait_status;
    if (expected_status == 0) {
      // The version is one line; of the help, its first line (the rest is the shell's tests').
      EXPECT_TRUE(out_text.starts_with(expected_out)) << out_text;
      if (args.front() == "--version") {
        EXPECT_EQ(out_text, expected_out);
      }
      EXPECT_EQ(err_text, "");
    } else if (expected_status == 101) {
      EXPECT_EQ(out_text, "");
      EXPECT_EQ(err_text, expected_err);
    } else {
      EXPECT_EQ(out_text, "");
      EXPECT_TRUE(err_text.starts_with(expected_err)) << err_text;
    }
    std::string left;
    for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
      left += " " + fs::relative(entry.path(), home.path()).string();
    }
    EXPECT_EQ(left, "") << "the program left this in the home folder";
  }
}

// A player starts the launcher from the menu: the entry's command opens the window whose WM_CLASS
// the entry names, so the dock groups the window under the entry's icon. The command names the
// program by the path the package puts it at, so a start with systemd's own PATH, which lacks
// "/usr/games" (a user unit, a start through D-Bus activation), finds it too. The package is
// unpacked under the test's root, not installed: the entry started is the package's with that
// root before its path.
TEST_F(LauncherDesktop, MenuEntryStartsTheProgramWithTheWindowClassItNames) {
  ASSERT_TRUE(fs::is_regular_file(desktop_entry())) << "the package is not unpacked: run the package_check test first";
  const std::string command = entry_value("Exec");
  ASSERT_TRUE(command.starts_with("/")) << "the menu entry names its program by PATH alone: " << command;
  TempDir applications;
  const fs::path rooted = applications.path() / desktop_entry().filename();
  {
    std::ifstream in(desktop_entry());
    std::ofstream out(rooted);
    for (std::string line; std::getline(in, line);) {
      out << (line.starts_with("Exec=") ? "Exec=" + kRoot.string() + command : line) << '\n';
    }
  }
  const std::string path = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  setenv("PATH", path.c_str(), 1);
  std::unique_ptr<GDesktopAppInfo, decltype(&g_object_unref)> entry(
      g_desktop_app_info_new_from_filename(rooted.c_str()), g_object_unref);
  ASSERT_NE(entry, nullptr);
  std::unique_ptr<GAppLaunchContext, decltype(&g_object_unref)> context(g_app_launch_context_new(), g_object_unref);
  for (const std::string& variable : env_) {
    const auto equals = variable.find('=');
    g_app_launch_context_setenv(context.get(), variable.substr(0, equals).c_str(), variable.substr(equals + 1).c_str());
  }
  g_app_launch_context_setenv(context.get(), "PATH", path.c_str());
  GPid pid = 0;
  GError* error = nullptr;
  const gboolean launched = g_desktop_app_info_launch_uris_as_manager(
      entry.get(), nullptr, context.get(), G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
      +[](GDesktopAppInfo*, GPid child, gpointer out) { *static_cast<GPid*>(out) = child; }, &pid, &error);
  ASSERT_TRUE(launched) << (error != nullptr ? error->message : "");
  ASSERT_GT(pid, 0);
  const auto window = x11_.window_of(pid);
  std::pair<std::string, std::string> wm_class;
  std::string title;
  if (window) {
    wm_class = x11_.wm_class(*window);
    title = x11_.title(*window);
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(window.has_value()) << "no window from the menu entry";
  EXPECT_EQ(title, "KYV TALMA Launcher");
  EXPECT_EQ(wm_class.second, entry_value("StartupWMClass"));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
}  // namespace kyv::test
