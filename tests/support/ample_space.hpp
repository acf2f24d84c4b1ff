#pragma once
// The install refuses a game folder whose file system has less than 4 GiB left. The games the
// tests install are a few megabytes and the test machine's disk may be nearly full, so a test
// that is not about space answers for the disk: exactly enough.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "lib/disk_space.hpp"

namespace kyv::test {

inline lib::SpaceProbe ample_space() {
  return [](const std::filesystem::path&) -> std::optional<std::uint64_t> { return lib::kRequiredInstallBytes; };
}

}  // namespace kyv::test
