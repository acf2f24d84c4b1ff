// A player signed in, then their keyring locked (a screen lock, a remote session) with nobody to
// answer its unlock prompt: in the real window the launcher still starts, its bootstrap answers,
// the home and account pages say why the account is not signed in, and a launch answers with the
// keyring's error rather than asking for a sign-in. Once the player unlocks it, the account page
// reads the account again when asked to try again.
//
// The launcher runs on a desktop bus and keyring of its own (the driver is started inside
// dbus-run-session with its own gnome-keyring-daemon, runtime folder and home), so locking its
// keyring touches no other test's keyring, and no other test's lock touches this one.
#include <gio/gio.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "https_fake.hpp"
#include "kyv/deployment.hpp"
#include "launcher_desktop.hpp"
#include "login_keyring.hpp"
#include "test_ca.hpp"

namespace kyv::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kLockedMessage = "Системное защищённое хранилище заблокировано";
constexpr const char* kUnlockHint = "Разблокируйте связку ключей системы и повторите попытку.";

// Whether `pid` runs `program` still (a process that ended, or a zombie, has no program).
bool runs(pid_t pid, const std::string& program) {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return !ec && exe == fs::canonical(program);
}

// Whether the environment of `pid` holds `entry` ("NAME=value").
bool environment_holds(pid_t pid, const std::string& entry) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  for (std::string item; std::getline(in, item, '\0');) {
    if (item == entry) return true;
  }
  return false;
}

class LockedKeyring : public LauncherDesktop {
 protected:
  void SetUp() override {
    LauncherDesktop::SetUp();
    if (HasFatalFailure()) return;
    fake.respond(
        "POST", kServerApi + "/auth/login", 200,
        R"({"sessionToken":"e2e-session","account":{"username":"Steve","uuid":"5a5b5c5d5e5f60616263646566676869"}})");
    std::string routes;
    for (const auto& entry : fake.connect_to_all()) routes += (routes.empty() ? "" : ",") + entry;
    auto vars = private_home(folder_.path());
    vars["XDG_RUNTIME_DIR"] = run_folder().string();
    vars["KYV_E2E_CA_FILE"] = test_pki().ca_file.string();
    vars["KYV_E2E_CONNECT_TO"] = routes;
    fs::create_directories(run_folder());
    fs::permissions(run_folder(), fs::perms::owner_all, fs::perm_options::replace);
    env_ = environment_with(vars);
  }

  void TearDown() override {
    session_.reset();
    driver_.reset();
    if (bus_ != nullptr) g_object_unref(bus_);
    end_private_desktop();
  }

  // The driver inside a bus of its own, whose login keyring is created unlocked (a lone newline
  // is its empty password); the bus's address is left in a file for the test to reach it.
  void start_private_desktop() {
    driver_ = std::make_unique<WebDriver>(
        env_,
        std::vector<std::string>{"dbus-run-session", "--", "/bin/sh", "-c",
                                 "printf '%s' \"$DBUS_SESSION_BUS_ADDRESS\" > \"$0.part\" && mv \"$0.part\" \"$0\";"
                                 " echo '' | gnome-keyring-daemon --unlock --components=secrets >/dev/null;"
                                 " exec \"$@\"",
                                 bus_address_file().string()});
    std::ifstream in(bus_address_file());
    std::string address;
    std::getline(in, address);
    ASSERT_FALSE(address.empty()) << "the private bus left no address";
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    const std::string why = error != nullptr ? error->message : "";
    if (error != nullptr) g_error_free(error);
    ASSERT_NE(bus_, nullptr) << why;
  }

  // A session on the launcher through the running driver, the page loaded.
  void start_launcher() {
    program_ = kFakesProgram;
    session_ = std::make_unique<WebDriverSession>(*driver_, kFakesProgram, std::vector<std::string>{"--automation"});
    ASSERT_TRUE(session_->wait_until(kPageReady)) << "the page did not load";
  }

