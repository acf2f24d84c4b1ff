#pragma once
// The mounted volumes of the machine with the space each has left, read afresh at every call.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kyv::platform {

struct MountedVolume {
  std::filesystem::path mount_point;
  // Bytes an unprivileged user may still write.
  std::uint64_t available_bytes = 0;
};

// In the system's own order; volumes whose space cannot be read are left out.
[[nodiscard]] std::vector<MountedVolume> mounted_volumes();

}  // namespace kyv::platform
