// A player who keeps "disabled-mods", and then "mods", on another drive (the folder in the game
// folder a link onto a file system of its own, which no rename reaches) switches a mod off and on
// through the page, in the real window over the real core: each time the notice shows no error and
// the jar lands whole in the folder it belongs in, with nothing left beside it.
//
// The other drive is a tmpfs in a mount namespace of the driver's own (`unshare -m`, as root in
// the test machines): the driver and the launcher it starts see it, no other process does. The
// test reads and writes the drive through the driver's view of the file system, /proc/<pid>/root.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../mods/jars.hpp"
#include "launcher_desktop.hpp"

namespace kyv::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The player's own jar: a real mod's metadata and enough bytes that its copy onto the other drive
// takes many writes.
constexpr std::size_t kElsewhereJarPadding = 24 * 1024 * 1024;
const std::string kElsewhereJar = "CustomSkinLoader_NeoForge-14.28.jar";
const std::string kElsewhereMod = "CustomSkinLoader";

// The mounting wrapper the driver starts in: the drive at "$0", then the driver itself.
const std::string kMountThenRun = "mount -t tmpfs -o size=64m,mode=0755 kyv-other-drive \"$0\" && exec \"$@\"";

// The names in a folder, links not followed; empty when it cannot be listed.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.insert(it->path().filename().string());
  }
  return names;
}

class ModsElsewhere : public LauncherDesktop {
 protected:
  void SetUp() override {
    LauncherDesktop::SetUp();
    if (HasFatalFailure()) return;
    drive_ = fs::canonical(folder_.path()) / "other-drive";
    fs::create_directories(drive_);
    fs::create_directories(game_folder() / "mods");
    const fs::path made = folder_.path() / "made.jar";
    std::string padding(kElsewhereJarPadding, '\0');
    for (std::size_t i = 0; i < padding.size(); i += 4096) padding[i] = static_cast<char>(i / 4096);
    write_zip(made,
              {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
               {"META-INF/neoforge.mods.toml", kyv::mods::test::fixture("customskinloader.neoforge.mods.toml")},
               {"assets/customskinloader/padding.bin", padding}},
              Packing::store);
    jar_ = read_file(made);
  }

  // Whether this process may make a mount namespace and mount in it; the reason when not.
  [[nodiscard]] std::string why_no_drive() {
    ChildProcess probe(
        {"unshare", "--mount", "--propagation", "private", "--", "mount", "-t", "tmpfs", "kyv-probe", drive_.string()},
        env_);
    const auto status = probe.wait_for_exit(30s);
    return status == 0 ? "" : "unshare -m and mount answered " + (status ? std::to_string(*status) : "nothing");
  }

  // A new launcher whose driver has a fresh drive mounted at `drive_`; `prepare` sets the drive's
  // folders up (through drive()) before the launcher starts.
  void start_on_drive(const std::function<void()>& prepare) {
    session_.reset();
    driver_.reset();
    driver_ =
        std::make_unique<WebDriver>(env_, std::vector<std::string>{"unshare", "--mount", "--propagation", "private",
                                                                   "--", "sh", "-c", kMountThenRun, drive_.string()});
    struct stat game {};
    struct stat other {};
    ASSERT_EQ(::stat(game_folder().c_str(), &game), 0);
    ASSERT_EQ(::stat(drive().c_str(), &other), 0);
    ASSERT_NE(game.st_dev, other.st_dev) << "the drive is not another file system";
    prepare();
    session_ = std::make_unique<WebDriverSession>(*driver_, kProgram, std::vector<std::string>{"--automation"});
    ASSERT_TRUE(session_->wait_until(kPageReady)) << "the page did not load";
    ASSERT_TRUE(show_page("/mods"));
    click_found("return [...document.querySelectorAll('.segmented button')].find((b) => b.textContent === 'Свои');");
    ASSERT_TRUE(switch_becomes("on")) << page_state();
  }

  // The drive as the driver and the launcher see it.
  [[nodiscard]] fs::path drive() const {
    return fs::path("/proc") / std::to_string(driver_->pid()) / "root" / drive_.relative_path();
  }

  [[nodiscard]] bool switch_becomes(const std::string& wanted) {
    return session_->wait_until(
        "const input = document.querySelector(`.mod-row .switch input[aria-label=\"${arguments[0]}\"]`);"
        "return !!input && (input.checked ? 'on' : 'off') === arguments[1] && !input.disabled &&"
        "  input.getAttribute('aria-disabled') !== 'true';",
        30s, json::array({kElsewhereMod, wanted}));
  }

  [[nodiscard]] std::string page_state() {
    return session_
        ->execute(
            "return (document.querySelector('.error-notice')?.textContent ?? 'no notice') + ' / ' +"
            "  [...document.querySelectorAll('.mod-row strong')].map((n) => n.textContent).join(', ');")
        .dump();
  }

  // Flips the mod's switch with the pointer and waits for the page to show `wanted`, with no error
  // shown; then the jar lies whole in `lands` alone, and `leaves` is empty.
  void flip(const std::string& wanted, const fs::path& lands, const fs::path& leaves) {
    click_found(
        "return document.querySelector(`.mod-row .switch input[aria-label=\"${arguments[0]}\"]`).closest('.switch');",
        json::array({kElsewhereMod}));
    ASSERT_TRUE(switch_becomes(wanted)) << page_state();
    EXPECT_EQ(session_->execute("return document.querySelector('.error-notice')?.textContent ?? null;"), nullptr);
    EXPECT_EQ(names_in(lands), std::set<std::string>{kElsewhereJar});
    EXPECT_TRUE(read_file(lands / kElsewhereJar) == jar_) << "the jar did not land whole in " << lands;
    EXPECT_EQ(names_in(leaves), std::set<std::string>{});
  }

  fs::path drive_;
  std::string jar_;
};

TEST_F(ModsElsewhere, AModSwitchesOffAndOnWithEitherFolderOnAnotherDrive) {
  if (const auto why = why_no_drive(); !why.empty()) GTEST_SKIP() << why;
  const fs::path mods = game_folder() / "mods";
  const fs::path disabled = game_folder() / "disabled-mods";

  // "disabled-mods" on the other drive.
  write_file(mods / kElsewhereJar, jar_);
  fs::create_directory_symlink(drive_ / "disabled-mods", disabled);
  ASSERT_NO_FATAL_FAILURE(start_on_drive([&] { fs::create_directory(drive() / "disabled-mods"); }));
  ASSERT_NO_FATAL_FAILURE(flip("off", drive() / "disabled-mods", mods));
  save_screenshot("mods-disabled-on-another-drive");
  ASSERT_NO_FATAL_FAILURE(flip("on", mods, drive() / "disabled-mods"));

  // Then "mods" there, holding the jar, and "disabled-mods" in the game folder.
  fs::remove(disabled);
  fs::create_directory(disabled);
  fs::remove_all(mods);
  fs::create_directory_symlink(drive_ / "mods", mods);
  ASSERT_NO_FATAL_FAILURE(start_on_drive([&] {
    fs::create_directory(drive() / "mods");
    write_file(drive() / "mods" / kElsewhereJar, jar_);
  }));
  ASSERT_NO_FATAL_FAILURE(flip("off", disabled, drive() / "mods"));
  ASSERT_NO_FATAL_FAILURE(flip("on", drive() / "mods", disabled));
}

}  // namespace
}  // namespace kyv::test
