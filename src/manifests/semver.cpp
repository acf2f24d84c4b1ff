/*
 * Checks that a string is exactly a Semantic Versioning version by walking it once with a cursor:
 * three numbers joined by dots, then an optional "-" pre-release part and an optional "+" build
 * part, each a dot-separated list of identifiers. Parser holds the text and the cursor, and each
 * step either advances the cursor or returns a message naming the part it was parsing. The first
 * fault ends the walk, and its message is the result.
 */
#include "manifests/semver.hpp"

#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "common/utf8.hpp"

namespace kyv::manifests {
namespace {

// These names go into every error message ("unexpected end of input while parsing minor version
// number"), and identifiers compares against kPreRelease to apply the leading-zero rule to that
// part only.
constexpr std::string_view kMajor = "major version number";
constexpr std::string_view kMinor = "minor version number";
constexpr std::string_view kPatch = "patch version number";
constexpr std::string_view kPreRelease = "pre-release identifier";
constexpr std::string_view kBuild = "build metadata";

// Plain ASCII ranges, so the result never depends on the locale.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::expected<void, std::string> run() {
    if (text_.empty()) return std::unexpected(std::string("empty string, expected a semver version"));
    if (auto r = number(kMajor); !r) return r;
    if (auto r = dot(kMajor); !r) return r;
    if (auto r = number(kMinor); !r) return r;
    if (auto r = dot(kMinor); !r) return r;
    if (auto r = number(kPatch); !r) return r;
    // Records the last part parsed, so trailing junk names it: "1.2.3+b!" gives "unexpected
    // character '!' after build metadata".
    std::string_view last = kPatch;
    if (peek() == '-') {
      ++at_;
      if (auto r = identifiers(kPreRelease); !r) return r;
      last = kPreRelease;
    }
    if (peek() == '+') {
      ++at_;
      if (auto r = identifiers(kBuild); !r) return r;
      last = kBuild;
    }
    if (!done()) return std::unexpected(fmt::format("unexpected character {} after {}", quoted_char(), last));
    return {};
  }

 private:
  [[nodiscard]] bool done() const { return at_ >= text_.size(); }
  // At the end this yields '\0', which is no digit, dot, '-' or '+', so every test fails there
  // without reading past the text.
  [[nodiscard]] char peek() const { return done() ? '\0' : text_[at_]; }

  // The character at the cursor as 'c', a whole UTF-8 sequence when it is not ASCII.
  [[nodiscard]] std::string quoted_char() const {
    // Takes the whole UTF-8 sequence at the cursor, so a non-ASCII character is quoted whole
    // rather than as a broken first byte.
    return fmt::format("'{}'", text_.substr(at_, common::sequence_length(text_.substr(at_))));
  }

  std::unexpected<std::string> unexpected(std::string_view where) const {
    if (done()) return std::unexpected(fmt::format("unexpected end of input while parsing {}", where));
    return std::unexpected(fmt::format("unexpected character {} while parsing {}", quoted_char(), where));
  }

  std::expected<void, std::string> number(std::string_view where) {
    if (!is_digit(peek())) return unexpected(where);
    const std::size_t start = at_;
    std::uint64_t value = 0;
    bool overflow = false;
    while (is_digit(peek())) {
      const auto digit = static_cast<std::uint64_t>(text_[at_] - '0');
      // Flags overflow before multiplying: value*10+digit exceeds the maximum exactly when value >
      // (max-digit)/10. Reading goes on, so the cursor passes the whole number and a leading zero
      // is reported first.
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
      value = value * 10 + digit;
      ++at_;
    }
    // "0" is allowed, while "01" or "007" is refused.
    if (at_ - start > 1 && text_[start] == '0') {
      return std::unexpected(fmt::format("invalid leading zero in {}", where));
    }
    if (overflow) return std::unexpected(fmt::format("value of {} exceeds u64::MAX", where));
    return {};
  }

  std::expected<void, std::string> dot(std::string_view where) {
    if (peek() != '.') return unexpected(where);
    ++at_;
    return {};
  }

  // Dot-separated identifiers up to "+" (pre-release) or the end (build metadata).
  std::expected<void, std::string> identifiers(std::string_view where) {
    while (true) {
      const std::size_t start = at_;
      while (is_identifier_char(peek())) ++at_;
      const std::string_view segment = text_.substr(start, at_ - start);
      // Catches "1.2.3-", "1.2.3+" and "1.2.3-a..b".
      if (segment.empty()) return std::unexpected(fmt::format("empty identifier segment in {}", where));
      // Build metadata may keep leading zeros; pre-release numbers may not.
      const bool numeric = segment.find_first_not_of("0123456789") == std::string_view::npos;
      // "1.2.3-01" is refused, but "1.2.3-0a" (not all digits) and "1.2.3+01" (build metadata)
      // pass.
      if (where == kPreRelease && numeric && segment.size() > 1 && segment.front() == '0') {
        return std::unexpected(fmt::format("invalid leading zero in {}", where));
      }
      // Stops at the first character that is neither an identifier character nor a dot, and run
      // decides whether a '+' or the end may follow.
      if (peek() != '.') return {};
      ++at_;
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

// Each call gets a fresh Parser, so no cursor state carries from one check to the next.
std::expected<void, std::string> check_semantic_version(std::string_view text) { return Parser(text).run(); }

}  // namespace kyv::manifests
