#pragma once
// A path that names a file inside a folder this process holds open, for the calls that take a
// path (the durable replace, the readers): it reaches that very folder whatever is renamed,
// replaced or linked on the way to it meanwhile.
#include <filesystem>
#include <string_view>

namespace kyv::platform {

// `name` inside the folder open as `folder`; valid while `folder` stays open.
[[nodiscard]] std::filesystem::path path_in_open_folder(int folder, std::string_view name);

}  // namespace kyv::platform
