#include "security/redact.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

#include "common/ascii.hpp"

namespace kyv::security {
namespace {

constexpr std::string_view kBearerPattern = R"((?i)Bearer\s+[A-Za-z0-9._~+/=-]+)";
constexpr std::string_view kBearerReplacement = "Bearer <redacted>";
// Xbox Live's authorization value: "XBL3.0 x=<user hash>;<token>".
constexpr std::string_view kXboxPattern = R"((?i)XBL3\.0\s+x=[^\s",}]+)";
constexpr std::string_view kXboxReplacement = "XBL3.0 <redacted>";
// Words that name a secret wherever they stand.
constexpr std::string_view kSecretWords =
    "access[_ -]?token|refresh[_ -]?token|device[_ -]?code|password|authorization|token|ticket";
// Words that name a secret only as a key (a cookie header, a one-time code, a session id).
constexpr std::string_view kKeyedWords = "cookie|otp|session[_ -]?id";

// A secret's key and what separates it from its value: an optional closing quote, blanks, an
// optional colon or equals sign, blanks and an optional opening quote. Backslashes before the
// quotes are taken too, so JSON quoted inside a message (\"password\":\"x\") is found. Keyed
// words, and an OAuth "code" in a query, need the colon or equals sign. A line feed may follow
// the separator: the value is then on the next line.
std::string key_pattern_text() {
  return fmt::format(R"re((?i)({}|(?:{}|(?<=[?&])code)(?=\\*["']?[ \t]*[:=]))(?=[\\"':= \t\r\n]))re"
                     R"re((\\*["']?[ \t]*[:=]?[ \t]*\\*["']?))re",
                     kSecretWords, kKeyedWords);
}
// The same keys URL-encoded (JSON or a form inside a query): %22accessToken%22%3A%22<value>%22.
std::string encoded_key_pattern_text() {
  return fmt::format(R"re((?i)({}|{})((?:%2[27])?(?:%20|\+)*%3[AD](?:%20|\+)*(?:%2[27])?))re", kSecretWords,
                     kKeyedWords);
}
constexpr std::string_view kEncodedValuePattern = R"re((?i)(?:(?!%2[267C]|%7D)[^&\s"])+)re";
// Java's list form of the game's arguments: [--username, Steve, --accessToken, <value>, ...].
std::string list_key_pattern_text() {
  return fmt::format(R"re((?i)(--[\w-]*(?:{}|{})[\w-]*)(,[ \t]*))re", kSecretWords, kKeyedWords);
}
constexpr std::string_view kListValuePattern = R"re([^\s,\]]+)re";
// An XML element named for a secret, attributes allowed: <password>value</password>.
std::string xml_key_pattern_text() {
  return fmt::format(R"re((?i)<([\w:.-]*(?:{}|{})[\w:.-]*)(?:\s[^<>]*)?>)re", kSecretWords, kKeyedWords);
}
// A JSON Web Token on its own: header and payload are base64url JSON objects ("eyJ" is '{"').
constexpr std::string_view kJwtPattern = R"re(eyJ[A-Za-z0-9_-]+\.eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]*)re";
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
      (void)std::fprintf(stderr, "redaction pattern failed to compile at offset %zu (error %d)\n", offset, error);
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

const Pattern& jwt_pattern() {
  static const Pattern pattern(kJwtPattern);
  return pattern;
}

const Pattern& key_pattern() {
  static const Pattern pattern(key_pattern_text());
  return pattern;
}

const Pattern& encoded_key_pattern() {
  static const Pattern pattern(encoded_key_pattern_text());
  return pattern;
}

const Pattern& encoded_value_pattern() {
  static const Pattern pattern(kEncodedValuePattern);
  return pattern;
}

const Pattern& list_key_pattern() {
  static const Pattern pattern(list_key_pattern_text());
  return pattern;
}

const Pattern& list_value_pattern() {
  static const Pattern pattern(kListValuePattern);
  return pattern;
}

const Pattern& xml_key_pattern() {
  static const Pattern pattern(xml_key_pattern_text());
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

struct Span {
  std::size_t start = 0, end = 0;
};

std::size_t line_end(std::string_view text, std::size_t from) {
  const std::size_t eol = text.find_first_of("\r\n", from);
  return eol == std::string_view::npos ? text.size() : eol;
}

// A value on the line after its key ("accessToken:" then the token alone on the next line): the
// next line without its leading blanks. Empty when the key's line goes on or no line follows.
Span next_line_value(std::string_view text, std::size_t from) {
  std::size_t i = from;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && text[i] == '\r') ++i;
  if (i >= text.size() || text[i] != '\n') return {from, from};
  ++i;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  return {i, line_end(text, i)};
}

