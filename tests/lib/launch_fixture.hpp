#pragma once
// The launcher around a launch, over the real pieces: the account record and a credential store,
// the server's manifest, mod files and game ticket served under the real host name, the installed
// version files, and a stand-in `java` that is probed, started as the game and stopped again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../java/java_fakes.hpp"
#include "../launcher/fixtures.hpp"
#include "../updater/pack_fixture.hpp"
#include "auth/account.hpp"
#include "auth/credentials.hpp"
#include "fake_java.hpp"
#include "https_fake.hpp"
#include "kyv/deployment.hpp"
#include "lib/app_state.hpp"
#include "manifests/manifest_sources.hpp"
#include "memory_secret_store.hpp"
#include "started_state.hpp"
#include "temp_dir.hpp"
#include "test_ca.hpp"

namespace kyv::lib {

namespace fs = std::filesystem;
using models::CommandReply;
using Strings = std::vector<std::string>;

inline const std::string kWeb = "https://" + std::string(deployment::server_web_host);
inline const std::string kManifestUrl = kWeb + "/launcher/modpack.manifest.json";
inline const std::string kTicketUrl = kWeb + "/api/v1/auth/game-ticket";

inline constexpr std::string_view kChecking = "Проверка обновлений сборки";
inline constexpr std::string_view kPreparing = "Подготовка к запуску";
inline constexpr std::string_view kUpdateFailed = "Ошибка обновления";

// microsoft_unconfirmed: signed in with Microsoft, without a server session yet (no ticket then).
enum class Account { none, expired, kyv, microsoft, microsoft_unconfirmed };

class LaunchFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Run as the game (its first argument is the argument file), the stand-in keeps a copy of
    // that file and its open descriptors, writes a few lines and waits to be stopped. What it
    // starts does not get the folder's lock, as what a JVM starts does not.
    auto options = java::testing::runtime("21.0.5", "amd64");
    options.script = fmt::format(
        "case \"$1\" in @*)\n"
        "  for a in \"$@\"; do file=$a; done\n"
        "  cp \"${{file#@}}\" '{args}'\n"
        "  : > '{read}'$$\n"
        "  for fd in /proc/$$/fd/*; do printf '%s %s\\n' \"${{fd##*/}}\" \"$(readlink \"$fd\")\"; done > '{fds}'\n"
        "  printf 'game says hello\\r\\naccessToken: mc-access-secret\\n'\n"
        "  printf 'from stderr\\n' >&2\n"
        "  printf '%s' $$ > '{pid}'\n"
        "  : > '{started}'\n"
        "  sleep 60 3>&-\n"
        "esac",
        fmt::arg("args", (dir / "game-arguments").string()), fmt::arg("fds", (dir / "game-fds").string()),
        fmt::arg("started", (dir / "game-started").string()), fmt::arg("pid", (dir / "game-pid").string()),
        fmt::arg("read", read_mark_prefix().string()));
    java = std::make_unique<test::FakeJava>(dir / "jdk", options);

    StartOptions start;
    start.environment = platform::Environment({{"XDG_DATA_HOME", dir.path().string()}, {"HOME", dir.path().string()}});
    start.downloader.extra_ca_file = test::test_pki().ca_file;
    start.downloader.connect_to = fake.connect_to_all();
    start.downloader.retry_wait = [](std::chrono::milliseconds) {};
    start.secrets = store ? store : secrets;
    // A launch that succeeds ends after the early-exit watch, and the argument file is gone then.
    // The game still runs at the watch's end, so one that ends as soon as the stand-in has read its
    // arguments proves the same; on a loaded machine the stand-in may take seconds to get there, so
    // the watch waits for it, within a generous length.
    start.clocks.game_watch = std::chrono::seconds(60);
    start.clocks.wait_game_watch = [prefix = read_mark_prefix()](pid_t pid, std::chrono::milliseconds length) {
      const fs::path mark = prefix.string() + std::to_string(pid);
      const auto deadline = std::chrono::steady_clock::now() + length;
      while (!fs::exists(mark) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    };
    // Only the configured runtime is looked at, not the machine's own.
    java::JavaSearch search;
    search.environment = java::testing::environment({{"PATH", java::testing::script_tools(dir / "tools").string()}});
    start.java_search = search;
    auto started = init_app_state(start);
    ASSERT_TRUE(started.has_value()) << started.error().message;
    state = std::move(*started);
    ASSERT_TRUE(state->settings.update([&](settings::UserSettings& s) { s.java_path = java->executable().string(); }));
    game = game_directory(*state);

    test::write_file(game / "versions/1.21.1/1.21.1.json", launcher::fixtures::vanilla_text());
    test::write_file(game / "versions/neoforge-21.1.238/neoforge-21.1.238.json", launcher::fixtures::profile_text());
    (void)launcher::fixtures::install_libraries(game);

    // The server: its manifest, the pack's one mod file and the ticket; each request notes the
    // stage the launch showed while it waited for the answer.
    fake.on("GET", kManifestUrl, [this](const test::FakeRequest&) {
      note("manifest");
      if (while_manifest_asked) std::exchange(while_manifest_asked, {})();
      test::FakeResponse response;
      response.status = manifest_status;
      response.body = manifests::serialize_manifest_pretty(served);
      return response;
    });
    fake.on("GET", kWeb + test::mod_path("alpha.jar"), [this](const test::FakeRequest&) {
      note("mod");
      if (cancel_while_downloading) state->cancel->store(true);
      if (while_mod_asked) std::exchange(while_mod_asked, {})();
      test::FakeResponse response;
      response.body = kAlpha;
      return response;
    });
    fake.on("POST", kTicketUrl, [this](const test::FakeRequest&) {
      note("ticket");
      test::FakeResponse response;
      response.body = R"({"ticket":"ticket-secret"})";
      return response;
    });
  }

