/*
 * Builds the fixed AppContext from deployment constants, the embedded page and the window icon,
 * then checks each fixed value before returning it. parse_plain_semver fills the identity's
 * numeric version parts. parses_as_url runs libcurl's URL parser over the development address and
 * the server's origin. Any failed check becomes an APP_CONTEXT_INVALID error whose detail names
 * the value that failed. opening_size stands apart: it fits the window's configured size into a
 * screen's work area without going below the minimums.
 */
#include "shell/app_context.hpp"

#include <algorithm>

#include <curl/curl.h>
#include <gio/gio.h>

#include <charconv>
#include <memory>

#include <fmt/format.h>

#include "error/error_codes.hpp"
#include "kyv/deployment.hpp"
#include "security/host_lists.hpp"
#include "shell/opener_scope.hpp"

namespace kyv::shell {
namespace {

// major.minor.patch, digits only, no pre-release or build part.
bool parse_plain_semver(std::string_view text, std::array<unsigned, 3>& parts) {
  for (std::size_t part = 0; part < 3; ++part) {
    unsigned& value = parts[part];
    // from_chars reads a run of decimal digits; a value too large for unsigned sets ec. For
    // "1.2.3", part 0 reads 1, the dot is dropped, and "2.3" is left for the next part.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A part without digits, as in "1..3" or "+1.2.3", stops here.
    if (ec != std::errc{} || end == text.data()) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (part < 2) {
      if (!text.starts_with('.')) return false;
      text.remove_prefix(1);
    }
  }
  // Trailing text such as the "-beta" of "1.2.3-beta" is left over and rejects the version.
  return text.empty();
}

bool parses_as_url(const std::string& text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  // A null handle from curl_url counts as not parsing. With flags 0 the text must carry a scheme.
  return url && curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
}

LauncherError broken(std::string_view what) { return listed_error("APP_CONTEXT_INVALID").with_detail_str(what); }

}  // namespace

std::pair<int, int> opening_size(const WindowSettings& window, const WorkArea& area) {
  // Example: wanted 1280, least 640, room 1024 gives 1024; room 500 gives 640, because the minimum
  // wins even past the work area; room 0 or less keeps 1280.
  const auto fit = [](int wanted, int least, int room) {
    return std::max(least, room > 0 ? std::min(wanted, room) : wanted);
  };
  return {fit(window.width, window.min_width, area.width), fit(window.height, window.min_height, area.height)};
}

Result<AppContext> build_app_context(const PageAssets& page, std::span<const unsigned char> icon_png) {
  AppContext context;
  context.identity = {
      .product_name = std::string(deployment::product_name),
      .version = std::string(deployment::product_version),
      .identifier = std::string(deployment::app_identifier),
      .program_name = std::string(kProgramName),
      .authors = "KYV TALMA",
      .description = "Secure Minecraft launcher for KYV TALMA",
  };
  context.window = {
      .label = std::string(kMainWindowLabel),
      .title = std::string(deployment::product_name),
      .width = 1280,
      .height = 780,
      // Small enough for an 800 x 600 screen, or a 1920 x 1080 one at display scale 2, with its
      // panels: the page wraps and scrolls below its own size.
      .min_width = 640,
      .min_height = 480,
      .background = {5, 5, 5, 255},
  };
  context.policy = page_policy(deployment::server_web_host);
  context.opener_hosts = opener_hosts(security::SERVER_HOSTS[0]);
  context.dev_url = "http://localhost:1420/";
  // Only a pointer is stored, and the icon span does not own its bytes: both must outlive the
  // context.
  context.page = &page;
  context.window_icon_png = icon_png;

  // The checks run after every field is set. version_parts gets its values only from this parse.
  if (!parse_plain_semver(context.identity.version, context.identity.version_parts))
    return fail(broken("version is not major.minor.patch"));
  if (g_application_id_is_valid(context.identity.identifier.c_str()) == FALSE) {
    return fail(broken("identifier is not a valid application id"));
  }
  if (!parses_as_url(context.dev_url)) return fail(broken("development address does not parse"));
  // The host is checked as a full https origin, the same form page_policy puts into the policy.
  if (!parses_as_url(fmt::format("https://{}/", deployment::server_web_host))) {
    return fail(broken("server web host does not parse"));
  }
  // The page must carry its entry document, or the view would have nothing to load.
  if (page.find("/index.html") == nullptr) return fail(broken("the page has no /index.html"));
  if (icon_png.empty()) return fail(broken("no window icon"));
  return context;
}

}  // namespace kyv::shell
