#pragma once
// The guard for paths taken from remote data (a manifest's mod file, a library path of the game's
// version metadata) before they are joined below a local folder.
#include <filesystem>
#include <string_view>

#include "error/launcher_error.hpp"

namespace kyv::security {

// The text unchanged as a path when it is relative and names only ordinary components.
// UNSAFE_PATH for an empty or absolute text or one holding NUL, PATH_TRAVERSAL for ".." anywhere or a leading ".".
[[nodiscard]] Result<std::filesystem::path> safe_relative_path(std::string_view path);

}  // namespace kyv::security