  void TearDown() override {
    // A game a test left running ends with the test.
    if (!state) return;
    auto lease = state->game.lock();
    if (lease.occupied()) (void)lease.process()->kill();
  }

  void note(std::string_view request) {
    const auto shown = state->install->copy();
    const std::lock_guard lock(seen_mutex);
    seen.push_back(fmt::format("{} {}|{}", request, shown.stage, shown.active ? "on" : "off"));
  }
  [[nodiscard]] Strings seen_stages() {
    const std::lock_guard lock(seen_mutex);
    return seen;
  }

  void sign_in(Account account) {
    if (account == Account::none) return;
    const bool microsoft = account == Account::microsoft || account == Account::microsoft_unconfirmed;
    auth::AccountSummary summary{.provider = microsoft ? "microsoft" : "kyv", .username = "Steve", .uuid = "u-1"};
    ASSERT_TRUE(auth::save_account(state->data_dir, summary));
    // A sign-in is current while the entry proving it can be read; an expired one has none. Each
    // secret stored as the account's, as a sign-in stores it.
    const auto own = [&](std::string secret) {
      return auth::owned_entry_text({{summary.provider, summary.uuid, std::move(secret)}});
    };
    if (account != Account::expired && account != Account::microsoft_unconfirmed)
      secrets->put(auth::credential_service(), auth::kSessionEntry, own("kyv-session-secret"));
    if (microsoft) secrets->put(auth::credential_service(), auth::kMinecraftAccessEntry, own("mc-access-secret"));
  }

  CommandReply call(const std::string& name) { return test::start_command(state, name, "{}").get(); }
  static std::string error_code(const CommandReply& reply) {
    if (reply.kind != CommandReply::Kind::error) return {};
    return nlohmann::json::parse(reply.payload).at("code");
  }
  [[nodiscard]] std::string final_stage() const {
    const auto shown = state->install->copy();
    return fmt::format("{}|{}", shown.stage, shown.active ? "on" : "off");
  }
  // The game runs so far; with `started`, once the stand-in has started as the game, which can
  // come after a short watch has ended.
  [[nodiscard]] std::vector<test::FakeJavaRun> game_runs(bool started = false) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (started && !fs::exists(dir / "game-started") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    auto runs = java->runs();
    std::erase_if(runs, [](const test::FakeJavaRun& r) { return r.args.empty() || !r.args[0].starts_with("@"); });
    return runs;
  }
  [[nodiscard]] bool logged(std::string_view tail) const {
    const auto lines = state->log->recent();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.ends_with(tail); });
  }

  // Whether a line of the game's output ending with `tail` reaches the log: it comes from a thread
  // of its own, maybe after the launch has answered, so it is waited for within a generous deadline.
  [[nodiscard]] bool logged_from_game(std::string_view tail) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!logged(tail)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // Where the stand-in, started as the game, marks (with its pid) that it has read its arguments.
  [[nodiscard]] fs::path read_mark_prefix() const { return dir / "read-arguments-"; }

  static inline constexpr std::string_view kAlpha = "alpha bytes";
  test::TempDir dir;
  test::HttpsFake fake;
  std::shared_ptr<test::MemorySecretStore> secrets = std::make_shared<test::MemorySecretStore>();
  // Set before SetUp: the launcher's credential store in place of `secrets`.
  std::shared_ptr<platform::SecretStore> store;
  std::unique_ptr<test::FakeJava> java;
  std::shared_ptr<AppState> state;
  fs::path game;

  manifests::ModpackManifest served = test::pack("1.8.0", {test::pack_mod("alpha", kAlpha)});
  int manifest_status = 200;
  bool cancel_while_downloading = false;
  std::function<void()> while_manifest_asked;
  std::function<void()> while_mod_asked;
  std::mutex seen_mutex;
  Strings seen;
};

}  // namespace kyv::lib
