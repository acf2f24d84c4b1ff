/*
 * Builds the page's Content-Security-Policy. page_policy gives the fixed directives around the
 * server's origin. For each document load, policy_header writes them out, and new_style_nonce
 * makes the nonce that insert_style_nonce puts into the document. The same nonce must go to both
 * calls, or the inline style will not match the header.
 */
#include "shell/content_policy.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fmt/format.h>

#include "error/error_codes.hpp"

namespace kyv::shell {

std::vector<PolicyDirective> page_policy(std::string_view server_web_host) {
  const std::string server = fmt::format("https://{}", server_web_host);
  return {
      {"default-src", {"'self'"}},
      {"img-src", {"'self'", server, "data:"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"script-src", {"'self'"}},
      {"connect-src", {server}},
      {"font-src", {"'self'", "data:"}},
      {"object-src", {"'none'"}},
      {"frame-ancestors", {"'none'"}},
      {"base-uri", {"'self'"}},
  };
}

std::string policy_header(std::span<const PolicyDirective> policy, std::span<const std::string_view> script_hashes,
                          std::string_view style_nonce) {
  std::string out;
  for (const auto& directive : policy) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const auto& source : directive.sources) out += " " + source;
    if (directive.name == "script-src") {
      // Hashes go only to a directive named exactly "script-src". An empty nonce leaves style-src
      // without a nonce source.
      for (const auto& hash : script_hashes) out += fmt::format(" {}", hash);
    } else if (directive.name == "style-src" && !style_nonce.empty()) {
      out += fmt::format(" 'nonce-{}'", style_nonce);
    }
  }
  return out;
}

Result<std::string> new_style_nonce() {
  unsigned char random[16];
  if (RAND_bytes(random, sizeof random) != 1) {
    return fail(listed_error("RANDOM_UNAVAILABLE"));
  }
  // 16 bytes encode to 24 Base64 characters, and EVP_EncodeBlock also writes a terminating NUL:
  // 25.
  unsigned char text[25];
  const int written = EVP_EncodeBlock(text, random, sizeof random);
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(written));
}

std::string insert_style_nonce(std::string document, std::string_view nonce) {
  for (auto at = document.find(kStyleNoncePlaceholder); at != std::string::npos;
       at = document.find(kStyleNoncePlaceholder, at + nonce.size())) {
    document.replace(at, kStyleNoncePlaceholder.size(), nonce);
  }
  return document;
}

}  // namespace kyv::shell
