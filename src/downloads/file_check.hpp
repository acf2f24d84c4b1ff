#pragma once
// Digest and size checks of files already on disk. They only read; nothing is changed or deleted.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "downloads/digest.hpp"
#include "error/launcher_error.hpp"
#include "platform/file_identity.hpp"

namespace kyv::downloads {

class DigestCache;

// The file's digest as lower-case hex.
[[nodiscard]] Result<std::string> hash_file(const std::filesystem::path& path, HashKind kind);

// The same with the identity the file read has once read to its end (none when it cannot be
// looked at): a write during the reading shows in it, and so does a file put in the path's place
// before it was opened.
struct HashedFile {
  std::string digest;
  std::optional<platform::FileIdentity> identity;
};
[[nodiscard]] Result<HashedFile> hash_file_as_read(const std::filesystem::path& path, HashKind kind);

// Succeeds when the file has the expected size (when one is given; checked first, without
// reading the content) and the expected digest: SIZE_MISMATCH or HASH_MISMATCH otherwise. With a
// cache, the digest of a file unchanged since its last reading is not read again; `seen` is the
// file's identity when the caller has just taken it (saves a second look at the file).
[[nodiscard]] Result<void> verify_file(const std::filesystem::path& path, std::optional<std::uint64_t> expected_size,
                                       const ExpectedHash& expected, DigestCache* cache = nullptr,
                                       const std::optional<platform::FileIdentity>& seen = std::nullopt);

// Feeds the whole file to `state` in 128 KiB pieces and answers the number of bytes fed; the two
// steps name an open and a read failure.
[[nodiscard]] Result<std::uint64_t> feed_file(const std::filesystem::path& path, HashState& state,
                                              std::string_view open_step, std::string_view read_step);

}  // namespace kyv::downloads
