// The account record: reading with the recomputed sign-in, the safe save, and the JSON forms.
#include <gtest/gtest.h>

#include <algorithm>

#include <date/date.h>
#include <fmt/format.h>

#include "auth/account.hpp"
#include "auth/credentials.hpp"
#include "auth_fixture.hpp"
#include "memory_secret_store.hpp"
#include "temp_dir.hpp"

namespace kyv::auth {
namespace {

using namespace std::chrono;
using namespace date::literals;

// Builds a one-line account.json. expires_at_json is pasted in raw, so callers pass either null or
// a quoted string. authenticated defaults to false, so a true result can only come from the loader
// recomputing it.
std::string record(std::string_view provider, std::string_view expires_at_json,
                   std::string_view authenticated = "false") {
  // The doubled braces are fmt escapes for literal JSON braces, and the two adjacent raw literals
  // join into one format string.
  return fmt::format(R"({{"provider":"{}","username":"Steve","uuid":"u-1","avatarUrl":null,"expiresAt":{},)"
                     R"("authenticated":{}}})",
                     provider, expires_at_json, authenticated);
}

// Each test gets a fresh temporary data folder and an empty in-memory secret store, so counts of
// entries and operations start from nothing.
class AccountRecord : public ::testing::Test {
 protected:
  test::TempDir data;
  test::MemorySecretStore secrets;

