#include "security/redact.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "common/ascii.hpp"

namespace kyv::security {
namespace {

constexpr std::string_view kBearerPattern = R"((?i)Bearer\s+[A-Za-z0-9._~+/=-]+)";
constexpr std::string_view kBearerReplacement = "Bearer <redacted>";
// Xbox Live's authorization value: "XBL3.0 x=<user hash>;<token>".
constexpr std::string_view kXboxPattern = R"((?i)XBL3\.0\s+x=[^\s",}]+)";
constexpr std::string_view kXboxReplacement = "XBL3.0 <redacted>";
// A secret's key and what separates it from its value: an optional closing quote, blanks, an
// optional colon or equals sign, blanks and an optional opening quote. Backslashes before the
// quotes are taken too, so JSON quoted inside a message (\"password\":\"x\") is found.
constexpr std::string_view kKeyPattern =
    R"re((?i)(access[_ -]?token|refresh[_ -]?token|device[_ -]?code|password|authorization|token|ticket))re"
    R"re((?=[\\"':= \t])(\\*["']?[ \t]*[:=]?[ \t]*\\*["']?))re";
// An unquoted value: up to white space, a comma, a closing brace or a double quote.
constexpr std::string_view kBareValuePattern = R"re([^\s,}"]+)re";
constexpr std::string_view kMasked = "<redacted>";

// What is left when masking itself fails: better to lose the line than to let a secret through.
constexpr std::string_view kMaskedWhole = "<redacted>";

struct MatchDataFree {
  void operator()(pcre2_match_data* data) const noexcept { pcre2_match_data_free(data); }
};

class Pattern {
 public:
  explicit Pattern(std::string_view source) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // MATCH_INVALID_UTF: game output and old log files need not be valid UTF-8; the valid parts
    // around a bad byte are still masked.
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                          PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
    if (code_ == nullptr) {
      // The patterns are constants of the program: failing to compile one is a broken build.
      std::fprintf(stderr, "redaction pattern failed to compile at offset %zu (error %d)\n", offset, error);
      std::abort();
    }
    pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);  // without JIT the interpreter matches the same
  }
  ~Pattern() { pcre2_code_free(code_); }
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // The first match at or after `offset` as [start, end) of the whole match and of group 1 and 2;
  // none when there is none (or on a failure of the library). `anchored` matches at `offset` only.
  struct Match {
    std::size_t start = 0, end = 0;
    std::size_t key_start = 0, key_end = 0;
  };
  [[nodiscard]] std::optional<Match> find(std::string_view subject, std::size_t offset, bool anchored) const {
    std::unique_ptr<pcre2_match_data, MatchDataFree> data(pcre2_match_data_create_from_pattern(code_, nullptr));
    if (!data) return std::nullopt;
    const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), offset,
                               anchored ? PCRE2_ANCHORED : 0, data.get(), nullptr);
    if (rc <= 0) return std::nullopt;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    Match m{ovector[0], ovector[1], ovector[0], ovector[0]};
    if (rc >= 2 && ovector[2] != PCRE2_UNSET) {
      m.key_start = ovector[2];
      m.key_end = ovector[3];
    }
    return m;
  }

  // Every non-overlapping match replaced; none when the library reports a failure.
  [[nodiscard]] std::optional<std::string> replace_all(std::string_view subject, std::string_view replacement) const {
    std::string out(subject.size() + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
      PCRE2_SIZE length = out.size();
      const int rc = pcre2_substitute(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                                      PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH, nullptr, nullptr,
                                      reinterpret_cast<PCRE2_SPTR>(replacement.data()), replacement.size(),
                                      reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
      if (rc >= 0) {
        out.resize(length);
        return out;
      }
      if (rc != PCRE2_ERROR_NOMEMORY) return std::nullopt;
      out.assign(length, '\0');  // the length needed, reported by OVERFLOW_LENGTH
    }
    return std::nullopt;
  }

 private:
  pcre2_code* code_ = nullptr;
};

const Pattern& bearer_pattern() {
  static const Pattern pattern(kBearerPattern);
  return pattern;
}

const Pattern& xbox_pattern() {
  static const Pattern pattern(kXboxPattern);
  return pattern;
}

const Pattern& key_pattern() {
  static const Pattern pattern(kKeyPattern);
  return pattern;
}

const Pattern& bare_value_pattern() {
  static const Pattern pattern(kBareValuePattern);
  return pattern;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (common::ascii_lower(a[i]) != common::ascii_lower(b[i])) return false;
  }
  return true;
}

// End of a quoted value that starts at `from`, opened by `quote` after `escapes` backslashes (0 in
// plain JSON, 1 in JSON quoted inside JSON). Its closing quote is the first one whose run of
// backslashes closes that level: a run r with r mod 2^(escapes+1) == 2^escapes - 1. Unclosed: the
// end of the text.
std::size_t quoted_value_end(std::string_view text, std::size_t from, char quote, std::size_t escapes) {
  const std::size_t period = std::size_t{1} << (escapes + 1);
  const std::size_t closing = (std::size_t{1} << escapes) - 1;
  std::size_t run = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++run;
      continue;
    }
    if (text[i] == quote && run % period == closing) return i - closing;
    run = 0;
  }
  return text.size();
}

// Where the value after a key and its separator ends.
std::size_t value_end(std::string_view text, std::string_view key, std::string_view separator, std::size_t from) {
  const char last = separator.back();
  if (last == '"' || last == '\'') {
    std::size_t escapes = 0;
    while (escapes + 1 < separator.size() && separator[separator.size() - 2 - escapes] == '\\') ++escapes;
    // Deeper quoting than twice is not met in practice; treat it as the deepest one handled.
    return quoted_value_end(text, from, last, std::min<std::size_t>(escapes, 3));
  }
  // A header ("Authorization: Basic x", "Authorization: XBL3.0 x=...;..."): the rest of the line.
  if (ascii_iequals(key, "authorization") && separator.find_first_of("=\\") == std::string_view::npos &&
      separator.find(':') != std::string_view::npos) {
    const std::size_t eol = text.find_first_of("\r\n", from);
    return eol == std::string_view::npos ? text.size() : eol;
  }
  if (auto bare = bare_value_pattern().find(text, from, true)) return bare->end;
  return from;
}

// Every key's value replaced by "<redacted>"; the key and its separator stay.
std::string mask_values(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    auto m = key_pattern().find(text, at, false);
    if (!m) break;
    const std::string_view key = text.substr(m->key_start, m->key_end - m->key_start);
    const std::string_view separator = text.substr(m->key_end, m->end - m->key_end);
    const std::size_t end = value_end(text, key, separator, m->end);
    if (end == m->end) {
      // Nothing follows the separator: go on after the key.
      at = m->key_end;
      continue;
    }
    out.append(text.substr(copied, m->end - copied));
    out.append(kMasked);
    copied = end;
    at = end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace

std::string redact(std::string_view text) {
  if (text.empty()) return {};
  auto bearer_masked = bearer_pattern().replace_all(text, kBearerReplacement);
  if (!bearer_masked) return std::string(kMaskedWhole);
  auto xbox_masked = xbox_pattern().replace_all(*bearer_masked, kXboxReplacement);
  if (!xbox_masked) return std::string(kMaskedWhole);
  return mask_values(*xbox_masked);
}

}  // namespace kyv::security
