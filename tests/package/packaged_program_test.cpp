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

#include "kyv/deployment.hpp"
#include "launcher_desktop.hpp"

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

// A player starts the launcher from the menu: the entry's command, found on PATH, opens the
// window whose WM_CLASS the entry names, so the dock groups the window under the entry's icon.
TEST_F(LauncherDesktop, MenuEntryStartsTheProgramWithTheWindowClassItNames) {
  ASSERT_TRUE(fs::is_regular_file(desktop_entry())) << "the package is not unpacked: run the package_check test first";
  const std::string path = (kRoot / "usr/bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  setenv("PATH", path.c_str(), 1);
  std::unique_ptr<GDesktopAppInfo, decltype(&g_object_unref)> entry(
      g_desktop_app_info_new_from_filename(desktop_entry().c_str()), g_object_unref);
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