  // Writes the record, then loads it at the fixed clock kNow (2026-12-14T10:00:00Z) unless a test
  // passes another time.
  Result<std::optional<AccountSummary>> load(std::string_view file_text, system_clock::time_point now = kNow) {
    test::write_file(data / "account.json", file_text);
    return load_account(data.path(), secrets, now);
  }
  // The stored value is a placeholder. These tests only care which entry name exists, because the
  // entry decides whether the account's provider counts as signed in.
  void store(std::string_view entry) { secrets.put(credential_service(), entry, "token-value"); }
};

// A missing record must give a successful empty result without touching the store. The loader
// therefore has to look for the file before asking for any secret.
TEST_F(AccountRecord, NoFileIsNoAccountAndTheStoreIsNotAsked) {
  store(kSessionEntry);
  const auto account = load_account(data.path(), secrets, kNow);
  ASSERT_TRUE(account.has_value());
  EXPECT_FALSE(account->has_value());
  // operations counts every call made on the fake store, so zero proves no lookup happened.
  EXPECT_EQ(secrets.state().operations, 0);
  // A data folder that does not exist reads the same.
  EXPECT_EQ(load_account(data / "missing", secrets, kNow).value(), std::nullopt);
}

// The file's authenticated value is never used. An expiry that is unreadable or not strictly later
// than now gives false without any store lookup (store_read false). Otherwise the provider's entry
// decides: "microsoft", matched case-sensitively, needs the game-token entry, and any other
// provider needs the session entry.
TEST_F(AccountRecord, AuthenticatedIsRecomputedFromExpiryAndTheProvidersEntry) {
  struct Case {
    const char* name;
    std::string provider;
    std::string expires_at;  // JSON value
    std::vector<std::string_view> entries;
    bool authenticated;
    // True when the load made at least one store call. Leap-second rows show that second 60 is
    // accepted only at 23:59 UTC: 10:30:60Z fails unread, while 02:59:60+03:00 is 23:59:60 UTC and
    // passes. Sub-nanosecond digits are compared rather than dropped, so a picosecond after kNow
    // still counts as later.
    bool store_read;
  } cases[] = {
      {"kyv, session stored, file says false", "kyv", "null", {kSessionEntry}, true, true},
      {"kyv, no session", "kyv", "null", {}, false, true},
      {"other provider proves with the session", "offline", "null", {kSessionEntry}, true, true},
      {"microsoft with only the server session", "microsoft", "null", {kSessionEntry}, false, true},
      {"microsoft with the game token", "microsoft", "null", {kMinecraftAccessEntry}, true, true},
      {"Microsoft in capitals is no Microsoft account", "Microsoft", "null", {kMinecraftAccessEntry}, false, true},
      {"expired in 2000", "kyv", R"("2000-01-01T00:00:00Z")", {kSessionEntry}, false, false},
      {"empty expiry text", "kyv", R"("")", {kSessionEntry}, false, false},
      {"expiry that is no time", "kyv", R"("tomorrow")", {kSessionEntry}, false, false},
      // 11:00 at +03:00 is 08:00 UTC: two hours before now although the clock reads later.
      {"offset converted to UTC", "kyv", R"("2026-12-14T11:00:00+03:00")", {kSessionEntry}, false, false},
      {"expires exactly now", "kyv", R"("2026-12-14T10:00:00Z")", {kSessionEntry}, false, false},
      {"a nanosecond left", "kyv", R"("2026-12-14T10:00:00.000000001Z")", {kSessionEntry}, true, true},
      {"future expiry, session stored",
       "microsoft",
       R"("2026-12-14T10:30:00.5+00:00")",
       {kMinecraftAccessEntry},
       true,
       true},
      {"future expiry, no session", "kyv", R"("2027-01-01T00:00:00Z")", {}, false, true},
      // Every four-digit year, beyond what a nanosecond clock holds (1677 to 2262).
      {"the common \"never\"", "kyv", R"("9999-12-31T23:59:59Z")", {kSessionEntry}, true, true},
      {"2262, at the clock's end", "kyv", R"("2262-04-12T00:00:00Z")", {kSessionEntry}, true, true},
      {"2263", "kyv", R"("2263-01-01T00:00:00Z")", {kSessionEntry}, true, true},
      {"1500 is long past", "kyv", R"("1500-01-01T00:00:00Z")", {kSessionEntry}, false, false},
      {"year 1", "kyv", R"("0001-01-01T00:00:00+00:00")", {kSessionEntry}, false, false},
      {"a leap second ahead", "kyv", R"("2026-12-31T23:59:60Z")", {kSessionEntry}, true, true},
      {"a leap second past", "kyv", R"("2026-12-13T23:59:60Z")", {kSessionEntry}, false, false},
      {"a leap second at an hour UTC has none", "kyv", R"("2026-12-14T10:30:60Z")", {kSessionEntry}, false, false},
      {"a leap second under an offset", "kyv", R"("2027-01-01T02:59:60+03:00")", {kSessionEntry}, true, true},
      {"a picosecond left", "kyv", R"("2026-12-14T10:00:00.000000000001Z")", {kSessionEntry}, true, true},
      {"twelve zero digits", "kyv", R"("2026-12-14T10:00:00.000000000000Z")", {kSessionEntry}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the entries but not the operation counter, which is why the counter is snapshotted
    // just below.
    secrets.state().items.clear();
    for (auto entry : c.entries) store(entry);
    const int before = secrets.state().operations;
    const auto account = load(record(c.provider, c.expires_at));
    ASSERT_TRUE(account.has_value()) << account.error().detail.value_or("");
    ASSERT_TRUE(account->has_value());
    EXPECT_EQ((*account)->authenticated, c.authenticated);
    // Compares only the operations made by this load, not those made while storing the case's
    // entries.
    EXPECT_EQ(secrets.state().operations > before, c.store_read);
    // The provider is kept exactly as read, even for unknown ones such as "offline" or
    // "Microsoft".
    EXPECT_EQ((*account)->provider, c.provider);
  }
}

// An unreachable store makes the account not signed in, even though the file says true. Loading
// still succeeds instead of failing with the store's error.
TEST_F(AccountRecord, UnreachableStoreOnlyMeansNotSignedIn) {
  store(kSessionEntry);
  secrets.state().unreachable = true;
  const auto account = load(record("kyv", "null", "true"));
  ASSERT_TRUE(account.has_value());
  EXPECT_FALSE((*account)->authenticated);
}

// A locked keyring is asked for the entry's presence only, which needs no unlock: the account
// reads as not signed in at once, and the check says why.
TEST_F(AccountRecord, LockedKeyringIsNotSignedInAndSaysWhy) {
  store(kSessionEntry);
  secrets.state().locked = true;
  test::write_file(data / "account.json", record("kyv", "null", "true"));
  // check_account returns the account together with a separate store_problem, so the caller can
  // show why the account is not signed in.
  const auto checked = check_account(data.path(), secrets, kNow);
  ASSERT_TRUE(checked.has_value());
  ASSERT_TRUE(checked->account.has_value());
  EXPECT_FALSE(checked->account->authenticated);
  ASSERT_TRUE(checked->store_problem.has_value());
  EXPECT_EQ(checked->store_problem->code, "KEYRING_UNAVAILABLE");
  EXPECT_EQ(checked->store_problem->message, "Системное защищённое хранилище заблокировано");

  // Unlocked, with or without the entry: no problem to tell.
  secrets.state().locked = false;
  // Only a locked store counts as a problem; a missing entry just means not signed in.
  EXPECT_EQ(check_account(data.path(), secrets, kNow)->store_problem, std::nullopt);
  secrets.state().items.clear();
  EXPECT_EQ(check_account(data.path(), secrets, kNow)->store_problem, std::nullopt);
}

// expected has authenticated true because the session entry is stored and no expiry is given,
// whatever the file says.
TEST_F(AccountRecord, ReadingRules) {
  store(kSessionEntry);
  const AccountSummary expected{.provider = "kyv", .username = "Steve", .uuid = "u-1", .authenticated = true};
  struct Case {
    const char* name;
    std::string text;
    // Rows with no expected value must fail with INVALID_JSON. The array form must have exactly
    // six positional values in the object's key order, so the five-value row fails. A repeated key
    // fails, while an unknown key is ignored.
    std::optional<AccountSummary> expected;  // none: INVALID_JSON
  } cases[] = {
      {"avatarUrl and expiresAt null",
       R"({"provider":"kyv","username":"Steve","uuid":"u-1","avatarUrl":null,)"
       R"("expiresAt":null,"authenticated":true})",
       expected},
      {"both missing", R"({"provider":"kyv","username":"Steve","uuid":"u-1","authenticated":false})", expected},
      {"an extra key is ignored",
       R"({"provider":"kyv","username":"Steve","uuid":"u-1","authenticated":false,"extra":[1,{"a":2}]})", expected},
      {"array form", R"(["kyv","Steve","u-1",null,null,false])", expected},
      {"avatar kept",
       R"({"provider":"kyv","username":"Steve","uuid":"u-1","avatarUrl":"https://a/b.png",)"
       R"("authenticated":true})",
       AccountSummary{.provider = "kyv",
                      .username = "Steve",
                      .uuid = "u-1",
                      .avatar_url = "https://a/b.png",
                      .authenticated = true}},
      {"no authenticated key", R"({"provider":"kyv","username":"Steve","uuid":"u-1"})", std::nullopt},
      {"repeated key", R"({"provider":"kyv","provider":"kyv","username":"Steve","uuid":"u-1","authenticated":true})",
       std::nullopt},
      {"wrong type", R"({"provider":"kyv","username":"Steve","uuid":7,"authenticated":true})", std::nullopt},
      {"empty file", "", std::nullopt},
      {"a second value follows", record("kyv", "null") + " {}", std::nullopt},
      {"array of five", R"(["kyv","Steve","u-1",null,null])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto account = load(c.text);
    if (c.expected) {
      ASSERT_TRUE(account.has_value()) << account.error().detail.value_or("");
      EXPECT_EQ(*account, c.expected);
    } else {
      ASSERT_FALSE(account.has_value());
      EXPECT_EQ(account.error().code, "INVALID_JSON");
      EXPECT_EQ(account.error().message, "Получены некорректные данные");
      // The parse error's detail must include a position: the word "line" has to appear in it.
      EXPECT_NE(account.error().detail.value_or("").find("line"), std::string::npos) << *account.error().detail;
      // Malformed JSON is marked retryable, unlike the store errors tested elsewhere.
      EXPECT_TRUE(account.error().retryable);
    }
  }
  // A broken record stays where it is.
  EXPECT_EQ(test::read_file(data / "account.json"), R"(["kyv","Steve","u-1",null,null])");
}

// A folder at the record's path is a read failure, IO_ERROR, rather than no account or
// INVALID_JSON.
TEST_F(AccountRecord, RecordThatIsAFolderCannotBeRead) {
  std::filesystem::create_directories(data / "account.json");
  const auto account = load_account(data.path(), secrets, kNow);
  ASSERT_FALSE(account.has_value());
  EXPECT_EQ(account.error().code, "IO_ERROR");
  EXPECT_EQ(account.error().message, "Не удалось прочитать профиль аккаунта");
  EXPECT_TRUE(account.error().detail.has_value());
  EXPECT_TRUE(account.error().retryable);
}

TEST_F(AccountRecord, SaveWritesTheIndentedFormAndReplacesTheOldRecord) {
  // The nested path containing spaces shows that save creates every missing folder above the
  // record.
  const auto folder = data / "nested" / "KYV TALMA Launcher";
  const AccountSummary first{.provider = "kyv", .username = "Стив", .uuid = "u-1", .authenticated = true};
  ASSERT_TRUE(save_account(folder, first).has_value());
  // Saved form: two-space indent, fixed key order, absent optionals written as null, and Cyrillic
  // kept as raw UTF-8 rather than escaped.
  EXPECT_EQ(test::read_file(folder / "account.json"),
            "{\n"
            "  \"provider\": \"kyv\",\n"
            "  \"username\": \"Стив\",\n"
            "  \"uuid\": \"u-1\",\n"
            "  \"avatarUrl\": null,\n"
            "  \"expiresAt\": null,\n"
            "  \"authenticated\": true\n"
            "}");

  // Saving this record replaces the first one. It is saved with authenticated false, yet reads
  // back true: the game-token entry is stored and the expiry, 2026-12-15T10:00, is a day after
  // kNow.
  const AccountSummary second{.provider = "microsoft",
                              .username = "Alex",
                              .uuid = "0123",
                              .expires_at = "2026-12-15T10:00:00+00:00",
                              .authenticated = false};
  ASSERT_TRUE(save_account(folder, second).has_value());
  store(kMinecraftAccessEntry);
  auto read = load_account(folder, secrets, kNow);
  ASSERT_TRUE(read.has_value());
  auto expected = second;
  expected.authenticated = true;
  EXPECT_EQ(*read, expected);
  // Nothing but the record is left behind.
  std::vector<std::string> names;
  // A single name in the folder shows that no temporary file from the write is left behind.
  for (const auto& item : std::filesystem::directory_iterator(folder)) names.push_back(item.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"account.json"});
}

// Each failing step has its own message: creating the folder, then applying the written record
// over the old one.
TEST_F(AccountRecord, SaveFailuresNameTheirStep) {
  const AccountSummary account{.provider = "kyv", .username = "Steve", .uuid = "u-1", .authenticated = true};
  // The data folder's place is taken by a file.
  test::write_file(data / "file", "x");
  auto result = save_account(data / "file", account);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "IO_ERROR");
  EXPECT_EQ(result.error().message, "Не удалось создать папку аккаунта");

  // The record's place is taken by a folder with content: the rename cannot replace it.
  std::filesystem::create_directories(data / "account.json" / "inner");
  // A rename cannot replace a non-empty folder, so the apply step fails.
  result = save_account(data.path(), account);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "Не удалось применить профиль аккаунта");
  EXPECT_EQ(result.error().recommendation, "Проверьте права доступа и свободное место, затем повторите операцию.");
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(data.path())) names.push_back(item.path().filename());
  // Sorted because directory_iterator yields entries in no fixed order. Only the two earlier names
  // remain, so the failed save left no temporary file behind.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"account.json", "file"}));
}

// The compact form is a single line with no spaces and still writes null for a missing avatar.
TEST(AccountJson, CompactFormAndSnapshotEntry) {
  const AccountSummary account{.provider = "kyv",
                               .username = "Steve",
                               .uuid = "u-1",
                               .expires_at = "2027-01-01T00:00:00Z",
                               .authenticated = true};
  EXPECT_EQ(serialize_account_summary(account), R"({"provider":"kyv","username":"Steve","uuid":"u-1","avatarUrl":null,)"
                                                R"("expiresAt":"2027-01-01T00:00:00Z","authenticated":true})");
  // The entry form is a JSON value whose dump is the same text as the compact form.
  EXPECT_EQ(serialize_account_entry(account).dump(), serialize_account_summary(account));
  // No account at all is serialized as a JSON null.
  EXPECT_TRUE(serialize_account_entry(std::nullopt).is_null());
}

}  // namespace
}  // namespace kyv::auth
