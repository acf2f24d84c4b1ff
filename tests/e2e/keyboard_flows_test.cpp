// The keyboard in the real window, with real keys through the X server: Enter on a button that
// starts an operation leaves the focus on it (or on what replaced it), and an operation that ends
// shows as ended as soon as its answer has come.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../mods/jars.hpp"
#include "../updater/pack_fixture.hpp"
#include "https_fake.hpp"
#include "launcher_desktop.hpp"
#include "manifests/manifest_sources.hpp"
#include "test_ca.hpp"

namespace kyv::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Where the keyboard is: "pressed" for the element marked when a key pressed it (with a note when
// it lost the focus meanwhile, even for a moment), "BODY" when the focus fell back to the page,
// else the element's tag and classes.
constexpr const char* kFocused =
    "const node = document.activeElement;"
    "if (!node || node === document.body || node === document.documentElement) return 'BODY';"
    "if (node.__kyvPressed) return node.__kyvLeft ? 'pressed, but it lost the focus meanwhile' : 'pressed';"
    "return node.tagName.toLowerCase() + '.' + [...node.classList].join('.');";

class Keyboard : public LauncherDesktop {
 protected:
  // The launcher's window takes the X server's keyboard focus (no window manager gives it).
  void focus_window() {
    const auto window = x11_.window_of(launcher_under(driver_->pid(), program_));
    ASSERT_TRUE(window.has_value()) << "no launcher window";
    x11_.focus(*window);
    ASSERT_TRUE(session_->wait_until("return document.hasFocus();", 60s)) << "the page has no focus";
  }

  // Puts the keyboard on the element `script` returns, marks it, and presses Enter on it.
  void press_enter_on(const std::string& script) {
    ASSERT_NO_FATAL_FAILURE(focus_window());
    const json element = session_->execute(script);
    ASSERT_TRUE(element.is_object()) << "nothing to press: " << script;
    session_->execute(
        "const node = arguments[0]; node.focus(); node.__kyvPressed = true; node.__kyvLeft = false;"
        "node.addEventListener('blur', () => { if (document.hasFocus()) node.__kyvLeft = true; });",
        json::array({element}));
    ASSERT_EQ(session_->execute(kFocused), "pressed");
    x11_.press(XK_Return);
  }

  std::string focused() { return session_->execute(kFocused).get<std::string>(); }

  std::string notice() {
    return session_->execute("return document.querySelector('.error-notice')?.textContent ?? null;").dump();
  }
};

// Offline (no route to the server), a file check of an installed pack one of whose jars is damaged
// fails on the download that would restore it, after its retries. A poll while it ran showed its
// progress and "Отменить"; within a second of the failure's answer (its notice) neither shows, and
// the keyboard is still on "Проверить файлы".
TEST_F(Keyboard, AFailedCheckShowsNoProgressOnceItsAnswerHasCome) {
  ASSERT_TRUE(manifests::write_installed_manifest(game_folder(), pack("1.8.0", {pack_mod("kyvcore", "core mod bytes")}))
                  .has_value());
  write_file(game_folder() / "mods/kyvcore.jar", "core mod bytes, damaged");
  open_session();
  ASSERT_TRUE(show_page("/install"));
  // In the page: the first moment the check showed as running, when the notice came and when the
  // progress and the cancel button were last seen.
  session_->execute(
      "const seen = window.__kyvSeen = { running: null, notice: null, lastShown: null };"
      "const look = () => {"
      "  const now = performance.now();"
      "  const shown = !!document.querySelector('.install-progress') || !!document.querySelector('.danger-button');"
      "  if (shown) { if (seen.running === null) seen.running = now; seen.lastShown = now; }"
      "  if (document.querySelector('.error-notice') && seen.notice === null) seen.notice = now;"
      "};"
      "new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });");
  press_enter_on(
      "return [...document.querySelectorAll('.install-main button')].find((b) => b.textContent === 'Проверить "
      "файлы');");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(session_->wait_until("return window.__kyvSeen.notice !== null;", 120s)) << "no answer on the page";
  std::this_thread::sleep_for(1500ms);
  const json seen = session_->execute("return window.__kyvSeen;");
  ASSERT_FALSE(seen["running"].is_null()) << "the check never showed as running: " << seen.dump();
  EXPECT_LT(seen["lastShown"].get<double>() - seen["notice"].get<double>(), 1000.0) << seen.dump();
  EXPECT_EQ(session_->execute("return !!document.querySelector('.install-progress, .danger-button');"), false);
  EXPECT_EQ(session_->execute("return document.querySelector('.install-result').textContent;"), "");
  EXPECT_EQ(focused(), "pressed") << notice();
  save_screenshot("install-check-failed-offline");
}

// Enter on Home's "УСТАНОВИТЬ" (offline: the install fails), then on Settings' "Сохранить" and
// "Сбросить": the keyboard stays on each button through its operation and after it.
TEST_F(Keyboard, EnterOnHomeAndSettingsKeepsTheKeyboardOnTheButton) {
  open_session();
  ASSERT_TRUE(show_page("/"));
  ASSERT_TRUE(session_->wait_until(
      "return document.querySelector('.launch-button strong')?.textContent === 'УСТАНОВИТЬ';", 30s));
  press_enter_on("return document.querySelector('.launch-button');");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(session_->wait_until("return !!document.querySelector('.error-notice');", 120s)) << "no answer";
  ASSERT_TRUE(session_->wait_until("return !document.querySelector('.launch-button[aria-disabled]');", 60s));
  EXPECT_EQ(focused(), "pressed") << notice();
  session_->execute("document.querySelector('.error-notice button[aria-label=\"Закрыть\"]').click();");

  ASSERT_TRUE(show_page("/settings"));
  press_enter_on("return document.querySelector('.settings-actions .primary-button');");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(session_->wait_until("return !!document.querySelector('.save-feedback.saved, .error-notice');", 30s));
  EXPECT_EQ(notice(), "null");
  EXPECT_TRUE(fs::is_regular_file(data_folder() / "settings.json"));
  EXPECT_EQ(focused(), "pressed");

  // The reset shows nothing of its own: its end is the settings file written again.
  const auto before = fs::last_write_time(data_folder() / "settings.json");
  std::this_thread::sleep_for(20ms);
  press_enter_on("return document.querySelector('.settings-actions .secondary-button');");
  ASSERT_FALSE(HasFatalFailure());
  for (int i = 0; i < 300 && fs::last_write_time(data_folder() / "settings.json") == before; ++i)
    std::this_thread::sleep_for(50ms);
  ASSERT_NE(fs::last_write_time(data_folder() / "settings.json"), before) << "the reset did not save";
  ASSERT_TRUE(
      session_->wait_until("return !document.querySelector('.settings-actions .secondary-button[aria-disabled]');"));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(focused(), "pressed") << notice();
  save_screenshot("settings-reset-by-keyboard");
}

// Enter on "Добавить .jar", a jar picked in the file dialog by keys: the keyboard is on the button
// again once the jar is added.
TEST_F(Keyboard, EnterOnAddJarKeepsTheKeyboardOnTheButton) {
  const fs::path downloads = folder_.path() / "Downloads";
  fs::create_directories(downloads);
  const fs::path jar = downloads / "twilightforest-4.7.jar";
  kyv::mods::test::write_mod_jar(jar, kyv::mods::test::fixture("twilightforest.neoforge.mods.toml"));

  pid_t launcher = 0;
  open_mods_page_to_add(launcher);
  ASSERT_FALSE(HasFatalFailure());
  const std::string add_button(kAddJarButton);
  const std::vector<Window> before = x11_.viewable_windows_of(launcher);
  press_enter_on("return " + add_button + ";");
  ASSERT_FALSE(HasFatalFailure());
  const auto dialog = new_file_dialog(launcher, before);
  ASSERT_TRUE(dialog.has_value()) << "no file dialog";
  x11_.focus(*dialog);
  const bool added = choose_in_file_dialog(jar.string(), [&] {
    for (int i = 0; i < 100; ++i) {
      if (fs::is_regular_file(game_folder() / "mods" / jar.filename())) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  });
  ASSERT_TRUE(added) << "the jar was not added; " << notice();
  ASSERT_TRUE(session_->wait_until("return !" + add_button + ".hasAttribute('aria-disabled');"));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(focused(), "pressed") << notice();
}

// The server's sign-in, with a wrong password and then the right one, by Enter on "ВОЙТИ": the
// refused one leaves the keyboard on the button, the accepted one on the account shown in place of
// the form.
class KeyboardSignIn : public Keyboard {
 protected:
  void SetUp() override {
    Keyboard::SetUp();
    if (HasFatalFailure()) return;
    fake.on("POST", kServerApi + "/auth/login", [](const FakeRequest& request) {
      FakeResponse response;
      if (request.body.find("\"right-password\"") != std::string::npos) {
        response.body =
            R"({"sessionToken":"e2e-session","account":{"username":"Steve","uuid":"5a5b5c5d5e5f60616263646566676869"}})";
      } else {
        response.status = 401;
        response.body = R"({"error":"invalid credentials"})";
      }
      return response;
    });
    std::string routes;
    for (const auto& entry : fake.connect_to_all()) routes += (routes.empty() ? "" : ",") + entry;
    auto vars = private_home(folder_.path());
    vars["KYV_E2E_CA_FILE"] = test_pki().ca_file.string();
    vars["KYV_E2E_CONNECT_TO"] = routes;
    env_ = environment_with(vars);
  }

  HttpsFake fake;
};

TEST_F(KeyboardSignIn, EnterOnSignInKeepsTheKeyboardOnTheButtonOrTheAccount) {
  open_session(kFakesProgram);
  ASSERT_TRUE(show_page("/account"));
  ASSERT_TRUE(session_->wait_until("return !!document.querySelector('input[name=\"username\"]');"));
  type_into("return document.querySelector('input[name=\"username\"]');", "Steve");
  type_into("return document.querySelector('input[name=\"password\"]');", "wrong-password");
  press_enter_on("return document.querySelector('.auth-card .primary-button');");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(session_->wait_until("return !!document.querySelector('.error-notice');", 30s));
  ASSERT_TRUE(session_->wait_until("return !document.querySelector('.auth-card .primary-button[aria-disabled]');"));
  EXPECT_NE(notice().find("Неверное имя или пароль"), std::string::npos) << notice();
  EXPECT_EQ(focused(), "pressed");

  replace_text("return document.querySelector('input[name=\"password\"]');", "right-password");
  press_enter_on("return document.querySelector('.auth-card .primary-button');");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(
      session_->wait_until("return document.querySelector('.account-current h2')?.textContent === 'Steve';", 30s))
      << notice();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(focused(), "section.account-current.panel");
  // And a ring shows where it is.
  EXPECT_EQ(session_->execute("return getComputedStyle(document.activeElement).outlineStyle;"), "solid");
  save_screenshot("account-signed-in-by-keyboard");
}

}  // namespace
}  // namespace kyv::test
