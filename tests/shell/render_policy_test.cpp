/*
 * Checks choose_rendering against temporary DRI folders. Rendering stays at the WebKit default
 * only when the folder holds a render node such as renderD128 or automation is requested;
 * otherwise compositing is turned off, even when a bare "render" entry is present.
 */
#include "shell/render_policy.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "temp_dir.hpp"

namespace kyv::shell {
namespace {

TEST(RenderPolicy, CompositesOnlyWithARenderNodeOrUnderAutomation) {
  struct Case {
    const char* what;
    std::vector<const char*> dri_entries;  // empty: no DRI folder at all
    bool automation;
    Rendering expected;
  };
  const Case cases[] = {
      {"no DRI folder (a container, Xvfb on a server)", {}, false, Rendering::without_compositing},
      {"a display node without a render node", {"card0"}, false, Rendering::without_compositing},
      {"a lookalike name", {"card0", "render"}, false, Rendering::without_compositing},
      {"a GPU", {"card0", "renderD128"}, false, Rendering::webkit_default},
      {"driven for automation without a GPU", {}, true, Rendering::webkit_default},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir root;
    const auto dri = root / "dri";
    // The folder is created only for cases that list entries, so the empty case tests a missing
    // folder, not an empty one.
    if (!c.dri_entries.empty()) std::filesystem::create_directory(dri);
    for (const char* entry : c.dri_entries) test::write_file(dri / entry, "");
    EXPECT_EQ(choose_rendering(dri, c.automation), c.expected);
  }
}

}  // namespace
}  // namespace kyv::shell
