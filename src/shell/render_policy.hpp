#pragma once
// How WebKit draws the page on this machine.
#include <filesystem>

namespace kyv::shell {

enum class Rendering {
  webkit_default,       // WebKit composites through OpenGL
  without_compositing,  // WebKit paints into shared memory on the CPU
};

// Without a DRI render node this process may open there is no GPU to draw with: OpenGL is then
// software rendering, and WebKit compositing through it brings the first frame about a third later
// and takes about 40% more memory than painting without it (bench/startup.sh). WebDriver's
// screenshots, though, wait for a new frame, which a still page never draws without compositing:
// a window driven for automation keeps WebKit's default.
[[nodiscard]] Rendering choose_rendering(const std::filesystem::path& dri_folder, bool automation);

}  // namespace kyv::shell
