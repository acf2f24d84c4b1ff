#pragma once
// An error written out in full: the answer a test expects, byte for byte as the player sees it,
// or the failure a test double hands back. The launcher itself builds its errors from the list.
#include <string_view>

#include "error/launcher_error.hpp"

namespace kyv {

[[nodiscard]] inline LauncherError test_error(std::string_view code, std::string_view message) {
  return LauncherError::passed_on(code, message);
}

}  // namespace kyv
