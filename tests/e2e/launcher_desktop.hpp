#pragma once
// The end-to-end tests' fixture: a private home inside the desktop session, the program started
// by WebKitWebDriver, and the few page actions the tests share.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "kyv/deployment.hpp"
#include "temp_dir.hpp"
#include "webdriver.hpp"
#include "x11_windows.hpp"

namespace kyv::test {

inline const std::string kProgram = KYV_PROGRAM_PATH;
// The same program with its download client routed to the local fakes (fakes_launcher.cpp).
inline const std::string kFakesProgram = KYV_FAKES_PROGRAM_PATH;

// The server's account API, which the flows that sign in serve from the local fakes.
inline const std::string kServerApi = "https://" + std::string(deployment::server_web_host) + "/api/v1";

// The launcher process the driver started (a descendant of the driver running `program`).
inline pid_t launcher_under(pid_t driver, const std::string& program = kProgram) {
  const std::filesystem::path binary = std::filesystem::canonical(program);
  for (int attempt = 0; attempt < 200; ++attempt) {
    for (pid_t pid : descendants_of(driver)) {
      std::error_code ec;
      if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == binary) return pid;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

inline constexpr const char* kPageReady = "return document.readyState === 'complete' && !!window.__KYV_SHELL__;";

// Settles a bridge promise into {ok, value} / {ok:false, error, type} for the test to read.
inline std::string settle(const std::string& promise) {
  return "const done = arguments[arguments.length - 1];"
         "Promise.resolve().then(() => " +
         promise +
         ").then("
         "  (value) => done({ ok: true, value: value === undefined ? '(undefined)' : value }),"
         "  (error) => done({ ok: false, error, type: typeof error }));";
}

// Where the real window's pictures of the pages are kept after a run.
inline std::filesystem::path screenshot_folder() {
  const char* chosen = std::getenv("KYV_E2E_SCREENSHOTS");
  return chosen != nullptr && *chosen != '\0' ? std::filesystem::path(chosen)
                                              : std::filesystem::path(KYV_E2E_SCREENSHOTS);
}

class LauncherDesktop : public testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
      FAIL() << "needs a desktop: run the tests under tests/support/desktop-session.sh";
    }
    ASSERT_TRUE(x11_.open());
    env_ = environment_with(private_home(folder_.path()));
  }

  // A driver and a session on the launcher (or on `program`) with its automation flag, the page
  // loaded.
  void open_session(const std::string& program = kProgram) {
    program_ = program;
    driver_ = std::make_unique<WebDriver>(env_);
    session_ = std::make_unique<WebDriverSession>(*driver_, program, std::vector<std::string>{"--automation"});
    ASSERT_TRUE(session_->wait_until(kPageReady)) << "the page did not load";
  }

  // The launcher's data folder and game folder in this test's home.
  [[nodiscard]] std::filesystem::path data_folder() const { return folder_.path() / "data" / "KYV TALMA Launcher"; }
  [[nodiscard]] std::filesystem::path game_folder() const { return data_folder() / "instance"; }

