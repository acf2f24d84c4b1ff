#pragma once
// The page's content security policy: where the document may load scripts, styles, images and
// fonts from and where it may connect. Sent with every document the page's scheme serves.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/launcher_error.hpp"

namespace kyv::shell {

// The placeholder in the document's inline style element that every load replaces by a fresh nonce.
inline constexpr std::string_view kStyleNoncePlaceholder = "__KYV_STYLE_NONCE__";

struct PolicyDirective {
  std::string name;
  std::vector<std::string> sources;
};

// The fixed policy, in the order it is written. The bridge to the core is a script message
// handler, not a request, so connect-src names only the server's web origin.
[[nodiscard]] std::vector<PolicyDirective> page_policy(std::string_view server_web_host);

// The header text for one document load: the directives joined by "; ", with the script hashes
// appended to script-src and the load's nonce to style-src.
[[nodiscard]] std::string policy_header(std::span<const PolicyDirective> policy,
                                        std::span<const std::string_view> script_hashes, std::string_view style_nonce);

// 128 random bits, standard Base64.
[[nodiscard]] Result<std::string> new_style_nonce();

// The document with every nonce placeholder replaced.
[[nodiscard]] std::string insert_style_nonce(std::string document, std::string_view nonce);

}  // namespace kyv::shell
