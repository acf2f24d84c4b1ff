#pragma once
// The one signed-in account, kept in "account.json" in the data folder without any secret. Its
// tokens are credential-store entries; whether it can be used now is decided when it is read.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error/launcher_error.hpp"
#include "json/json.hpp"
#include "platform/secret_store.hpp"

namespace kyv::auth {

inline constexpr std::string_view kAccountFileName = "account.json";
inline constexpr std::string_view kProviderKyv = "kyv";
inline constexpr std::string_view kProviderMicrosoft = "microsoft";

struct AccountSummary {
  // "kyv" or "microsoft"; any other value is kept and counts as not "microsoft".
  std::string provider;
  std::string username;
  std::string uuid;
  std::optional<std::string> avatar_url = std::nullopt;
  // RFC 3339 end of the sign-in's validity; none when the account system gave none.
  std::optional<std::string> expires_at = std::nullopt;
  // Recomputed on every read; the stored value is ignored.
  bool authenticated = false;

  friend bool operator==(const AccountSummary&, const AccountSummary&) = default;
};

inline auto describe(json::tag<AccountSummary>) {
  using namespace json;
  using A = AccountSummary;
  return record<A>("AccountSummary", required("provider", &A::provider), required("username", &A::username),
                   required("uuid", &A::uuid), optional("avatarUrl", &A::avatar_url),
                   optional("expiresAt", &A::expires_at), required("authenticated", &A::authenticated));
}

// No file: nobody is signed in (the store is not consulted). Otherwise the record with
// `authenticated` recomputed: false once `now` has reached expiresAt (or expiresAt is no RFC 3339
// time), else whether the entry proving the sign-in ("minecraft-access" for Microsoft,
// "kyv-session" otherwise) is present in the store, asked without unlocking it. IO_ERROR for a file that cannot be
// read, INVALID_JSON for one that holds no valid record; a broken file is left as it is.
[[nodiscard]] Result<std::optional<AccountSummary>> load_account(const std::filesystem::path& data_dir,
                                                                 const platform::SecretStore& secrets,
                                                                 std::chrono::system_clock::time_point now);

// The record as load_account reads it, and why the credential store could not confirm the sign-in
// when it could not (a locked keyring, no Secret Service): the page says so instead of only
// "not signed in".
struct AccountCheck {
  std::optional<AccountSummary> account;
  std::optional<LauncherError> store_problem;
};
[[nodiscard]] Result<AccountCheck> check_account(const std::filesystem::path& data_dir,
                                                 const platform::SecretStore& secrets,
                                                 std::chrono::system_clock::time_point now);

// The record as it is stored, without asking the credential store (`authenticated` as the file has
// it); none when there is no file or it holds no valid record.
[[nodiscard]] std::optional<AccountSummary> read_account_record(const std::filesystem::path& data_dir);

// Replaces "account.json" whole, through a temporary file and one rename; creates the data
// folder when missing. The summary is written as given; the file is the player's alone (0600).
[[nodiscard]] Result<void> save_account(const std::filesystem::path& data_dir, const AccountSummary& account);

// The compact JSON form: the answer of the sign-in commands.
[[nodiscard]] std::string serialize_account_summary(const AccountSummary& account);
// The snapshot's "account" value: the compact form's object, or null when nobody is signed in.
[[nodiscard]] nlohmann::ordered_json serialize_account_entry(const std::optional<AccountSummary>& account);
// The file form: two-space indented, no line feed after the closing brace.
[[nodiscard]] std::string account_file_text(const AccountSummary& account);

}  // namespace kyv::auth
