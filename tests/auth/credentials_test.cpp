// The credential store: the Secret Service of the test desktop, a bus without one, and the
// entries' error mapping over a store that refuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "auth/account.hpp"
#include "auth/credentials.hpp"
#include "memory_secret_store.hpp"
#include "processes/run_bounded.hpp"
#include "temp_dir.hpp"

namespace kyv::auth {
namespace {

// A name no other test (nor an earlier run) uses, so tests may share the desktop's keyring.
std::string unique_name(std::string_view prefix) {
  static std::mt19937_64 random{std::random_device{}()};
  return fmt::format("{}-{:016x}", prefix, random());
}

TEST(SystemSecretStore, StoresReadsReplacesAndClearsAnEntry) {
  const auto store = platform::system_secret_store();
  const std::string service = unique_name("kyv.test.service");
  const std::string account = "kyv-session";
  auto entry = store->entry(service, account);
  ASSERT_TRUE(entry.has_value()) << entry.error().text;

  const auto absent = (*entry)->get();
  ASSERT_FALSE(absent.has_value());
  EXPECT_FALSE(absent.error().text.empty());

  const std::string first = "первый токен\n{\"json\":true}";
  ASSERT_TRUE((*entry)->set(first).has_value());
  EXPECT_EQ((*entry)->get(), first);
  // A fresh handle on the same address sees the same value; another service name does not.
  EXPECT_EQ(store->entry(service, account).value()->get(), first);
  EXPECT_FALSE(store->entry(unique_name("kyv.test.other"), account).value()->get().has_value());

  ASSERT_TRUE((*entry)->set("second").has_value());
  EXPECT_EQ((*entry)->get(), "second");

  ASSERT_TRUE((*entry)->remove().has_value());
  EXPECT_FALSE((*entry)->get().has_value());
  const auto again = (*entry)->remove();
  ASSERT_FALSE(again.has_value());
  EXPECT_FALSE(again.error().text.empty());
}

TEST(SystemSecretStore, EntriesOfTheLaunchersServiceThroughTheAccountOperations) {
  const auto store = platform::system_secret_store();
  const std::string name = unique_name("test-entry");

  const auto missing = secret_get(*store, name);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "SESSION_MISSING");
  EXPECT_EQ(missing.error().message, "Защищённая сессия не найдена");
  EXPECT_TRUE(missing.error().detail.has_value());
  EXPECT_FALSE(missing.error().recommendation.has_value());
  EXPECT_FALSE(missing.error().retryable);

  ASSERT_TRUE(secret_set(*store, name, "one").has_value());
  ASSERT_TRUE(secret_set(*store, name, "two").has_value());
  EXPECT_EQ(secret_get(*store, name), "two");
  // Stored under the application's identifier as the service and the entry name as the account.
  EXPECT_EQ(store->entry(credential_service(), name).value()->get(), "two");

  ASSERT_TRUE(secret_delete(*store, name).has_value());
  const auto gone = secret_delete(*store, name);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().code, "KEYRING_DELETE");
  EXPECT_EQ(gone.error().message, "Не удалось удалить защищённую сессию");
  EXPECT_TRUE(gone.error().detail.has_value());
  EXPECT_FALSE(gone.error().retryable);
}

// The probe's lines, each split at its tabs.
using ProbeLines = std::vector<std::vector<std::string>>;

// Runs the probe with `arguments` on a session bus of its own, in a home of its own, after `setup`
// (a shell command: which keyring the desktop has). The display stays the test desktop's, so an
// unlock prompt really opens there, and nobody answers it.
ProbeLines run_probe(const test::TempDir& home, const std::vector<std::string>& bus_options, const std::string& setup,
                     const std::vector<std::string>& arguments) {
  std::filesystem::create_directories(home / "run");
  std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
  processes::SpawnOptions spawn;
  spawn.program = "/usr/bin/dbus-run-session";
  spawn.arguments = bus_options;
  for (const auto& a :
       std::vector<std::string>{"--", "/bin/sh", "-c", setup + "; exec \"$@\"", "probe", KYV_SECRET_STORE_PROBE}) {
    spawn.arguments.push_back(a);
  }
  for (const auto& a : arguments) spawn.arguments.push_back(a);
  const auto root = home.path().string();
  spawn.environment = {{"HOME", root},
                       {"XDG_DATA_HOME", root + "/data"},
                       {"XDG_CONFIG_HOME", root + "/config"},
                       {"XDG_CACHE_HOME", root + "/cache"},
                       {"XDG_RUNTIME_DIR", root + "/run"},
                       {"PATH", "/usr/bin:/bin"}};
  // The sanitizer build's settings reach the probe (it is built the same way).
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "DISPLAY", "XAUTHORITY"}) {
    if (const char* value = std::getenv(name)) spawn.environment.emplace(name, value);
  }
  const auto run = processes::run_bounded(spawn, {.timeout = std::chrono::minutes(2)});
  EXPECT_TRUE(run.has_value()) << run.error().detail.value_or("");
  if (!run) return {};
  EXPECT_TRUE(run->status.success()) << run->standard_output << run->standard_error;
  ProbeLines lines;
  std::string_view out = run->standard_output;
  while (!out.empty()) {
    const auto end = out.find('\n');
    std::string_view line = out.substr(0, end);
    out.remove_prefix(end == std::string_view::npos ? out.size() : end + 1);
    // A keyring daemon the bus starts writes to the same output ("discover_other_daemon: 1").
    if (line.find('\t') == std::string_view::npos) continue;
    std::vector<std::string> fields;
    for (;;) {
      const auto tab = line.find('\t');
      fields.emplace_back(line.substr(0, tab));
      if (tab == std::string_view::npos) break;
      line.remove_prefix(tab + 1);
    }
    lines.push_back(std::move(fields));
  }
  return lines;
}