  // Ends the launcher's session and waits until its process has gone, so that the next start is
  // a start of its own and not a second window handed to the first.
  void stop_launcher() {
    const pid_t launcher = launcher_under(driver_->pid(), kFakesProgram);
    ASSERT_NE(launcher, 0);
    session_.reset();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (runs(launcher, kFakesProgram) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(50ms);
    ASSERT_FALSE(runs(launcher, kFakesProgram)) << "the launcher did not end with its session";
  }

  // The keyring daemon leaves the bus session's process tree: every process started for this
  // desktop (recognised by its runtime folder) is ended, and only those.
  void end_private_desktop() {
    const std::string marker = "XDG_RUNTIME_DIR=" + run_folder().string();
    const auto ours = [&] {
      std::vector<pid_t> found;
      for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto pid = static_cast<pid_t>(std::stol(name));
        if (pid != ::getpid() && environment_holds(pid, marker) && !command_name(pid).empty()) found.push_back(pid);
      }
      return found;
    };
    for (pid_t pid : ours()) ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!ours().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    for (pid_t pid : ours()) ::kill(pid, SIGKILL);
  }

  // Unlocks the login keyring: a keyring daemon given its password (a lone newline, the empty
  // one) takes the place of the locked one, with the same keyrings. True once it has.
  bool unlock_login_keyring() {
    std::ifstream in(bus_address_file());
    std::string address;
    std::getline(in, address);
    // In the launcher's own environment (its home and data folders hold the keyrings), on its bus.
    std::string command = "echo '' | env -i";
    for (const auto& entry : env_) {
      if (!entry.starts_with("DBUS_SESSION_BUS_ADDRESS=") && entry.find('\'') == std::string::npos) {
        command += " '" + entry + "'";
      }
    }
    command += " 'DBUS_SESSION_BUS_ADDRESS=" + address +
               "' gnome-keyring-daemon --replace --unlock --components=secrets >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }

  [[nodiscard]] fs::path run_folder() const { return folder_.path() / "run"; }
  [[nodiscard]] fs::path bus_address_file() const { return folder_.path() / "bus-address"; }

  std::string notice() {
    return session_->execute("return document.querySelector('.error-notice')?.textContent ?? null;").dump();
  }

  HttpsFake fake;
  GDBusConnection* bus_ = nullptr;
};

TEST_F(LockedKeyring, BootstrapAnswersAndThePagesAndTheLaunchSayWhy) {
  start_private_desktop();
  ASSERT_FALSE(HasFatalFailure());
  start_launcher();
  ASSERT_FALSE(HasFatalFailure());

  // Signed in with the server account: the session is kept in the keyring.
  sign_in_on_account_page("Steve", "e2e-password");
  ASSERT_FALSE(HasFatalFailure());
  const json signed_in = session_->execute_async(settle("window.__KYV_SHELL__.invoke('refresh_snapshot')"));
  ASSERT_EQ(signed_in["ok"], true) << signed_in.dump();
  ASSERT_EQ(signed_in["value"]["account"]["authenticated"], true) << signed_in.dump();

  // The keyring locked, and the launcher started again: its start-up reads the account.
  stop_launcher();
  ASSERT_FALSE(HasFatalFailure());
  const std::string refused = lock_login_keyring(bus_);
  ASSERT_EQ(refused, "");
  start_launcher();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(
      session_->wait_until("return !document.getElementById('boot') && !document.querySelector('.boot-screen') &&"
                           "  !!document.querySelector('.app-shell .sidebar');",
                           60s))
      << "bootstrap did not answer within 60 s of the page loading with the keyring locked; " << notice();

  // The snapshot: the account kept, not signed in, and why.
  const json snapshot = session_->execute_async(settle("window.__KYV_SHELL__.invoke('refresh_snapshot')"));
  ASSERT_EQ(snapshot["ok"], true) << snapshot.dump();
  EXPECT_EQ(snapshot["value"]["account"]["username"], "Steve") << snapshot.dump();
  EXPECT_EQ(snapshot["value"]["account"]["authenticated"], false) << snapshot.dump();
  EXPECT_EQ(snapshot["value"]["accountProblem"]["code"], "KEYRING_UNAVAILABLE") << snapshot.dump();
  EXPECT_EQ(snapshot["value"]["accountProblem"]["message"], kLockedMessage) << snapshot.dump();

  // Home says why, under the main button and on the profile card, and does not call the profile
  // ready.
  ASSERT_TRUE(show_page("/"));
  ASSERT_TRUE(
      session_->wait_until("return document.querySelector('.hero-copy .launch-blocked')?.textContent === "
                           "arguments[0] + '. ' + arguments[1];",
                           60s, json::array({kLockedMessage, kUnlockHint})))
      << session_->execute("return document.querySelector('.page-motion').innerText;").dump();
  EXPECT_EQ(session_->execute("return document.querySelector('.launch-button small').textContent;"),
            "KYV TALMA / PROFILE");
  EXPECT_EQ(session_->execute("return document.querySelector('.profile-card .account-problem')?.textContent;"),
            kLockedMessage);
  save_screenshot("home-keyring-locked");

  // A launch answers with the keyring's error and what to do, not with "sign in first".
  const json launch = session_->execute_async(settle("window.__KYV_SHELL__.invoke('launch_game')"));
  ASSERT_EQ(launch["ok"], false) << launch.dump();
  EXPECT_EQ(launch["error"]["code"], "KEYRING_UNAVAILABLE") << launch.dump();
  EXPECT_EQ(launch["error"]["message"], kLockedMessage) << launch.dump();
  EXPECT_EQ(launch["error"]["recommendation"], kUnlockHint) << launch.dump();

  // The account page says why, its header included.
  ASSERT_TRUE(show_page("/account"));
  ASSERT_TRUE(session_->wait_until(
      "return document.querySelector('.account-current .session-expired')?.textContent.startsWith(arguments[0]);", 60s,
      json::array({kLockedMessage})))
      << session_->execute("return document.querySelector('.page-motion').innerText;").dump();
  EXPECT_EQ(session_->execute("return document.querySelector('.page-title p').textContent;"),
            "Вход в аккаунт не подтверждён.");
  // The session cannot be read, and the page says so rather than showing one.
  EXPECT_EQ(session_->execute("return document.querySelector('.account-current .session-unknown')?.textContent;"),
            "Сессию не удаётся прочитать из защищённого хранилища");
  EXPECT_EQ(session_->execute("return document.querySelector('.account-current').innerText.includes('Сессия до');"),
            false);
  save_screenshot("account-keyring-locked");

  // Tried again, with the keyboard, while still locked: the card says so, and the keyboard stays
  // on the button.
  const auto window = x11_.window_of(launcher_under(driver_->pid(), kFakesProgram));
  ASSERT_TRUE(window.has_value());
  const std::string retry =
      "return [...document.querySelectorAll('.account-current button')]"
      "  .find((b) => b.textContent.trim() === 'Повторить попытку');";
  const std::string focused =
      "const node = document.activeElement;"
      "return node.__kyvPressed ? 'pressed' : node.tagName.toLowerCase() + '.' + [...node.classList].join('.');";
  const auto press_retry = [&] {
    x11_.focus(*window);
    // The key goes where the X server's focus is: pressed only once the page has it.
    ASSERT_TRUE(session_->wait_until("return document.hasFocus();")) << "the page has no focus";
    const json button = session_->execute(retry);
    ASSERT_TRUE(button.is_object());
    session_->execute("arguments[0].focus(); arguments[0].__kyvPressed = true;", json::array({button}));
    x11_.press(XK_Return);
  };
  press_retry();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(
      session_->wait_until("return document.querySelector('.account-current .session-still')?.textContent === "
                           "'Хранилище всё ещё заблокировано';",
                           60s))
      << session_->execute("return document.querySelector('.page-motion').innerText;").dump();
  EXPECT_EQ(session_->execute(focused), "pressed");

  // Unlocked by the player, and tried again from the account page: the account is read again, and
  // the keyboard goes on from the account shown in place of the button.
  ASSERT_TRUE(unlock_login_keyring());
  press_retry();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(session_->wait_until(
      "return document.querySelector('.page-title p')?.textContent === 'Аккаунт подключён и готов к игре.';", 60s))
      << session_->execute("return document.querySelector('.page-motion').innerText;").dump();
  EXPECT_EQ(session_->execute("return !!document.querySelector('.account-current .session-unknown');"), false);
  EXPECT_EQ(session_->execute("return document.querySelector('.account-current').innerText.includes('Повторить');"),
            false);
  EXPECT_EQ(session_->execute(focused), "section.account-current.panel");
}

}  // namespace
}  // namespace kyv::test
