#pragma once
// Which embedded file answers a request of the page's own scheme, and how it is sent.
#include <optional>
#include <string>
#include <string_view>

#include "error/launcher_error.hpp"
#include "shell/page_assets.hpp"

namespace kyv::shell {

// The page is served from this scheme and origin, and from nowhere else.
inline constexpr std::string_view kPageScheme = "kyv";
inline constexpr std::string_view kPageOrigin = "kyv://localhost";

// True when the address lies on the page's origin (not a look-alike such as kyv://localhost.x).
[[nodiscard]] bool on_page_origin(std::string_view uri);

// The table path an address names before fallbacks: query and fragment stripped, one trailing
// "/" dropped, percent escapes decoded (invalid UTF-8 replaced), "/index.html" for the root.
// None when the address is not on the page's origin.
[[nodiscard]] std::optional<std::string> request_path(std::string_view uri);

// The file answering an address: the path itself, then the path + ".html", the path +
// "/index.html", and "/index.html" for any other path (the page's router shows the route).
[[nodiscard]] const EmbeddedFile* resolve_page_file(const PageAssets& assets, std::string_view uri);

// MIME type by file extension; modules must be text/javascript or WebKit refuses them.
[[nodiscard]] std::string_view content_type_for(std::string_view path);

[[nodiscard]] bool is_document(std::string_view path);

// The file's bytes as the page build wrote them.
[[nodiscard]] Result<std::string> decompress(const EmbeddedFile& file);

}  // namespace kyv::shell
