// The folder opener against the desktop's real handler lookup: a handler registered for folders
// in a private data folder records the arguments it is started with.
#include "platform/opener.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "temp_dir.hpp"

namespace kyv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(OpenFolder, TheFolderReachesTheHandlerAsItsOneArgumentWithoutAShell) {
  test::TempDir tmp;
  const fs::path record = tmp / "opened.txt";
  const fs::path script = tmp / "record-handler";
  test::write_file(script,
                   "#!/bin/sh\n{ echo \"count=$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$0.tmp\"\n"
                   "mv \"$0.tmp\" '" +
                       record.string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  test::write_file(tmp / "data" / "applications" / "kyv-record-handler.desktop",
                   "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script.string() +
                       " %f\nMimeType=inode/directory;\nNoDisplay=true\n");
  test::write_file(tmp / "config" / "mimeapps.list",
                   "[Default Applications]\ninode/directory=kyv-record-handler.desktop\n");
  // GIO reads these once, at its first lookup; this process has made none yet.
  ::setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (tmp / "config").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (tmp / "none").c_str(), 1);

  // Blanks and shell syntax in the name stay part of the one argument and are never run.
  const fs::path folder = tmp / "KYV TALMA Launcher" / "logs; touch pwned $(touch pwned2)";
  fs::create_directories(folder);
  ASSERT_TRUE(open_folder(folder).has_value());
  for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(record)) << "the handler was not started";
  EXPECT_EQ(test::read_file(record), "count=1\n" + folder.string() + "\n");
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists("pwned2"));

  // A folder that does not exist has no handler to open it.
  auto missing = open_folder(tmp / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "OPENER_FAILED");
  EXPECT_TRUE(missing.error().detail.has_value());
}

}  // namespace
}  // namespace kyv::platform
