#include "platform/open_folder_path.hpp"

#include <string>

namespace kyv::platform {

std::filesystem::path path_in_open_folder(int folder, std::string_view name) {
  // The kernel resolves an open descriptor's entry to the folder itself, not to its name.
  return std::filesystem::path("/proc/self/fd") / std::to_string(folder) / name;
}

}  // namespace kyv::platform