std::string show(const ProbeLines& lines) {
  std::string all;
  for (const auto& line : lines) all += fmt::format("{}\n", fmt::join(line, " | "));
  return all;
}

// A desktop whose login keyring exists and is unlocked (a lone newline is its empty password).
constexpr const char* kUnlockedKeyring = "echo '' | gnome-keyring-daemon --unlock --components=secrets >/dev/null";
// A desktop with no keyring yet: nothing is started before the probe.
constexpr const char* kNoKeyringYet = "true";
// The locked keyring's answer, the same for every operation.
const std::vector<std::string> kLocked{"KEYRING_UNAVAILABLE", "Системное защищённое хранилище заблокировано"};

std::vector<std::string> code_and_message(const std::vector<std::string>& line) {
  if (line.size() < 3) return line;
  return {line[1], line[2]};
}

// Every operation on a session bus that offers no Secret Service: KEYRING_UNAVAILABLE, and nothing
// is written anywhere in place of the store. The account reads as not signed in, and says why.
TEST(SystemSecretStore, NoSecretServiceOnTheBusIsUnavailableWithoutAFileFallback) {
  test::TempDir home;
  const auto lines = run_probe(home, {"--config-file=" KYV_NO_SECRETS_BUS_CONFIG}, "true", {});
  ASSERT_EQ(lines.size(), 6u) << show(lines);
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u}) {
    SCOPED_TRACE(show({lines[i]}));
    EXPECT_EQ(code_and_message(lines[i]),
              (std::vector<std::string>{"KEYRING_UNAVAILABLE", "Системное защищённое хранилище недоступно"}));
    EXPECT_NE(lines[i].back().find("org.freedesktop.secrets"), std::string::npos);
  }
  EXPECT_EQ(lines[4], (std::vector<std::string>{"account", "ok", "not signed in"}));
  EXPECT_EQ(lines[5][0], "account-problem");
  std::vector<std::string> written;
  for (const auto& item : std::filesystem::recursive_directory_iterator(home.path())) {
    if (item.is_regular_file()) written.push_back(item.path().string());
  }
  EXPECT_EQ(written, std::vector<std::string>{});
}

// The keyring locked after a sign-in, with an unlock prompt nobody answers: the presence test
// answers at once without a prompt; a read, a write and a removal give up at the deadline; each
// says that the keyring is locked, and the entry is still there afterwards.
TEST(SystemSecretStore, LockedKeyringAnswersLockedInsteadOfWaitingForItsPrompt) {
  test::TempDir home;
  const auto lines = run_probe(home, {}, kUnlockedKeyring, {"locked", "1500"});
  ASSERT_EQ(lines.size(), 8u) << show(lines);
  EXPECT_EQ(lines[0], (std::vector<std::string>{"set", "ok"}));
  EXPECT_EQ(lines[1], (std::vector<std::string>{"lock", "ok"}));
  EXPECT_EQ(lines[2], (std::vector<std::string>{"account", "ok", "not signed in"}));
  for (std::size_t i = 3; i < lines.size(); ++i) {
    SCOPED_TRACE(show({lines[i]}));
    EXPECT_EQ(code_and_message(lines[i]), kLocked);
  }
  EXPECT_EQ(lines[3][0], "account-problem");
  EXPECT_EQ(lines[4][0], "present");
  EXPECT_EQ(lines[7][0], "clear");
}

// A fresh desktop whose bus starts the keyring daemon on first use, with no keyring yet: the first
// sign-in's store waits on the "create keyring" prompt, and gives up at the deadline too.
TEST(SystemSecretStore, NoKeyringYetGivesUpOnTheCreatePrompt) {
  test::TempDir home;
  const auto lines = run_probe(home, {}, kNoKeyringYet, {"fresh", "1500"});
  ASSERT_EQ(lines.size(), 2u) << show(lines);
  SCOPED_TRACE(show(lines));
  EXPECT_EQ(lines[0][0], "set");
  EXPECT_EQ(code_and_message(lines[0]), kLocked);
  EXPECT_EQ(lines[1], (std::vector<std::string>{"account", "ok", "not signed in"}));
}

