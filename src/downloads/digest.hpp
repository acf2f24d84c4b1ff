#pragma once
// SHA-1 and SHA-256 digests of downloaded and installed files, written as lower-case hex.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace kyv::downloads {

enum class HashKind { sha1, sha256 };

// A running digest, fed piece by piece and finished once. Owned by one thread at a time.
class HashState {
 public:
  explicit HashState(HashKind kind);
  HashState(HashState&&) noexcept;
  HashState& operator=(HashState&&) noexcept;
  ~HashState();

  [[nodiscard]] HashKind kind() const { return kind_; }
  void update(std::string_view bytes);
  // The digest as lower-case hex (40 characters for SHA-1, 64 for SHA-256).
  [[nodiscard]] std::string finish() &&;

 private:
  struct Free {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  HashKind kind_;
  std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

// The digest a file must have, as its source wrote it (either letter case).
struct ExpectedHash {
  HashKind kind = HashKind::sha1;
  std::string hex;

  [[nodiscard]] static ExpectedHash sha1(std::string hex) { return {HashKind::sha1, std::move(hex)}; }
  [[nodiscard]] static ExpectedHash sha256(std::string hex) { return {HashKind::sha256, std::move(hex)}; }

  // Same length and equal once ASCII letters are folded to lower case; nothing is trimmed.
  [[nodiscard]] bool matches(std::string_view computed_hex) const;
};

// ExpectedHash::matches for an expected digest's text and a digest given as its bytes.
[[nodiscard]] bool hex_matches_bytes(std::string_view expected_hex, std::string_view digest_bytes);

// True when the text has exactly the hex length of a digest of this kind (40 for SHA-1, 64 for
// SHA-256) and only hex digits (either case).
[[nodiscard]] bool is_hex_digest(std::string_view text, HashKind kind);

// The text itself when it is exactly 64 hex digits (either case), else nothing.
[[nodiscard]] std::optional<std::string> valid_sha256_hex(std::optional<std::string_view> text);

}  // namespace kyv::downloads
