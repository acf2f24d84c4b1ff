// Tries each credential operation on the system's store and prints one line per operation:
// its name, then "ok" (with the value read, if any) or the error's code, message and detail,
// separated by tabs.
//
//   secret_store_probe             every operation once (a bus without a Secret Service)
//   secret_store_probe locked      stores an entry, locks the login keyring over D-Bus, then
//                                  reads the account and tries every operation on the entry
//   secret_store_probe fresh       the first store on a desktop that has no keyring yet
// A second argument sets the store's deadline in milliseconds.
#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "auth/account.hpp"
#include "auth/credentials.hpp"
#include "login_keyring.hpp"

namespace {

using namespace kyv::auth;

void report_error(std::string_view operation, const kyv::LauncherError& error) {
  fmt::print("{}\t{}\t{}\t{}\n", operation, error.code, error.message, error.detail.value_or(""));
  std::fflush(stdout);
}

template <class T>
void report(std::string_view operation, const kyv::Result<T>& result) {
  if (!result) {
    report_error(operation, result.error());
  } else if constexpr (std::is_same_v<T, std::string>) {
    fmt::print("{}\tok\t{}\n", operation, *result);
  } else if constexpr (std::is_same_v<T, bool>) {
    fmt::print("{}\tok\t{}\n", operation, *result ? "present" : "absent");
  } else {
    fmt::print("{}\tok\n", operation);
  }
  std::fflush(stdout);
}

// The account as the snapshot reads it, with a record of a server account.
void report_account(const kyv::platform::SecretStore& store) {
  const auto folder = std::filesystem::temp_directory_path() / fmt::format("kyv-probe-{}", getpid());
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "account.json")
      << R"({"provider":"kyv","username":"Steve","uuid":"u-1","avatarUrl":null,"expiresAt":null,"authenticated":true})";
  const auto checked = check_account(folder, store, std::chrono::system_clock::now());
  std::filesystem::remove_all(folder);
  if (!checked) return report_error("account", checked.error());
  fmt::print("account\tok\t{}\n", checked->account && checked->account->authenticated ? "signed in" : "not signed in");
  if (checked->store_problem) report_error("account-problem", *checked->store_problem);
}

bool lock_login_keyring() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    fmt::print("lock\t{}\n", error->message);
    g_error_free(error);
    return false;
  }
  const std::string refused = kyv::test::lock_login_keyring(bus);
  g_object_unref(bus);
  fmt::print("lock\t{}\n", refused.empty() ? "ok" : refused);
  return refused.empty();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const auto deadline = std::chrono::milliseconds(argc > 2 ? std::atoi(argv[2]) : 5000);
  const auto store = kyv::platform::system_secret_store(deadline);
  if (mode == "locked") {
    // The entry is stored before the lock with no hurry: only the locked keyring's answers are timed.
    report("set",
           secret_set(*kyv::platform::system_secret_store(std::chrono::minutes(1)), kSessionEntry, "probe-secret"));
    if (!lock_login_keyring()) return 1;
    report_account(*store);
    report("present", secret_present(*store, kSessionEntry));
    report("get", secret_get(*store, kSessionEntry));
    report("set", secret_set(*store, kSessionEntry, "other"));
    report("clear", secret_clear(*store, kSessionEntry));
    return 0;
  }
  if (mode == "fresh") {
    report("set", secret_set(*store, kSessionEntry, "probe-secret"));
    report_account(*store);
    return 0;
  }
  report("entry", secret_entry(*store, kSessionEntry));
  report("set", secret_set(*store, kSessionEntry, "probe-secret"));
  report("get", secret_get(*store, kSessionEntry));
  report("delete", secret_delete(*store, kSessionEntry));
  report_account(*store);
  return 0;
}