TEST(CredentialEntries, StoreFailuresMapToTheirCodes) {
  test::MemorySecretStore store;
  store.state().refuse_set.insert(std::string(kSessionEntry));
  store.state().refuse_remove.insert(std::string(kSessionEntry));
  store.put(credential_service(), kSessionEntry, "kept");

  const auto write = secret_set(store, kSessionEntry, "new");
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(serialize_launcher_error(write.error()).dump(),
            R"({"code":"KEYRING_WRITE","message":"Не удалось сохранить сессию в защищённом хранилище",)"
            R"("detail":"write refused","retryable":false})");
  const auto removal = secret_delete(store, kSessionEntry);
  ASSERT_FALSE(removal.has_value());
  EXPECT_EQ(removal.error().code, "KEYRING_DELETE");
  EXPECT_EQ(removal.error().detail, "removal refused");
  EXPECT_EQ(secret_get(store, kSessionEntry), "kept");

  store.state().unreachable = true;
  for (const auto& result : {secret_get(store, kSessionEntry).error(), secret_set(store, kSessionEntry, "x").error(),
                             secret_delete(store, kSessionEntry).error()}) {
    EXPECT_EQ(serialize_launcher_error(result).dump(),
              R"({"code":"KEYRING_UNAVAILABLE","message":"Системное защищённое хранилище недоступно",)"
              R"("detail":"memory store unreachable","retryable":false})");
  }
}

TEST(CredentialEntries, LockedKeyringSaysSoForEveryOperation) {
  test::MemorySecretStore store;
  store.put(credential_service(), kSessionEntry, "kept");
  store.state().locked = true;
  for (const auto& result : {secret_present(store, kSessionEntry).error(), secret_get(store, kSessionEntry).error(),
                             secret_set(store, kSessionEntry, "x").error(), secret_delete(store, kSessionEntry).error(),
                             secret_clear(store, kSessionEntry).error()}) {
    EXPECT_EQ(
        serialize_launcher_error(result).dump(),
        R"({"code":"KEYRING_UNAVAILABLE","message":"Системное защищённое хранилище заблокировано",)"
        R"("detail":"memory store locked","recommendation":"Разблокируйте связку ключей системы и повторите попытку.",)"
        R"("retryable":true})");
  }
  store.state().locked = false;
  EXPECT_EQ(store.value(credential_service(), kSessionEntry), "kept");
  // Clearing an absent entry is done; deleting one is not.
  ASSERT_TRUE(secret_clear(store, kSessionEntry).has_value());
  EXPECT_TRUE(secret_clear(store, kSessionEntry).has_value());
  EXPECT_EQ(secret_delete(store, kSessionEntry).error().code, "KEYRING_DELETE");
  EXPECT_EQ(secret_present(store, kSessionEntry), false);
}