  // Follows the side-bar link to `path` and waits until that page alone is shown, its module
  // mounted and its fade-in done. The page being left stays in the document while it fades out,
  // so it is marked first and never taken for the new one. (The frame with its side bar comes
  // once the boot screen has gone.) Each step waits for what it needs within one generous
  // deadline: on a loaded small machine the start-up, the splash and a page's first module can
  // each take many seconds, and a click the splash still took is made again.
  [[nodiscard]] bool show_page(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    const auto left = [&] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    };
    const std::string link = "document.querySelector(`nav a[href=\"${arguments[0]}\"]`)";
    const nlohmann::json args = nlohmann::json::array({path});
    if (!session_->wait_until("return !!" + link + ";", left(), args)) return false;
    session_->execute(
        "if (location.pathname !== arguments[0])"
        "  for (const page of document.querySelectorAll('.page-motion')) page.__kyvLeft = true;",
        args);
    do {
      click(session_->execute("return " + link + ";", args));
    } while (!session_->wait_until("return location.pathname === arguments[0];",
                                   std::min(left(), std::chrono::milliseconds(10'000)), args) &&
             left().count() > 0);
    return session_->wait_until(
        "const pages = document.querySelectorAll('.page-motion');"
        "return location.pathname === arguments[0] && pages.length === 1 &&"
        " !pages[0].__kyvLeft && !pages[0].querySelector('.route-loading') &&"
        " getComputedStyle(pages[0]).opacity === '1' &&"
        " document.querySelector('nav a.active')?.getAttribute('href') === arguments[0];",
        left(), args);
  }

  // A pointer click on an element a script returned, through the driver (as a player's click).
  // As a player would, it waits until nothing covers the element's middle: the start-up splash
  // stays over the page until its first frame, which a loaded machine can delay past the moment
  // the side bar is there. Still covered after the wait, the click goes anyway and the driver
  // reports what is in the way.
  void click(const nlohmann::json& element) {
    (void)session_->wait_until(
        "const e = arguments[0]; const r = e.getBoundingClientRect();"
        "const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
        "return !!hit && (hit === e || e.contains(hit));",
        std::chrono::seconds(10), nlohmann::json::array({element}));
    const std::string id = element.begin().value().get<std::string>();
    const nlohmann::json none = nlohmann::json::object();
    session_->command("POST", "/element/" + id + "/click", &none);
  }

  // Types `text` into the element `script` returns, as keys of a player; fails the test when
  // there is none.
  void type_into(const std::string& script, const std::string& text) {
    const nlohmann::json element = session_->execute(script);
    ASSERT_TRUE(element.is_object()) << "nothing to type into: " << script;
    const nlohmann::json keys = {{"text", text}};
    session_->command("POST", "/element/" + element.begin().value().get<std::string>() + "/value", &keys);
  }

  // Empties the field `script` returns, then types `text` into it.
  void replace_text(const std::string& script, const std::string& text) {
    const nlohmann::json element = session_->execute(script);
    ASSERT_TRUE(element.is_object()) << "no field: " << script;
    const std::string id = element.begin().value().get<std::string>();
    const nlohmann::json none = nlohmann::json::object();
    session_->command("POST", "/element/" + id + "/clear", &none);
    const nlohmann::json keys = {{"text", text}};
    session_->command("POST", "/element/" + id + "/value", &keys);
  }

  // Clicks the element `script` returns; fails the test when there is none.
  void click_found(const std::string& script, const nlohmann::json& args = nlohmann::json::array()) {
    const nlohmann::json element = session_->execute(script, args);
    ASSERT_TRUE(element.is_object()) << "nothing to click: " << script;
    click(element);
  }

  // Signs in on the account page with a server account, as a player types it, and waits until the
  // page shows the account (the service answering is the test's fake).
  void sign_in_on_account_page(const std::string& username, const std::string& password) {
    ASSERT_TRUE(show_page("/account"));
    ASSERT_TRUE(session_->wait_until("return !!document.querySelector('input[name=\"username\"]');"))
        << session_->execute("return document.querySelector('.page-motion').innerText;").dump();
    type_into("return document.querySelector('input[name=\"username\"]');", username);
    type_into("return document.querySelector('input[name=\"password\"]');", password);
    click_found("return document.querySelector('.auth-card .primary-button');");
    ASSERT_TRUE(
        session_->wait_until("return document.querySelector('.account-current h2')?.textContent === arguments[0];",
                             std::chrono::seconds(30), nlohmann::json::array({username})))
        << session_->execute("return document.querySelector('.error-notice')?.textContent ?? null;").dump();
  }

  // The Mods page's «Добавить .jar» button, as a script expression.
  static constexpr std::string_view kAddJarButton =
      "[...document.querySelectorAll('.page-title button')].find((b) => b.textContent.trim() === 'Добавить .jar')";

  // Opens the session on the Mods page and waits until «Добавить .jar» is unlocked (it waits while
  // the start-up's own work runs); `launcher` is then the launcher's process.
  void open_mods_page_to_add(pid_t& launcher) {
    open_session();
    launcher = launcher_under(driver_->pid());
    ASSERT_NE(launcher, 0);
    ASSERT_TRUE(show_page("/mods"));
    ASSERT_TRUE(session_->wait_until(
        "const b = " + std::string(kAddJarButton) + "; return !!b && !b.hasAttribute('aria-disabled');",
        std::chrono::seconds(30)));
  }

  // The file dialog the launcher (process `launcher`) opened after the windows `before` were seen:
  // its new shown window wide enough to be one, within 10 s.
  std::optional<Window> new_file_dialog(pid_t launcher, const std::vector<Window>& before) {
    for (int attempt = 0; attempt < 200; ++attempt) {
      for (Window window : x11_.viewable_windows_of(launcher)) {
        if (std::find(before.begin(), before.end(), window) == before.end() && x11_.size(window).first > 200) {
          return window;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }

  // Picks `path` in the focused file dialog by keys until `answered` holds (at most three tries).
  // Ctrl+L shows the location entry, but GTK lays it out only once its queued input is handled:
  // keys typed before that are lost. A path that did not take is typed again over the whole
  // entry, which by then is in place.
  bool choose_in_file_dialog(const std::string& path, const std::function<bool()>& answered) {
    x11_.press(XK_l, {XK_Control_L});
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (attempt > 0) x11_.press(XK_a, {XK_Control_L});
      x11_.type(path);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      x11_.press(XK_Return);
      if (answered()) return true;
    }
    return false;
  }

  // The real window as the screen shows it, kept as `<name>.png` among the run's screenshots.
  // (The driver's own picture leaves out the page's composited layers.) The pointer is moved off
  // the page first, and the picture taken once no finite animation runs.
  void save_screenshot(const std::string& name) {
    const nlohmann::json away = {
        {"actions",
         {{{"type", "pointer"},
           {"id", "mouse"},
           {"parameters", {{"pointerType", "mouse"}}},
           {"actions", {{{"type", "pointerMove"}, {"x", 1}, {"y", 1}, {"origin", "viewport"}}}}}}}};
    session_->command("POST", "/actions", &away);
    ASSERT_TRUE(
        session_->wait_until("return document.getAnimations().every((animation) => animation.playState !== 'running' ||"
                             "  animation.effect.getComputedTiming().endTime === Infinity);"))
        << "animations did not end";
    // What was just laid out reaches the screen with the next frames.
    session_->execute_async(
        "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
    const auto window = x11_.window_of(launcher_under(driver_->pid(), program_));
    ASSERT_TRUE(window.has_value()) << "no launcher window";
    const auto [width, height] = x11_.size(*window);
    std::vector<unsigned char> pixels = x11_.rgb(*window);
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    const std::filesystem::path folder = screenshot_folder();
    std::filesystem::create_directories(folder);
    std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> picture(
        gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, FALSE, 8, width, height, width * 3, nullptr,
                                 nullptr),
        g_object_unref);
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(picture.get(), (folder / (name + ".png")).c_str(), "png", &error, nullptr);
    const std::string why = error != nullptr ? error->message : "";
    if (error != nullptr) g_error_free(error);
    ASSERT_TRUE(saved) << why;
  }

  TempDir folder_;
  std::vector<std::string> env_;
  std::string program_ = kProgram;
  X11Display x11_;
  std::unique_ptr<WebDriver> driver_;
  std::unique_ptr<WebDriverSession> session_;
};

}  // namespace kyv::test
