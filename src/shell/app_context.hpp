#pragma once
// The one description of the packaged application the window shell starts from: who the
// application is, its window, the page's security policy, the opener's hosts and the page files.
// Fixed at build time; built once before the event loop and never changed.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/launcher_error.hpp"
#include "shell/content_policy.hpp"
#include "shell/page_assets.hpp"

namespace kyv::shell {

struct AppIdentity {
  std::string product_name;  // window title, application name
  std::string version;       // reported to the page
  std::array<unsigned, 3> version_parts{};
  std::string identifier;    // reverse-domain; also the credential store's service name
  std::string program_name;  // WM class and WebKit's data folder names
  std::string authors;
  std::string description;
};

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

struct WindowSettings {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  Rgba background;
};

struct AppContext {
  AppIdentity identity;
  WindowSettings window;
  std::vector<PolicyDirective> policy;
  std::vector<std::string> opener_hosts;
  std::string dev_url;  // loaded instead of the embedded page only by debug builds that ask for it
  const PageAssets* page = nullptr;
  std::span<const unsigned char> window_icon_png;
};

// A screen's work area, in the desktop's logical pixels (what a window may take).
struct WorkArea {
  int width = 0;
  int height = 0;
};

// The size the window opens at: its own size within the work area (a small screen, or a large
// display scale, leaves less), never below its minimum.
[[nodiscard]] std::pair<int, int> opening_size(const WindowSettings& window, const WorkArea& area);

inline constexpr std::string_view kProgramName = "kyv-talma-launcher";
inline constexpr std::string_view kMainWindowLabel = "main";

// Fails only when a fixed value is broken (version, identifier, addresses, page without a document).
[[nodiscard]] Result<AppContext> build_app_context(const PageAssets& page, std::span<const unsigned char> icon_png);

// The program's own window icon (32 x 32 PNG), generated from icons/ at build time.
[[nodiscard]] std::span<const unsigned char> window_icon_png();

}  // namespace kyv::shell