TEST(LaunchAccessToken, OnlyAMicrosoftAccountReadsTheStore) {
  struct Case {
    std::string provider;
    std::optional<std::string> stored;
    std::string expected;  // the token, or the error code
    bool reads_store;
  } cases[] = {
      {"kyv", std::nullopt, "0", false},
      {"Microsoft", "game-token", "0", false},
      {"other", "game-token", "0", false},
      {"microsoft", owned_entry_text({{"microsoft", "u", "game-token"}}), "game-token", true},
      // Stored bare by an earlier release: whose it is is asked first (confirm_unowned_game_token).
      {"microsoft", "game-token", "SESSION_UNCONFIRMED", true},
      {"microsoft", std::nullopt, "SESSION_MISSING", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    test::MemorySecretStore store;
    if (c.stored) store.put(credential_service(), kMinecraftAccessEntry, *c.stored);
    AccountSummary account{.provider = c.provider, .username = "Steve", .uuid = "u", .authenticated = true};
    const auto token = launch_access_token(store, account);
    EXPECT_EQ(token.has_value() ? *token : token.error().code, c.expected);
    EXPECT_EQ(store.state().operations > 0, c.reads_store);
  }
}

// What a launch takes from the store is the signed-in account's own: a token or session stored for
// another account (a sign-in cut off, a record restored from a backup) is never taken for it. A
// value an earlier release stored bare is the recorded account's, as it always was.
TEST(LaunchSecrets, OnlyTheAccountsOwnSecrets) {
  const AccountSummary microsoft{.provider = "microsoft", .username = "Steve", .uuid = "u-ms", .authenticated = true};
  const AccountSummary kyv{.provider = "kyv", .username = "Alex", .uuid = "u-kyv", .authenticated = true};
  const auto owned = [](std::vector<OwnedSecret> secrets) { return owned_entry_text(secrets); };
  // An earlier account's and this one's, cut off after the first.
  const std::string both = owned({{"microsoft", "u-other", "other-session"}, {"kyv", "u-kyv", "session"}});
  const std::string cut = both.substr(0, both.find("u-kyv"));
  struct Case {
    const char* name;
    AccountSummary account;
    std::optional<std::string> access, session;  // the entries' values
    std::string expected;                        // "<token> <session or none>", or the error code
  } cases[] = {
      // A bare game token may be another account's (a sign-in cut off after storing it): not taken
      // before the game services confirm it as this account's.
      {"bare values of an earlier release", microsoft, "game-token", "session", "SESSION_UNCONFIRMED"},
      {"its own", microsoft, owned({{"microsoft", "u-ms", "game-token"}}), owned({{"microsoft", "u-ms", "session"}}),
       "game-token session"},
      {"its own beside another's, either way round", microsoft,
       owned({{"microsoft", "u-other", "other-token"}, {"microsoft", "u-ms", "game-token"}}),
       owned({{"microsoft", "u-ms", "session"}, {"microsoft", "u-other", "other-session"}}), "game-token session"},
      {"the same uuid of another provider is another account", microsoft, owned({{"kyv", "u-ms", "game-token"}}),
       std::nullopt, "ACCOUNT_MISMATCH"},
      {"another's game token", microsoft, owned({{"microsoft", "u-other", "other-token"}}),
       owned({{"microsoft", "u-ms", "session"}}), "ACCOUNT_MISMATCH"},
      {"another's session: confirmed again at the ticket", microsoft, owned({{"microsoft", "u-ms", "game-token"}}),
       owned({{"microsoft", "u-other", "other-session"}}), "game-token none"},
      {"no session yet", microsoft, owned({{"microsoft", "u-ms", "game-token"}}), std::nullopt, "game-token none"},
      {"no game token", microsoft, std::nullopt, "session", "SESSION_MISSING"},
      {"a server account's own session", kyv, owned({{"microsoft", "u-ms", "game-token"}}),
       owned({{"kyv", "u-kyv", "session"}}), "0 session"},
      {"a server account with another's session", kyv, std::nullopt, owned({{"microsoft", "u-ms", "session"}}),
       "ACCOUNT_MISMATCH"},
      {"a server account's bare session", kyv, std::nullopt, "session", "0 session"},
      // Values that are none of ours: never sent as a session or a token, nor taken for anyone's.
      {"a form cut short", kyv, std::nullopt, cut, "SESSION_DAMAGED"},
      {"a repeated key", kyv, std::nullopt,
       R"({"secrets":[{"provider":"kyv","uuid":"u-kyv","secret":"session","secret":"other-session"}]})",
       "SESSION_DAMAGED"},
      {"a number where the secret goes", kyv, std::nullopt,
       R"({"secrets":[{"provider":"kyv","uuid":"u-kyv","secret":7}]})", "SESSION_DAMAGED"},
      {"a leading blank", kyv, std::nullopt, " " + owned({{"kyv", "u-kyv", "session"}}), "SESSION_DAMAGED"},
      {"a header of its own after a bare session", kyv, std::nullopt, "session\r\nX-Injected: yes", "SESSION_DAMAGED"},
      {"a header of its own after a stored secret", kyv, std::nullopt,
       owned({{"kyv", "u-kyv", "session\r\nX-Injected: yes"}}), "SESSION_DAMAGED"},
      {"a damaged game token", microsoft, cut, owned({{"microsoft", "u-ms", "session"}}), "SESSION_DAMAGED"},
      {"a Microsoft account's damaged session: confirmed again at the ticket", microsoft,
       owned({{"microsoft", "u-ms", "game-token"}}), cut, "game-token none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::MemorySecretStore store;
    if (c.access) store.put(credential_service(), kMinecraftAccessEntry, *c.access);
    if (c.session) store.put(credential_service(), kSessionEntry, *c.session);
    const auto secrets = launch_secrets(store, c.account);
    EXPECT_EQ(secrets ? secrets->access_token + " " + secrets->session.value_or("none") : secrets.error().code,
              c.expected);
    if (!secrets && secrets.error().code == "ACCOUNT_MISMATCH") {
      EXPECT_EQ(serialize_launcher_error(secrets.error()).dump(),
                R"({"code":"ACCOUNT_MISMATCH","message":"Сохранённый вход принадлежит другому аккаунту",)"
                R"("recommendation":"Выйдите из аккаунта и войдите снова.","retryable":false})");
    }
  }
}

}  // namespace
}  // namespace kyv::auth
