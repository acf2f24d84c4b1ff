/*
 * Reads and writes the account record. check_account is the core: it looks the file up, reads its
 * bytes, parses them as an AccountSummary, then recomputes `authenticated` from the expiry and the
 * credential store. load_account keeps only the record, while read_account_record skips the store
 * and turns every failure into none. save_account writes the pretty form through a durable
 * replace, and every serializer goes through account_json.
 */
#include "auth/account.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <utility>

#include "auth/credentials.hpp"
#include "common/files.hpp"
#include "common/rfc3339.hpp"

namespace kyv::auth {
namespace {

namespace fs = std::filesystem;

nlohmann::ordered_json account_json(const AccountSummary& account) {
  // Only non-finite numbers fail to write, and the record holds none.
  return json::to_json(account).value_or(nlohmann::ordered_json::object());
}

std::expected<std::string, std::error_code> read_bytes(const fs::path& path, const fs::file_status& status) {
  // A folder opens as a stream, and libstdc++ then throws from the first read.
  if (fs::is_directory(status)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  // Cleared so that a value left by an earlier call is not reported as this open's cause. When
  // open sets none, EIO stands in.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::error_code(errno != 0 ? errno : EIO, std::system_category()));
  try {
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // bad() marks a read error partway; the bytes read so far are not returned.
    if (in.bad()) return std::unexpected(std::make_error_code(std::errc::io_error));
    return bytes;
  } catch (const std::ios_base::failure& failure) {
    return std::unexpected(failure.code());
  }
}

// Whether the account can be used now, and when the store could not tell, why.
std::pair<bool, std::optional<LauncherError>> signed_in_now(const platform::SecretStore& secrets,
                                                            const AccountSummary& account,
                                                            std::chrono::system_clock::time_point now) {
  // With no expiresAt there is no time check, and only the store decides.
  if (account.expires_at) {
    const auto expires = common::parse_rfc3339(*account.expires_at);
    // Unparsable counts as expired. At exactly the expiry time the account is already unusable,
    // since the comparison is >=.
    if (!expires || common::rfc3339_time(std::chrono::floor<std::chrono::nanoseconds>(now)) >= *expires) {
      return {false, std::nullopt};
    }
  }
  const auto proof = account.provider == kProviderMicrosoft ? kMinecraftAccessEntry : kSessionEntry;
  // Presence only, asked without unlocking: a locked keyring must not hold up the snapshot on its
  // unlock prompt.
  auto present = secret_present(secrets, proof);
  // A store failure leaves the account not signed in and carries the reason for the page.
  if (!present) return {false, std::move(present.error())};
  return {*present, std::nullopt};
}

}  // namespace

Result<AccountCheck> check_account(const fs::path& data_dir, const platform::SecretStore& secrets,
                                   std::chrono::system_clock::time_point now) {
  const fs::path path = data_dir / kAccountFileName;
  std::error_code ec;
  const auto status = fs::status(path, ec);
  // A failed lookup is treated like a missing file: nobody signed in, and the store is not asked.
  if (ec || !fs::exists(status)) return AccountCheck{};

  auto bytes = read_bytes(path, status);
  // Read and parse failures leave the file untouched.
  if (!bytes) return fail(error::io_error("прочитать профиль аккаунта", bytes.error()));
  auto account = json::read<AccountSummary>(*bytes);
  if (!account) return fail(LauncherError::from(account.error()));
  auto [authenticated, store_problem] = signed_in_now(secrets, *account, now);
  // The stored flag is overwritten, whatever the file said.
  account->authenticated = authenticated;
  return AccountCheck{std::move(*account), std::move(store_problem)};
}

std::optional<AccountSummary> read_account_record(const fs::path& data_dir) {
  const fs::path path = data_dir / kAccountFileName;
  std::error_code ec;
  const auto status = fs::status(path, ec);
  // The same steps as check_account without the store, every failure folded into none.
  if (ec || !fs::exists(status)) return std::nullopt;
  auto bytes = read_bytes(path, status);
  if (!bytes) return std::nullopt;
  auto account = json::read<AccountSummary>(*bytes);
  if (!account) return std::nullopt;
  return std::move(*account);
}

Result<std::optional<AccountSummary>> load_account(const fs::path& data_dir, const platform::SecretStore& secrets,
                                                   std::chrono::system_clock::time_point now) {
  auto checked = check_account(data_dir, secrets, now);
  // The store problem is dropped here; only check_account's callers see it.
  if (!checked) return fail(std::move(checked.error()));
  return std::move(checked->account);
}

Result<void> save_account(const fs::path& data_dir, const AccountSummary& account) {
  // The folder is created when missing.
  if (auto ec = common::ensure_private_folder(data_dir)) return fail(error::io_error("создать папку аккаунта", ec));
  // A reader sees the old record or the new one, never none, also after a power cut. It names the
  // player's account: theirs alone.
  common::ReplaceStage stage{};
  if (auto ec = common::replace_file_durably(data_dir / kAccountFileName, account_file_text(account),
                                             {.mode = 0600, .failed_stage = &stage})) {
    return fail(error::io_error(
        stage == common::ReplaceStage::write ? "сохранить профиль аккаунта" : "применить профиль аккаунта", ec));
  }
  return {};
}

std::string serialize_account_summary(const AccountSummary& account) {
  return json::dump_compact(account_json(account));
}

nlohmann::ordered_json serialize_account_entry(const std::optional<AccountSummary>& account) {
  // JSON null when nobody is signed in.
  if (!account) return nullptr;
  return account_json(*account);
}

std::string account_file_text(const AccountSummary& account) { return json::dump_pretty(account_json(account)); }

}  // namespace kyv::auth
