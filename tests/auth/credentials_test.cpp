// The credential store: the Secret Service of the test desktop, a bus without one, and the
// entries' error mapping over a store that refuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include <fmt/format.h>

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

// Every operation on a session bus that offers no Secret Service: KEYRING_UNAVAILABLE, and nothing
// is written anywhere in place of the store.
TEST(SystemSecretStore, NoSecretServiceOnTheBusIsUnavailableWithoutAFileFallback) {
  test::TempDir home;
  std::filesystem::create_directories(home / "run");
  std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
  processes::SpawnOptions spawn;
  spawn.program = "/usr/bin/dbus-run-session";
  spawn.arguments = {"--config-file=" KYV_NO_SECRETS_BUS_CONFIG, "--", KYV_SECRET_STORE_PROBE};
  const auto root = home.path().string();
  spawn.environment = {{"HOME", root},
                       {"XDG_DATA_HOME", root + "/data"},
                       {"XDG_CONFIG_HOME", root + "/config"},
                       {"XDG_CACHE_HOME", root + "/cache"},
                       {"XDG_RUNTIME_DIR", root + "/run"},
                       {"PATH", "/usr/bin:/bin"}};
  // The sanitizer build's settings reach the probe (it is built the same way).
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) spawn.environment.emplace(name, value);
  }
  const auto run = processes::run_bounded(spawn, {});
  ASSERT_TRUE(run.has_value()) << run.error().detail.value_or("");
  ASSERT_TRUE(run->status.success()) << run->standard_error;

  std::vector<std::string> lines;
  std::string_view out = run->standard_output;
  while (!out.empty()) {
    const auto end = out.find('\n');
    lines.emplace_back(out.substr(0, end));
    out.remove_prefix(end == std::string_view::npos ? out.size() : end + 1);
  }
  ASSERT_EQ(lines.size(), 4u) << run->standard_output << run->standard_error;
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    EXPECT_NE(line.find("\tKEYRING_UNAVAILABLE\t"), std::string::npos);
    EXPECT_NE(line.find("org.freedesktop.secrets"), std::string::npos);
  }
  std::vector<std::string> written;
  for (const auto& item : std::filesystem::recursive_directory_iterator(home.path())) {
    if (item.is_regular_file()) written.push_back(item.path().string());
  }
  EXPECT_EQ(written, std::vector<std::string>{});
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
      {"microsoft", "game-token", "game-token", true},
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

}  // namespace
}  // namespace kyv::auth
