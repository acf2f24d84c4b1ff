#include "downloads/file_check.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "common/files.hpp"
#include "common/unique_fd.hpp"
#include "downloads/digest_cache.hpp"
#include "error/error_codes.hpp"
#include "platform/file_identity.hpp"

namespace kyv::downloads {
namespace {

constexpr std::size_t kReadPiece = 128 * 1024;

}  // namespace

namespace {

// Feeds the open file to `state` to its end in pieces of one buffer per thread, kept between
// files: a fresh buffer for each file cost a page fault on every page of it, and, where the heap
// grows meanwhile (the digests a check learns), fresh memory for each.
Result<std::uint64_t> feed_open_file(int fd, HashState& state, std::string_view read_step) {
  thread_local const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kReadPiece);
  std::uint64_t fed = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.get(), kReadPiece);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(error::io_error(read_step, std::error_code(errno, std::system_category())));
    }
    if (n == 0) return fed;
    fed += static_cast<std::uint64_t>(n);
    state.update(std::string_view(buffer.get(), static_cast<std::size_t>(n)));
  }
}

// A FIFO or device put where a game file belongs is refused at once instead of read for ever.
Result<common::UniqueFd> open_to_feed(const std::filesystem::path& path, std::string_view open_step,
                                      std::string_view read_step) {
  auto file = common::open_regular_file(path);
  if (!file) {
    // A folder opens for reading and fails at the first read: it stays a read error.
    const bool folder = file.error() == std::errc::is_a_directory;
    return fail(error::io_error(folder ? read_step : open_step, file.error()));
  }
  return std::move(*file);
}

constexpr std::string_view kOpenToCheck = "прочитать файл для проверки";
constexpr std::string_view kReadToCheck = "вычислить контрольную сумму";

}  // namespace

Result<std::uint64_t> feed_file(const std::filesystem::path& path, HashState& state, std::string_view open_step,
                                std::string_view read_step) {
  const auto file = open_to_feed(path, open_step, read_step);
  if (!file) return fail(file.error());
  return feed_open_file(file->get(), state, read_step);
}

Result<std::string> hash_file(const std::filesystem::path& path, HashKind kind) {
  HashState state(kind);
  if (auto fed = feed_file(path, state, kOpenToCheck, kReadToCheck); !fed) return fail(std::move(fed.error()));
  return std::move(state).finish();
}

Result<HashedFile> hash_file_as_read(const std::filesystem::path& path, HashKind kind) {
  const auto file = open_to_feed(path, kOpenToCheck, kReadToCheck);
  if (!file) return fail(file.error());
  HashState state(kind);
  if (auto fed = feed_open_file(file->get(), state, kReadToCheck); !fed) return fail(std::move(fed.error()));
  return HashedFile{std::move(state).finish(), platform::open_file_identity(file->get())};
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
  // Known to the cache with this very digest: nothing more to do, and nothing to allocate.
  if (cache != nullptr && seen && cache->holds(path.native(), *seen, expected.kind, expected.hex)) return {};
  auto digest = cache != nullptr ? cache->digest(path, expected.kind, seen) : hash_file(path, expected.kind);
  if (!digest) return fail(std::move(digest.error()));
  if (!expected.matches(*digest)) {
    return fail(listed_error("HASH_MISMATCH"));
  }
  return {};
}

}  // namespace kyv::downloads
