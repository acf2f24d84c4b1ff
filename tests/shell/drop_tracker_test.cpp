#include "shell/drop_tracker.hpp"

#include <gtest/gtest.h>

#include "shell/bridge_script.hpp"

namespace kyv::shell {
namespace {

const std::vector<std::string> kJar = {"/home/player/Загрузки/my mod.jar"};

TEST(DropUriList, LocalPathsOfFileEntriesOnly) {
  EXPECT_EQ(paths_from_uri_list("# comment\r\n"
                                "file:///home/player/%D0%97%D0%B0%D0%B3%D1%80%D1%83%D0%B7%D0%BA%D0%B8/my%20mod.jar\r\n"
                                "https://example.com/x.jar\r\n"
                                "file:///tmp/b.ZIP\n"
                                "\r\n"
                                "not a uri\r\n"),
            (std::vector<std::string>{kJar[0], "/tmp/b.ZIP"}));
  EXPECT_TRUE(paths_from_uri_list("").empty());
  EXPECT_TRUE(paths_from_uri_list("file://remote-host/x.jar").empty());
}

TEST(DropTracker, DragOverThenDropHandsThePathsOverOnce) {
  DropTracker tracker;
  EXPECT_EQ(tracker.motion(1), std::nullopt);  // the data has not arrived yet
  EXPECT_EQ(tracker.data(1, kJar), (DropEvent{"enter", kJar}));
  EXPECT_EQ(tracker.data(1, kJar), std::nullopt);  // more targets of the same drag
  EXPECT_EQ(tracker.motion(1), (DropEvent{"over", kJar}));
  EXPECT_EQ(tracker.drop(1), (DropEvent{"drop", kJar}));
  // WebKit may fetch the data again after the drop: that enters nothing.
  EXPECT_EQ(tracker.data(1, kJar), std::nullopt);
  EXPECT_EQ(tracker.motion(1), std::nullopt);
  EXPECT_EQ(tracker.drop(1), std::nullopt);
  EXPECT_EQ(tracker.leave(), std::nullopt);
}

TEST(DropTracker, ALaterDragMayReuseTheIdOfADroppedOne) {
  DropTracker tracker;
  ASSERT_TRUE(tracker.data(1, kJar));
  ASSERT_TRUE(tracker.drop(1));
  EXPECT_EQ(tracker.data(1, kJar), std::nullopt);  // fetched again for the drop just made
  // The next drag's context has the same address: it moves first, then its data arrives.
  const std::vector<std::string> other = {"/tmp/b.jar"};
  EXPECT_EQ(tracker.motion(1), std::nullopt);
  EXPECT_EQ(tracker.data(1, other), (DropEvent{"enter", other}));
  EXPECT_EQ(tracker.motion(1), (DropEvent{"over", other}));
  EXPECT_EQ(tracker.drop(1), (DropEvent{"drop", other}));
}

TEST(DropTracker, LeavingAndComingBackInTheSameDrag) {
  DropTracker tracker;
  ASSERT_TRUE(tracker.data(7, kJar));
  EXPECT_EQ(tracker.leave(), (DropEvent{"leave", {}}));
  EXPECT_EQ(tracker.leave(), std::nullopt);
  EXPECT_EQ(tracker.motion(7), (DropEvent{"enter", kJar}));
  EXPECT_EQ(tracker.motion(7), (DropEvent{"over", kJar}));
}

TEST(DropTracker, ANewDragReplacesTheOldOne) {
  DropTracker tracker;
  ASSERT_TRUE(tracker.data(1, kJar));
  ASSERT_TRUE(tracker.drop(1));
  const std::vector<std::string> other = {"/tmp/a.jar", "/tmp/b.zip"};
  EXPECT_EQ(tracker.data(2, other), (DropEvent{"enter", other}));
  EXPECT_EQ(tracker.motion(1), std::nullopt);
  EXPECT_EQ(tracker.drop(2), (DropEvent{"drop", other}));
}

TEST(DropEventScript, PathsCannotBreakOutOfTheScript) {
  const std::string script = drop_event_script("drop", {"/tmp/a'); alert(1); ('.jar", "/tmp/\"x\"\n.jar"});
  EXPECT_EQ(script,
            "document.dispatchEvent(new CustomEvent('kyv-shell-drop', { detail: "
            R"({"paths":["/tmp/a'); alert(1); ('.jar","/tmp/\"x\"\n.jar"],"type":"drop"})"
            " }));");
}

}  // namespace
}  // namespace kyv::shell
