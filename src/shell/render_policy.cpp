/*
 * Keeps WebKit's default compositing when driven for automation, or when some renderD node in the
 * DRI folder can be read and written. Otherwise it paints without compositing. A missing or
 * unreadable folder counts as no GPU.
 */
#include "shell/render_policy.hpp"

#include <unistd.h>

#include <string>
#include <system_error>

namespace kyv::shell {
namespace {

bool has_gpu_render_node(const std::filesystem::path& dri_folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri_folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("renderD") && ::access(it->path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

}  // namespace

Rendering choose_rendering(const std::filesystem::path& dri_folder, bool automation) {
  if (automation || has_gpu_render_node(dri_folder)) return Rendering::webkit_default;
  return Rendering::without_compositing;
}

}  // namespace kyv::shell
