#include "downloads/file_check.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/files.hpp"
#include "common/unique_fd.hpp"
#include "downloads/digest_cache.hpp"
#include "error/error_codes.hpp"
#include "platform/file_identity.hpp"

namespace kyv::downloads {
namespace {

constexpr std::size_t kReadPiece = 128 * 1024;

}  // namespace

Result<std::uint64_t> feed_file(const std::filesystem::path& path, HashState& state, std::string_view open_step,
                                std::string_view read_step) {
  // A FIFO or device put where a game file belongs is refused at once instead of read for ever.
  const auto file = common::open_regular_file(path);
  if (!file) {
    // A folder opens for reading and fails at the first read: it stays a read error.
    const bool folder = file.error() == std::errc::is_a_directory;
    return fail(error::io_error(folder ? read_step : open_step, file.error()));
  }
  std::vector<char> buffer(kReadPiece);
  std::uint64_t fed = 0;
  for (;;) {
    const ssize_t n = ::read(file->get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(error::io_error(read_step, std::error_code(errno, std::system_category())));
    }
    if (n == 0) return fed;
    fed += static_cast<std::uint64_t>(n);
    state.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
}

Result<std::string> hash_file(const std::filesystem::path& path, HashKind kind) {
  HashState state(kind);
  if (auto fed = feed_file(path, state, "прочитать файл для проверки", "вычислить контрольную сумму"); !fed) {
    return fail(std::move(fed.error()));
  }
  return std::move(state).finish();
}

Result<void> verify_file(const std::filesystem::path& path, std::optional<std::uint64_t> expected_size,
                         const ExpectedHash& expected, DigestCache* cache,
                         const std::optional<platform::FileIdentity>& known) {
  // With a cache the one look at the file serves the size check and the cache's identity test.
  const auto seen = cache == nullptr ? std::nullopt : known ? known : platform::file_identity(path);
  // Any other size is asked again the usual way, so a folder in the file's place keeps its error.
  if (expected_size && !(seen && seen->size == *expected_size)) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return fail(error::io_error("прочитать размер файла", ec));
    if (size != *expected_size) return fail(listed_error({"SIZE_MISMATCH", "Размер файла не совпадает"}));
  }
  auto digest = cache != nullptr ? cache->digest(path, expected.kind, seen) : hash_file(path, expected.kind);
  if (!digest) return fail(std::move(digest.error()));
  if (!expected.matches(*digest)) {
    return fail(listed_error("HASH_MISMATCH"));
  }
  return {};
}

}  // namespace kyv::downloads
