#include <sys/statvfs.h>

#include <fstream>
#include <sstream>

#include "platform/volumes.hpp"

namespace kyv::platform {
namespace {

// The mount table writes blanks, tabs, line feeds and backslashes as three octal digits.
std::string unescape_mount_field(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const bool octal = field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
                       field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7';
    if (octal) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

}  // namespace

std::vector<MountedVolume> mounted_volumes() {
  std::vector<MountedVolume> out;
  std::ifstream table("/proc/self/mounts");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string device;
    std::string mount_point;
    if (!(fields >> device >> mount_point)) continue;
    const auto path = unescape_mount_field(mount_point);
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) continue;
    out.push_back({path, static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize});
  }
  return out;
}

}  // namespace kyv::platform
