#pragma once
// The space left on the file system that holds a path.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace kyv::platform {

// Bytes an unprivileged user may still write on the file system of `path` (links followed), asked
// of that one file system only: a dead network share or FUSE mount elsewhere cannot hold the
// caller up. None when the system will not say.
[[nodiscard]] std::optional<std::uint64_t> available_bytes(const std::filesystem::path& path);

}  // namespace kyv::platform
