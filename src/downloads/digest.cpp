/*
 * Hashes bytes with OpenSSL's EVP digests and writes the result as lower-case hex, then compares
 * hex texts to each other or to raw digest bytes with letter case ignored. HashState holds one EVP
 * context from construction until `finish`, which frees it. Any OpenSSL failure ends the process,
 * so no function here returns a hashing error.
 */
#include "downloads/digest.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/ascii.hpp"

namespace kyv::downloads {
namespace {

// Prints the failed step to stderr and aborts; callers of HashState never see an error value.
[[noreturn]] void digest_broken(const char* what) {
  // OpenSSL without SHA-1/SHA-256 or out of memory: nothing sensible can go on.
  (void)std::fprintf(stderr, "fatal: digest %s failed\n", what);
  std::abort();
}

// Fetched once: OpenSSL 3 looks an algorithm up on every init otherwise.
const EVP_MD* algorithm(HashKind kind) {
  // Function-local statics are set once, even with several threads. A failed fetch stays null, so
  // every later call aborts as well.
  static const EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  static const EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  const EVP_MD* md = kind == HashKind::sha1 ? sha1 : sha256;
  if (md == nullptr) digest_broken("lookup");
  return md;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

void HashState::Free::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

HashState::HashState(HashKind kind) : kind_(kind), ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), algorithm(kind), nullptr) != 1) digest_broken("init");
}

HashState::HashState(HashState&&) noexcept = default;
HashState& HashState::operator=(HashState&&) noexcept = default;
HashState::~HashState() = default;

void HashState::update(std::string_view bytes) {
  // Empty input is skipped, so OpenSSL is never called with no bytes.
  if (bytes.empty()) return;
  if (EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) != 1) digest_broken("update");
}

std::string HashState::finish() && {
  unsigned char raw[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx_.get(), raw, &length) != 1) digest_broken("final");
  // Frees the context, so a finished state cannot be fed again.
  ctx_.reset();
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first: the byte 0xa7 gives "a7".
    hex.push_back(digits[raw[i] >> 4]);
    hex.push_back(digits[raw[i] & 0x0f]);
  }
  return hex;
}

bool ExpectedHash::matches(std::string_view computed_hex) const {
  // Different lengths never match, so "ab" and "ab " differ, while "AB" and "ab" match.
  if (hex.size() != computed_hex.size()) return false;
  for (std::size_t i = 0; i < hex.size(); ++i) {
    if (common::ascii_lower(hex[i]) != common::ascii_lower(computed_hex[i])) return false;
  }
  return true;
}

bool hex_matches_bytes(std::string_view hex, std::string_view digest_bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Twenty SHA-1 bytes need exactly 40 hex characters.
  if (hex.size() != 2 * digest_bytes.size()) return false;
  for (std::size_t i = 0; i < digest_bytes.size(); ++i) {
    // The cast keeps bytes of 0x80 and above positive, so 0xf0 gives 'f' and '0'.
    const auto byte = static_cast<unsigned char>(digest_bytes[i]);
    if (common::ascii_lower(hex[2 * i]) != kDigits[byte >> 4] ||
        common::ascii_lower(hex[2 * i + 1]) != kDigits[byte & 0xf])
      return false;
  }
  return true;
}

bool is_hex_digest(std::string_view text, HashKind kind) {
  const std::size_t length = kind == HashKind::sha1 ? 40 : 64;
  return text.size() == length && std::all_of(text.begin(), text.end(), is_hex_digit);
}

std::optional<std::string> valid_sha256_hex(std::optional<std::string_view> text) {
  if (!text || !is_hex_digest(*text, HashKind::sha256)) return std::nullopt;
  return std::string(*text);
}

}  // namespace kyv::downloads
