#include "error/error_codes.hpp"
#include "platform/opener.hpp"

#include <gio/gio.h>

#include <string>

namespace kyv::platform {

Result<void> open_with_default_handler(std::string_view uri) {
  const std::string text(uri);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) return {};
  // The message is copied into the detail before g_clear_error frees the GError.
  std::string detail = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return fail(listed_error("OPENER_FAILED").with_detail_str(std::move(detail)));
}

Result<void> open_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(folder, ec);
  GError* error = nullptr;
  // When absolute() fails no URI is built, and the filesystem error's message becomes the detail
  // instead.
  gchar* uri = ec ? nullptr : g_filename_to_uri(absolute.c_str(), nullptr, &error);
  if (uri == nullptr) {
    std::string detail = error != nullptr ? error->message : ec.message();
    g_clear_error(&error);
    return fail(listed_error("OPENER_FAILED").with_detail_str(std::move(detail)));
  }
  auto opened = open_with_default_handler(uri);
  g_free(uri);
  return opened;
}

}  // namespace kyv::platform