// Where the value after a key and its separator lies.
Span value_span(std::string_view text, std::string_view key, std::string_view separator, std::size_t from) {
  const char last = separator.empty() ? '\0' : separator.back();
  if (last == '"' || last == '\'') {
    std::size_t escapes = 0;
    while (escapes + 1 < separator.size() && separator[separator.size() - 2 - escapes] == '\\') ++escapes;
    // Deeper quoting than twice is not met in practice; treat it as the deepest one handled.
    return {from, quoted_value_end(text, from, last, std::min<std::size_t>(escapes, 3))};
  }
  const bool assigned = separator.find_first_of(":=") != std::string_view::npos;
  // A header ("Authorization: Basic x", "Set-Cookie: a=b; Path=/"): the rest of the line.
  if ((ascii_iequals(key, "authorization") || ascii_iequals(key, "cookie")) &&
      separator.find_first_of("=\\") == std::string_view::npos && separator.find(':') != std::string_view::npos) {
    const Span rest{from, line_end(text, from)};
    return rest.end > rest.start ? rest : next_line_value(text, from);
  }
  auto bare = bare_value_pattern().find(text, from, true);
  if (!bare) return assigned ? next_line_value(text, from) : Span{from, from};
  std::size_t end = bare->end;
  // A password may hold blanks ("password=two words"): the words up to the next key=value or the
  // line's end belong to it.
  if (assigned && ascii_iequals(key, "password")) {
    for (;;) {
      std::size_t i = end;
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
      if (i == end) break;
      auto word = bare_value_pattern().find(text, i, true);
      if (!word || text.substr(i, word->end - i).find_first_of(":=") != std::string_view::npos) break;
      end = word->end;
    }
  }
  return {from, end};
}

// Every value after a key of `keys` replaced by "<redacted>"; the key and its separator stay.
// `span` finds the value after a match (empty: nothing to mask).
template <typename FindValue>
std::string mask_after_keys(std::string_view text, const Pattern& keys, FindValue span) {
  std::string out;
  std::size_t copied = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    auto m = keys.find(text, at, false);
    if (!m) break;
    const Span value = span(text, *m);
    if (value.end <= value.start) {
      // Nothing to mask: go on after the key.
      at = std::max(m->key_end, m->start + 1);
      continue;
    }
    if (out.empty()) out.reserve(text.size());
    out.append(text.substr(copied, value.start - copied));
    out.append(kMasked);
    copied = value.end;
    at = value.end;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

std::string mask_values(std::string_view text) {
  // XML elements first: their value ends at the next tag.
  std::string xml = mask_after_keys(text, xml_key_pattern(), [](std::string_view t, const Pattern::Match& m) {
    const std::size_t end = t.find('<', m.end);
    return Span{m.end, end == std::string_view::npos ? t.size() : end};
  });
  std::string list = mask_after_keys(xml, list_key_pattern(), [](std::string_view t, const Pattern::Match& m) {
    auto value = list_value_pattern().find(t, m.end, true);
    return Span{m.end, value ? value->end : m.end};
  });
  std::string encoded = mask_after_keys(list, encoded_key_pattern(), [](std::string_view t, const Pattern::Match& m) {
    auto value = encoded_value_pattern().find(t, m.end, true);
    return Span{m.end, value ? value->end : m.end};
  });
  return mask_after_keys(encoded, key_pattern(), [](std::string_view t, const Pattern::Match& m) {
    return value_span(t, t.substr(m.key_start, m.key_end - m.key_start), t.substr(m.key_end, m.end - m.key_end), m.end);
  });
}

}  // namespace

std::string redact(std::string_view text) {
  if (text.empty()) return {};
  auto bearer_masked = bearer_pattern().replace_all(text, kBearerReplacement);
  if (!bearer_masked) return std::string(kMaskedWhole);
  auto xbox_masked = xbox_pattern().replace_all(*bearer_masked, kXboxReplacement);
  if (!xbox_masked) return std::string(kMaskedWhole);
  auto jwt_masked = jwt_pattern().replace_all(*xbox_masked, kMasked);
  if (!jwt_masked) return std::string(kMaskedWhole);
  return mask_values(*jwt_masked);
}

}  // namespace kyv::security

namespace kyv::security {
namespace {

// Whether masking `line` would reach into the line after it.
bool awaits_next_line(std::string_view line) {
  const std::string probe = std::string(line) + "\nx";
  return redact(probe) != redact(line) + "\nx";
}

bool utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

StreamRedactor::StreamRedactor(std::size_t block_bytes) : block_(std::max<std::size_t>(block_bytes, 64)) {}

std::string StreamRedactor::push(std::string_view bytes) {
  pending_.append(bytes);
  std::string out;
  while (pending_.size() >= block_) {
    const std::string_view block(pending_.data(), block_);
    std::size_t cut = 0;
    if (const auto feed = block.rfind('\n'); feed != std::string_view::npos) {
      cut = feed + 1;
      // The block's last line may need the next one; it waits when an earlier line can go alone.
      const auto line_start = feed == 0 ? std::string_view::npos : block.rfind('\n', feed - 1);
      const std::size_t start = line_start == std::string_view::npos ? 0 : line_start + 1;
      if (start > 0 && awaits_next_line(block.substr(start, feed - start))) cut = start;
    } else {
      // One line longer than a block: cut at its last blank in the block's second half, else at a
      // character boundary.
      const auto blank = block.find_last_of(" \t");
      cut = blank != std::string_view::npos && blank >= block_ / 2 ? blank + 1 : block_;
      while (cut > block_ / 2 && utf8_continuation(pending_[cut])) --cut;
    }
    out += redact(std::string_view(pending_).substr(0, cut));
    pending_.erase(0, cut);
  }
  return out;
}

std::string StreamRedactor::finish() {
  std::string out = redact(pending_);
  pending_.clear();
  return out;
}

}  // namespace kyv::security
