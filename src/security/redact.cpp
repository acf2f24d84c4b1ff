#include "security/redact.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

#include "common/ascii.hpp"
#include "common/utf8.hpp"

namespace kyv::security {
namespace {

using namespace std::string_view_literals;

// White space within a line only: the masking never joins two lines.
constexpr std::string_view kBearerPattern = R"((?i)Bearer[^\S\r\n]+[A-Za-z0-9._~+/=-]+)";
constexpr std::string_view kBearerReplacement = "Bearer <redacted>";
// Xbox Live's authorization value: "XBL3.0 x=<user hash>;<token>".
constexpr std::string_view kXboxPattern = R"((?i)XBL3\.0[^\S\r\n]+x=[^\s",}]+)";
constexpr std::string_view kXboxReplacement = "XBL3.0 <redacted>";
// Either scheme ending its line: the credential is the next line, as a key's value can be.
constexpr std::string_view kBareSchemePattern = R"((?i)(?:Bearer|XBL3\.0)(?=[ \t]*\r?\n))";
// Words that name a secret wherever they stand.
constexpr std::string_view kSecretWords =
    "access[_ -]?token|refresh[_ -]?token|device[_ -]?code|password|authorization|token|ticket";
// Words that name a secret only as a key (a cookie header, a one-time code, a session id, an
// OAuth client secret, an API key, a database password, the Russian word for password).
constexpr std::string_view kKeyedWords = "cookie|otp|session[_ -]?id|client[_ -]?secret|api[_ -]?key|passwd|pwd|пароль";
// The Russian word in cp1251 (game logs of Russian Windows systems), either letter case; matched
// as bytes.
constexpr std::string_view kCp1251KeyedWords = R"([\xCF\xEF][\xC0\xE0][\xD0\xF0][\xCE\xEE][\xCB\xEB][\xDC\xFC])";
// What assigns a value: a colon or equals sign, or the arrows of map printing (Scala, Kotlin,
// Ruby: "accessToken -> x", "password" => "x").
constexpr std::string_view kAssignment = "->|=>|[:=]";
// A password echoed in a sentence: "Your new password is: x", "Generated password for Steve: x",
// "Ваш пароль изменён на: x". The colon is needed: "password is incorrect" assigns nothing.
constexpr std::string_view kEchoedPassword =
    R"re((?<=password|пароль)[ \t]+(?:is|was|(?:changed|set)[ \t]+to|for[ \t]+[^\s:]++|изменён[ \t]+на|изменен[ \t]+на|для[ \t]+[^\s:]++)[ \t]*:[ \t]*)re";

// A secret's key and what separates it from its value: an optional closing quote, blanks, an
// optional assignment, blanks and an optional opening quote, or the words of a sentence that
// echoes a password. Backslashes before the quotes are taken too, so JSON quoted inside a message
// (\"password\":\"x\") is found. Keyed words, and an OAuth "code" in a query, need the assignment.
// A line feed may follow the separator: the value is then on the next line.
std::string key_pattern_text() {
  return fmt::format(R"re((?i)({0}|(?:{1}|(?<=[?&])code)(?=\\*["']?[ \t]*(?:{2})|{3}))(?=[\\"':= \t\r\n]|->))re"
                     R"re(({3}|\\*["']?[ \t]*(?:{2})?[ \t]*\\*["']?))re",
                     kSecretWords, kKeyedWords, kAssignment, kEchoedPassword);
}
std::string cp1251_key_pattern_text() {
  return fmt::format(R"re(({0})(?=\\*["']?[ \t]*(?:{1}))(\\*["']?[ \t]*(?:{1})?[ \t]*\\*["']?))re", kCp1251KeyedWords,
                     kAssignment);
}
// The same keys in HTML-escaped JSON: &quot;accessToken&quot;:&quot;<value>&quot;.
constexpr std::string_view kHtmlQuote = "&(?:quot|#34|#x22|apos|#39|#x27);";
std::string html_key_pattern_text() {
  return fmt::format(R"re((?i)({0}|{1})((?:{2})[ \t]*[:=][ \t]*(?:{2})?|[ \t]*[:=][ \t]*(?:{2})))re", kSecretWords,
                     kKeyedWords, kHtmlQuote);
}
// The password in an address's user info: scheme://user:<password>@host.
constexpr std::string_view kUserInfoPattern = R"re((?i)\b[a-z][a-z0-9+.-]*://[^\s/?#@:]*:)re";
// A Discord webhook's token: /api/webhooks/<id>/<token>.
constexpr std::string_view kWebhookPattern = R"re((?i)/api/(?:v\d+/)?webhooks/\d+/)re";
// The commands of the auth plugins of game servers, echoed in chat and server logs: signing in
// ("/login <password>", "/register <password> <password>" and their short forms), changing the
// password ("/changepassword <old> <new>", "/changepass", "/cp"), deleting the account
// ("/unregister <password>", "/unreg"), and the admin's setting a player's password
// ("/authme register <player> <password>", "/authme changepassword <player> <password>" and their
// short forms); the rest of the line is theirs.
constexpr std::string_view kChatLoginPattern =
    R"re((?i)(?<![\w/.-])/(?:(?:login|log|l|register|reg|changepassword|changepass|cp|unregister|unreg)[ \t]+|)re"
    R"re(authme[ \t]+(?:register|reg|changepassword|password|cp)[ \t]+\S++[ \t]+))re";
// The same keys URL-encoded (JSON or a form inside a query): %22accessToken%22%3A%22<value>%22.
// A group repeated without giving back (*+) needs no room on the library's JIT stack per repeat:
// a greedy one ran out of it on a chat line of a few thousand "+".
std::string encoded_key_pattern_text() {
  return fmt::format(R"re((?i)({}|{})((?:%2[27])?(?:%20|\+)*+%3[AD](?:%20|\+)*+(?:%2[27])?))re", kSecretWords,
                     kKeyedWords);
}
// The game's arguments as a list: Java's [--username, Steve, --accessToken, <value>, ...], JSON's
// ["--accessToken", "<value>"] (also quoted inside JSON), and the NUL-separated
// "/proc/self/cmdline".
std::string list_key_pattern_text() {
  return fmt::format(R"re((?i)(--[\w-]*(?:{}|{})[\w-]*)(\\*["']?[ \t]*,[ \t]*\\*["']?|\x00))re", kSecretWords,
                     kKeyedWords);
}
// An XML element named for a secret, attributes allowed: <password>value</password>. A start tag
// that its line ends before its ">" goes on on the next line (pretty-printed attributes). The
// first look-ahead, which every such tag passes, fails a "<" that nothing closes at once, before
// its name is tried word by word.
std::string xml_key_pattern_text() {
  return fmt::format(
      R"re((?i)<(?=[^<>\r\n]*(?:>|\r?\n))([\w:.-]*(?:{}|{})[\w:.-]*)(?:[^\S\r\n][^<>\r\n]*)?(?:>|(?=[ \t]*\r?\n)))re",
      kSecretWords, kKeyedWords);
}
// The rest of such a tag on its next line: attributes only, then its ">".
constexpr std::string_view kTagRestPattern =
    R"re(\G[ \t]*(?:[\w:.-]+[ \t]*=[ \t]*(?:"[^"\r\n]*"|'[^'\r\n]*'|[^\s"'<>]+)[ \t]*)*+>)re";
// A line of a log with its time and level, which is no key's value on the line before it:
// "2025-04-01T09:15:30.042Z [INFO] ...", "[12:00:01] [main/INFO]: ...", "[14Mar2025 08:15:02.500]
// [main/INFO] ...".
constexpr std::string_view kLogLinePattern =
    R"re(\G\[?(?:\d{4}-\d\d-\d\d[T ]|\d\d?[a-z]{3}\d{4} )?\d\d?:\d\d:\d\d(?:[.,]\d++)?Z?\]?[ \t]++)re"
    R"re(\[?(?:[^\]\r\n/]*+/)?(?:trace|debug|info|warn|warning|error|fatal|severe|game|game-err)\b)re";
// A line of an exception's report, which is no value either: the exception's class by its full
// name (then its message), or a frame of the stack.
constexpr std::string_view kExceptionLinePattern =
    R"re((?-i)\G(?:(?:Caused by|Suppressed):[ \t]+|Exception in thread "[^"\r\n]*+"[ \t]+)?)re"
    R"re((?:(?:[A-Za-z_$][\w$]*+\.)++[A-Z][\w$]*?(?:Exception|Error|Throwable)(?=:|[ \t]*+(?:\r|$))|)re"
    R"re(at[ \t]+[\w$.<>/]++\())re";
// A JSON Web Token on its own: header and payload are base64url JSON objects ("eyJ" is '{"').
constexpr std::string_view kJwtPattern = R"re(eyJ[A-Za-z0-9_-]+\.eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]*)re";

constexpr std::string_view kMasked = "<redacted>";

// The library failed on a line (a limit it reached, memory): better to lose the line than to let a
// secret through.
struct MaskingFailed {};

// What the library is made to fail on, for this thread (ScopedMatchFailure).
thread_local const std::string* failing_marker = nullptr;

struct MatchDataFree {
  void operator()(pcre2_match_data* data) const noexcept { pcre2_match_data_free(data); }
};

// One per thread, large enough for every pattern's groups.
pcre2_match_data* match_data() {
  thread_local const std::unique_ptr<pcre2_match_data, MatchDataFree> data(pcre2_match_data_create(8, nullptr));
  if (!data) throw MaskingFailed();
  return data.get();
}

pcre2_code* compile(std::string_view source, std::uint32_t options) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), options, &error, &offset, nullptr);
  if (code == nullptr) {
    // The patterns are constants of the program: failing to compile one is a broken build.
    (void)std::fprintf(stderr, "redaction pattern failed to compile at offset %zu (error %d)\n", offset, error);
    std::abort();
  }
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // without JIT the interpreter matches the same
  return code;
}

class Pattern {
 public:
  // A pattern of UTF-8 text is compiled twice: for lines that are UTF-8 (checked once per line by
  // the caller, so the library checks nothing) and for lines that are not (game output and old
  // logs need not be: the valid parts around a bad byte are still matched). A pattern of bytes
  // (`utf` false) looks only at lines that are not UTF-8, where a single-byte code page's text is.
  explicit Pattern(std::string_view source, bool utf = true) : utf_(utf) {
    constexpr std::uint32_t kText = PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS;
    if (utf) strict_ = compile(source, kText);
    lenient_ = compile(source, utf ? kText | PCRE2_MATCH_INVALID_UTF : PCRE2_CASELESS);
  }
  ~Pattern() {
    pcre2_code_free(strict_);
    pcre2_code_free(lenient_);
  }
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // [start, end) of the whole match and of group 1.
  struct Match {
    std::size_t start = 0, end = 0;
    std::size_t key_start = 0, key_end = 0;
  };
  // The first match in `line` (one line, with its line feed) at or after `offset`; `valid`: the
  // line is UTF-8. None when there is none; MaskingFailed when the library fails.
  [[nodiscard]] std::optional<Match> find(std::string_view line, std::size_t offset, bool valid) const {
    if (!utf_ && valid) return std::nullopt;
    const bool strict = utf_ && valid;
    pcre2_match_data* data = match_data();
    const int rc = failing_marker != nullptr && line.find(*failing_marker) != std::string_view::npos
                       ? PCRE2_ERROR_JIT_STACKLIMIT
                       : pcre2_match(strict ? strict_ : lenient_, reinterpret_cast<PCRE2_SPTR>(line.data()),
                                     line.size(), offset, strict ? PCRE2_NO_UTF_CHECK : 0, data, nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    if (rc <= 0) throw MaskingFailed();
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    Match m{ovector[0], ovector[1], ovector[0], ovector[0]};
    if (rc >= 2 && ovector[2] != PCRE2_UNSET) {
      m.key_start = ovector[2];
      m.key_end = ovector[3];
    }
    return m;
  }

 private:
  bool utf_;
  pcre2_code* strict_ = nullptr;
  pcre2_code* lenient_ = nullptr;
};

const Pattern& bearer_pattern() {
  static const Pattern pattern(kBearerPattern);
  return pattern;
}

const Pattern& xbox_pattern() {
  static const Pattern pattern(kXboxPattern);
  return pattern;
}

const Pattern& bare_scheme_pattern() {
  static const Pattern pattern(kBareSchemePattern);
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

const Pattern& cp1251_key_pattern() {
  static const Pattern pattern(cp1251_key_pattern_text(), false);
  return pattern;
}

const Pattern& encoded_key_pattern() {
  static const Pattern pattern(encoded_key_pattern_text());
  return pattern;
}

const Pattern& list_key_pattern() {
  static const Pattern pattern(list_key_pattern_text());
  return pattern;
}

const Pattern& xml_key_pattern() {
  static const Pattern pattern(xml_key_pattern_text());
  return pattern;
}

const Pattern& tag_rest_pattern() {
  static const Pattern pattern(kTagRestPattern);
  return pattern;
}

const Pattern& log_line_pattern() {
  static const Pattern pattern(kLogLinePattern);
  return pattern;
}

const Pattern& exception_line_pattern() {
  static const Pattern pattern(kExceptionLinePattern);
  return pattern;
}

const Pattern& html_key_pattern() {
  static const Pattern pattern(html_key_pattern_text());
  return pattern;
}

const Pattern& user_info_pattern() {
  static const Pattern pattern(kUserInfoPattern);
  return pattern;
}

const Pattern& webhook_pattern() {
  static const Pattern pattern(kWebhookPattern);
  return pattern;
}

const Pattern& chat_login_pattern() {
  static const Pattern pattern(kChatLoginPattern);
  return pattern;
}

// Facts of each line of a text (split at its line feeds), found once for all the passes: whether
// it is UTF-8, and whether the library failed on it in a pass (the line is then masked whole at the
// end). Masking keeps every line feed and puts ASCII in place of whole characters, so a line's
// index and facts hold from pass to pass.
struct LineFacts {
  std::vector<bool> valid;
  std::vector<std::size_t> failed;  // ascending
  // Where the text to mask starts: the bytes before it are context, seen by the patterns' looks
  // behind but neither searched nor changed.
  std::size_t from = 0;
};

LineFacts line_facts(std::string_view text, std::size_t from) {
  LineFacts facts;
  facts.from = from;
  for (std::size_t at = 0;;) {
    const auto feed = text.find('\n', at);
    const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
    const std::string_view line = text.substr(at, end - at);
    facts.valid.push_back(common::is_utf8_allowing_nul(line));
    if (feed == std::string_view::npos) return facts;
    at = feed + 1;
  }
}

std::size_t find_byte(std::string_view text, char c, std::size_t from, std::size_t to) {
  if (from >= to) return to;
  const void* hit = std::memchr(text.data() + from, c, to - from);
  return hit == nullptr ? to : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
}

// The position after the character at `at` (one byte for a byte that starts none).
std::size_t next_char(std::string_view text, std::size_t at) {
  return at + std::max<std::size_t>(1, common::sequence_length(text.substr(at, 4)));
}

// A pass's walk through a text's lines, forward only: each search is shown only the line it is
// in, and each line's end is found once.
class Lines {
 public:
  // `facts`: the text's lines' facts, where a line the library fails on is noted and passed over;
  // none: not known, every line is searched, leniently, and a failure is MaskingFailed.
  Lines(std::string_view text, LineFacts* facts) : text_(text), facts_(facts) {
    stop_ = find_byte(text_, '\n', 0, text_.size());
  }

  // The first match of `pattern` at or after `at`, on its line or a later one.
  std::optional<Pattern::Match> find(const Pattern& pattern, std::size_t at) {
    for (;;) {
      seek(at);
      const std::size_t end = std::min(stop_ + 1, text_.size());
      const bool valid = facts_ != nullptr && index_ < facts_->valid.size() && facts_->valid[index_];
      try {
        if (auto m = pattern.find(text_.substr(start_, end - start_), at - start_, valid)) {
          return Pattern::Match{start_ + m->start, start_ + m->end, start_ + m->key_start, start_ + m->key_end};
        }
      } catch (const MaskingFailed&) {
        if (facts_ == nullptr) throw;
        auto& failed = facts_->failed;
        if (!std::binary_search(failed.begin(), failed.end(), index_)) {
          failed.insert(std::upper_bound(failed.begin(), failed.end(), index_), index_);
        }
      }
      if (stop_ >= text_.size()) return std::nullopt;
      at = stop_ + 1;
    }
  }

  // Where the current line ends seen from `from` on it: at its first carriage return or line
  // feed there. Asked at rising positions, it reads each byte once.
  std::size_t end_from(std::size_t from) {
    if (from < start_ || from > stop_) return find_line_end(from);
    if (index_ != cr_line_ || from < cr_from_ || from > cr_) {
      cr_line_ = index_;
      cr_from_ = from;
      cr_ = find_byte(text_, '\r', from, stop_);
    }
    return cr_;
  }

 private:
  void seek(std::size_t at) {
    while (at > stop_ && stop_ < text_.size()) {
      start_ = stop_ + 1;
      stop_ = find_byte(text_, '\n', start_, text_.size());
      ++index_;
    }
  }
  [[nodiscard]] std::size_t find_line_end(std::size_t from) const {
    const std::size_t eol = text_.find_first_of("\r\n", from);
    return eol == std::string_view::npos ? text_.size() : eol;
  }

  std::string_view text_;
  LineFacts* facts_;
  std::size_t start_ = 0, stop_ = 0, index_ = 0;
  std::size_t cr_line_ = std::string_view::npos, cr_from_ = 0, cr_ = 0;
};

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (common::ascii_lower(a[i]) != common::ascii_lower(b[i])) return false;
  }
  return true;
}

bool ascii_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Where a value that starts at `from` ends: at the first byte for which `stops` holds, or (with
// `blanks_end`) at white space. Its end is a matter of bytes: bytes that are not UTF-8 (text in
// a single-byte code page) belong to it, so it is masked whole whatever its encoding.
template <typename Stops>
std::size_t scan_value(std::string_view text, std::size_t from, bool blanks_end, Stops stops) {
  std::size_t i = from;
  while (i < text.size()) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      if ((blanks_end && ascii_blank(c)) || stops(i)) return i;
      ++i;
      continue;
    }
    const std::string_view character = text.substr(i, 4);
    if (blanks_end && common::leading_white_space(character) > 0) return i;
    i += std::max<std::size_t>(1, common::sequence_length(character));
  }
  return i;
}

// A value that ends at white space or at one of `stops`.
std::size_t value_end(std::string_view text, std::size_t from, std::string_view stops) {
  return scan_value(text, from, true, [&](std::size_t i) {
    return std::any_of(stops.begin(), stops.end(), [c = text[i]](char stop) { return stop == c; });
  });
}

// An unquoted value: up to white space, a comma, a closing brace, a double quote or a NUL.
constexpr std::string_view kBareValueStops = ",}\"\0"sv;

// Whether an HTML-escaped quote starts at `at`.
bool html_quote_at(std::string_view text, std::size_t at) {
  for (const std::string_view entity : {"&quot;"sv, "&#34;"sv, "&#x22;"sv, "&apos;"sv, "&#39;"sv, "&#x27;"sv}) {
    if (ascii_iequals(text.substr(at, entity.size()), entity)) return true;
  }
  return false;
}

// Whether a URL-encoded quote, ampersand, comma or closing brace starts at `at`.
bool encoded_stop_at(std::string_view text, std::size_t at) {
  if (text[at] != '%' || at + 2 >= text.size()) return false;
  const std::string code{common::ascii_lower(text[at + 1]), common::ascii_lower(text[at + 2])};
  return code == "22" || code == "26" || code == "27" || code == "2c" || code == "7d";
}

// End of a quoted value that starts at `from`, opened by `quote` after `escapes` backslashes (0 in
// plain JSON, 1 in JSON quoted inside JSON). Its closing quote is the first one whose run of
// backslashes closes that level: a run r with r mod 2^(escapes+1) == 2^escapes - 1. Unclosed: the
// end of its line (a quoted text never spans lines; the lines after it are not its).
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
    if (text[i] == '\n' || text[i] == '\r') return i;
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

// The position after the line end at `from` (blanks before it allowed), or none when the line
// goes on there or no line follows.
std::optional<std::size_t> next_line_start(std::string_view text, std::size_t from) {
  std::size_t i = from;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && text[i] == '\r') ++i;
  if (i >= text.size() || text[i] != '\n') return std::nullopt;
  return i + 1;
}

// A value on the line after its key ("accessToken:" then the token alone on the next line): the
// next line without its leading blanks. Empty when the key's line goes on or no line follows.
Span next_line_value(std::string_view text, std::size_t from) {
  auto next = next_line_start(text, from);
  if (!next) return {from, from};
  std::size_t i = *next;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  return {i, line_end(text, i)};
}

// A key's value on the line after it, taken only when that line can be one: one word (`words`:
// or several, as a password or a header's value may be), and neither a log line of its own (its
// time and level first) nor a line of an exception's report. Empty otherwise.
Span next_line_key_value(std::string_view text, std::size_t from, bool words) {
  const Span next = next_line_value(text, from);
  if (next.end <= next.start) return next;
  const std::size_t word_end = value_end(text, next.start, "");
  if (!words && text.substr(word_end, next.end - word_end).find_first_not_of(" \t") != std::string_view::npos) {
    return {from, from};
  }
  const std::size_t line_start = text.rfind('\n', next.start) + 1;
  const std::string_view line = text.substr(line_start, std::min(next.end + 1, text.size()) - line_start);
  for (const Pattern* shape : {&log_line_pattern(), &exception_line_pattern()}) {
    if (auto m = shape->find(line, next.start - line_start, false); m && m->start == next.start - line_start) {
      return {from, from};
    }
  }
  return next;
}

// The value after a separator that ends in an opening quote (with the backslashes before it).
Span quoted_span(std::string_view text, std::string_view separator, std::size_t from) {
  const char quote = separator.back();
  std::size_t escapes = 0;
  while (escapes + 1 < separator.size() && separator[separator.size() - 2 - escapes] == '\\') ++escapes;
  // Deeper quoting than twice is not met in practice; treat it as the deepest one handled.
  return {from, quoted_value_end(text, from, quote, std::min<std::size_t>(escapes, 3))};
}

bool ends_in_quote(std::string_view separator) {
  return !separator.empty() && (separator.back() == '"' || separator.back() == '\'');
}

// The Russian word for password in cp1251, either letter case (capitals are 0x20 below).
bool cp1251_password(std::string_view key) {
  constexpr std::string_view kLower = "\xef\xe0\xf0\xee\xeb\xfc";
  if (key.size() != kLower.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if ((static_cast<unsigned char>(key[i]) | 0x20) != static_cast<unsigned char>(kLower[i])) return false;
  }
  return true;
}

// Keys whose value may hold blanks ("password=two words", "Пароль: два слова").
bool password_key(std::string_view key) {
  if (cp1251_password(key)) return true;
  const std::string lower = common::unicode_lower(key);
  return lower == "password" || lower == "passwd" || lower == "pwd" || lower == "пароль";
}

// Where the value after a key and its separator lies.
Span value_span(std::string_view text, std::string_view key, std::string_view separator, std::size_t from,
                Lines& lines) {
  const bool assigned = separator.find_first_of(":=>") != std::string_view::npos;
  // A quote right after the key that a punctuation mark or the line's end follows closes a
  // quoted word ("invalid token", "--accessToken" in a JSON array): the key is no key.
  const auto first = separator.find_first_not_of('\\');
  if (!assigned && first != std::string_view::npos && first + 1 == separator.size() &&
      (separator[first] == '"' || separator[first] == '\'') &&
      (from == text.size() || std::string_view(",;)]}\r\n").find(text[from]) != std::string_view::npos)) {
    return {from, from};
  }
  if (ends_in_quote(separator)) return quoted_span(text, separator, from);
  // A header ("Authorization: Basic x", "Set-Cookie: a=b; Path=/"): the rest of the line.
  if ((ascii_iequals(key, "authorization") || ascii_iequals(key, "cookie")) &&
      separator.find_first_of("=\\") == std::string_view::npos && separator.find(':') != std::string_view::npos) {
    const Span rest{from, lines.end_from(from)};
    return rest.end > rest.start ? rest : next_line_key_value(text, from, true);
  }
  std::size_t end = value_end(text, from, kBareValueStops);
  if (end == from) return assigned ? next_line_key_value(text, from, password_key(key)) : Span{from, from};
  // A password may hold blanks ("password=two words"): the words up to the next key=value or the
  // line's end belong to it. Each word is read once.
  if (assigned && password_key(key)) {
    for (;;) {
      std::size_t i = end;
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
      if (i == end) break;
      const std::size_t word_end = value_end(text, i, kBareValueStops);
      if (word_end == i || find_byte(text, ':', i, word_end) < word_end ||
          find_byte(text, '=', i, word_end) < word_end) {
        break;
      }
      end = word_end;
    }
  }
  return {from, end};
}

// Every value after a key of `keys` in `text` replaced by `replacement`; the key and its
// separator stay. `span` finds the value after a match (empty: nothing to mask). The text is
// copied only when something is masked.
template <typename FindValue>
void mask_after_keys(std::string& text, LineFacts& facts, const Pattern& keys, FindValue span,
                     std::string_view replacement = kMasked) {
  const std::string_view in = text;
  std::string out;
  std::size_t copied = 0;
  bool masked = false;
  Lines lines(in, &facts);
  for (std::size_t at = facts.from; at < in.size();) {
    auto m = lines.find(keys, at);
    if (!m) break;
    const Span value = span(in, *m, lines);
    if (value.end <= value.start) {
      // Nothing to mask: go on after the key.
      at = std::max(m->key_end, next_char(in, m->start));
      continue;
    }
    if (out.empty()) out.reserve(in.size());
    out.append(in.substr(copied, value.start - copied));
    out.append(replacement);
    copied = value.end;
    at = value.end;
    masked = true;
  }
  if (!masked) return;
  out.append(in.substr(copied));
  text = std::move(out);
}

// Every match replaced whole.
void replace_all(std::string& text, LineFacts& facts, const Pattern& pattern, std::string_view replacement) {
  mask_after_keys(
      text, facts, pattern,
      [](std::string_view, const Pattern::Match& m, Lines&) {
        return Span{m.start, m.end};
      },
      replacement);
}

// Whether a command's arguments are only the placeholders of its usage text: "<password>
// <повтор пароля>", "[code]".
bool placeholders_only(std::string_view rest) {
  std::size_t i = 0;
  bool any = false;
  for (;;) {
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
    if (i == rest.size()) return any;
    const char close = rest[i] == '<' ? '>' : rest[i] == '[' ? ']' : '\0';
    if (close == '\0') return false;
    const auto end = rest.find(close, i + 1);
    if (end == std::string_view::npos) return false;
    i = end + 1;
    any = true;
  }
}

// Whether the key at `key_start` is the name of an auth plugin's command: "/changepassword",
// "/authme changepassword", "/authme password".
bool command_name_key(std::string_view t, std::size_t key_start) {
  std::size_t at = key_start;
  if (at >= 6 && ascii_iequals(t.substr(at - 6, 6), "change")) {
    at -= 6;
    if (at >= 1 && t[at - 1] == '/') return true;
  }
  std::size_t blanks = at;
  while (blanks > 0 && (t[blanks - 1] == ' ' || t[blanks - 1] == '\t')) --blanks;
  return blanks < at && blanks >= 7 && ascii_iequals(t.substr(blanks - 7, 7), "/authme");
}

// The value of an XML element whose start tag its line ends before the tag's ">" (at `from`):
// the next line holds the rest of the tag, then the value up to the next tag.
Span split_tag_value(std::string_view text, std::size_t from) {
  const auto next = next_line_start(text, from);
  if (!next) return {from, from};
  const std::size_t eol = line_end(text, *next);
  auto rest = tag_rest_pattern().find(text.substr(*next, eol - *next), 0, false);
  if (!rest || rest->start != 0) return {from, from};
  const std::size_t start = *next + rest->end;
  const std::size_t end = find_byte(text, '<', start, eol);
  if (text.substr(start, end - start).find_first_not_of(" \t") == std::string_view::npos) return {from, from};
  return {start, end};
}

// An XML element's value: up to the next tag on its line, or the next line when the element
// stands alone on its line (as pretty-printed XML has it; "/login <password>" at a line's end is
// no element). `starts_line`: the text starts a line (a piece cut inside a line does not).
Span xml_value(std::string_view t, const Pattern::Match& m, Lines& lines, bool starts_line) {
  if (t[m.end - 1] != '>') return split_tag_value(t, m.end);
  const std::size_t eol = lines.end_from(m.end);
  const std::size_t end = find_byte(t, '<', m.end, eol);
  // Blanks between two tags are no value ("/register <password> <повтор пароля>").
  if (t.substr(m.end, end - m.end).find_first_not_of(" \t") != std::string_view::npos) return Span{m.end, end};
  if (end < eol) return Span{m.end, m.end};
  const auto before = m.start == 0 ? std::string_view::npos : t.find_last_not_of(" \t", m.start - 1);
  if (before == std::string_view::npos ? !starts_line : t[before] != '\n') return Span{m.end, m.end};
  const Span next = next_line_value(t, m.end);
  return Span{next.start, find_byte(t, '<', next.start, next.end)};
}

void mask_values(std::string& text, LineFacts& facts, bool starts_line) {
  // Each pass masks one form on the text the pass before left; forms whose key the general key
  // pattern would misread come first. The user info of an address comes after the keys: a key's
  // value masked inside it would otherwise make the next masking find more.
  mask_after_keys(text, facts, bare_scheme_pattern(), [](std::string_view t, const Pattern::Match& m, Lines&) {
    return next_line_key_value(t, m.end, false);
  });
  mask_after_keys(text, facts, webhook_pattern(), [](std::string_view t, const Pattern::Match& m, Lines&) {
    std::size_t end = m.end;
    for (; end < t.size(); ++end) {
      const char c = common::ascii_lower(t[end]);
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) break;
    }
    return Span{m.end, end};
  });
  mask_after_keys(text, facts, chat_login_pattern(), [](std::string_view t, const Pattern::Match& m, Lines& l) {
    const Span rest{m.end, l.end_from(m.end)};
    return placeholders_only(t.substr(rest.start, rest.end - rest.start)) ? Span{m.end, m.end} : rest;
  });
  mask_after_keys(text, facts, xml_key_pattern(), [starts_line](std::string_view t, const Pattern::Match& m, Lines& l) {
    return xml_value(t, m, l, starts_line);
  });
  mask_after_keys(text, facts, list_key_pattern(), [](std::string_view t, const Pattern::Match& m, Lines& l) {
    const std::string_view separator = t.substr(m.key_end, m.end - m.key_end);
    if (separator == "\0"sv) return Span{m.end, find_byte(t, '\0', m.end, l.end_from(m.end))};
    if (ends_in_quote(separator)) return quoted_span(t, separator, m.end);
    return Span{m.end, value_end(t, m.end, ",]")};
  });
  mask_after_keys(text, facts, encoded_key_pattern(), [](std::string_view t, const Pattern::Match& m, Lines&) {
    return Span{m.end, scan_value(t, m.end, true,
                                  [t](std::size_t i) { return t[i] == '&' || t[i] == '"' || encoded_stop_at(t, i); })};
  });
  mask_after_keys(text, facts, html_key_pattern(), [](std::string_view t, const Pattern::Match& m, Lines&) {
    if (!t.substr(m.key_end, m.end - m.key_end).ends_with(';')) return Span{m.end, value_end(t, m.end, ",}\"<&\0"sv)};
    return Span{m.end, scan_value(t, m.end, false, [t](std::size_t i) {
                  return t[i] == '\r' || t[i] == '\n' || t[i] == '<' || (t[i] == '&' && html_quote_at(t, i));
                })};
  });
  const auto key_value = [](std::string_view t, const Pattern::Match& m, Lines& l) {
    // A chat command's name is no key ("/changepassword old new", "/authme password Steve new"):
    // its arguments are the command's, masked above, and its usage text stays.
    if (command_name_key(t, m.key_start)) return Span{m.end, m.end};
    return value_span(t, t.substr(m.key_start, m.key_end - m.key_start), t.substr(m.key_end, m.end - m.key_end), m.end,
                      l);
  };
  mask_after_keys(text, facts, cp1251_key_pattern(), key_value);
  mask_after_keys(text, facts, key_pattern(), key_value);
  mask_after_keys(text, facts, user_info_pattern(), [](std::string_view t, const Pattern::Match& m, Lines&) {
    // The run of the value's characters; it ends at its last "@".
    const std::size_t run = value_end(t, m.end, "/?#");
    const auto at = t.substr(m.end, run - m.end).rfind('@');
    return Span{m.end, at == std::string_view::npos ? m.end : m.end + at};
  });
}

// Masking rounds after the first, at most.
constexpr int kMaskingRounds = 4;

void mask_once(std::string& text, LineFacts& facts, bool starts_line) {
  replace_all(text, facts, bearer_pattern(), kBearerReplacement);
  replace_all(text, facts, xbox_pattern(), kXboxReplacement);
  replace_all(text, facts, jwt_pattern(), kMasked);
  mask_values(text, facts, starts_line);
}

bool awaits_next_line(std::string_view line, bool starts_line);

// Set while the end of a line the library failed on is judged, and whether the library failed there
// too (the end is then taken to await the next line).
thread_local bool judging_failed_line = false;
thread_local bool failed_while_judging = false;

// Whether the next line may be the value of a key at the end of `line`, on which the library failed:
// its end alone is judged, and judged to await the next line when the library fails there too.
bool failed_line_awaits_next(std::string_view line) {
  if (judging_failed_line) return true;
  constexpr std::size_t kEnd = 64;
  std::size_t start = line.size() - std::min(line.size(), kEnd);
  while (start > 0 && start < line.size() && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80) --start;
  judging_failed_line = true;
  failed_while_judging = false;
  bool awaits = true;
  try {
    awaits = awaits_next_line(line.substr(start), start == 0) || failed_while_judging;
  } catch (...) {
  }
  judging_failed_line = false;
  return awaits;
}

// Every line the library failed on, from `from` on, becomes "<redacted>"; so does the line after
// one whose end may be a key awaiting it. `in` is the text before masking, `out` after.
void mask_failed_lines(std::string& out, std::string_view in, const LineFacts& facts) {
  if (judging_failed_line) failed_while_judging = true;
  std::vector<std::size_t> lost;
  for (const std::size_t line : facts.failed) {
    if (lost.empty() || lost.back() != line) lost.push_back(line);
    std::size_t start = 0;
    for (std::size_t i = 0; i < line; ++i) start = in.find('\n', start) + 1;
    const std::string_view text = in.substr(start, line_end(in, start) - start);
    if (line + 1 < facts.valid.size() && failed_line_awaits_next(text)) lost.push_back(line + 1);
  }
  std::string masked;
  std::size_t copied = 0;
  std::size_t start = 0;
  std::size_t index = 0;
  for (const std::size_t line : lost) {
    for (; index < line; ++index) start = out.find('\n', start) + 1;
    std::size_t from = std::max(start, facts.from);
    // A value line keeps its leading blanks, as a value on the next line does.
    if (line > 0 && !std::binary_search(facts.failed.begin(), facts.failed.end(), line)) {
      while (from < out.size() && (out[from] == ' ' || out[from] == '\t')) ++from;
    }
    std::size_t end = out.find('\n', from);
    if (end == std::string::npos) end = out.size();
    if (end > from && out[end - 1] == '\r') --end;
    masked.append(out, copied, from - copied);
    masked += kMasked;
    copied = end;
  }
  masked.append(out, copied);
  out = std::move(masked);
}

// The masked form of `text` from `from` on (the bytes before are context); `starts_line`: the
// text starts a line. `failed_lines` counts the lines the library failed on, from the line of
// index `counted_from` on.
std::string mask_text(std::string_view text, bool starts_line, std::size_t from = 0,
                      std::size_t* failed_lines = nullptr, std::size_t counted_from = 0) {
  if (text.size() <= from) return {};
  try {
    LineFacts facts = line_facts(text, from);
    std::string out(text);
    mask_once(out, facts, starts_line);
    if (out != text) {
      // A pass can leave text that an earlier pass reads differently once it has masked a value (a
      // key's masked value inside a user info, a masked token before a command): masked again until
      // nothing changes, so that masking a masked text (the launcher's log, masked when written and
      // again when exported) changes nothing.
      for (int round = 0; round < kMaskingRounds; ++round) {
        const std::string before = out;
        mask_once(out, facts, starts_line);
        if (out == before) break;
      }
    }
    if (!facts.failed.empty()) {
      mask_failed_lines(out, text, facts);
      if (failed_lines != nullptr) {
        *failed_lines += static_cast<std::size_t>(
            facts.failed.end() - std::lower_bound(facts.failed.begin(), facts.failed.end(), counted_from));
      }
    }
    out.erase(0, from);
    return out;
  } catch (const MaskingFailed&) {
    // No memory for the library's match data: nothing of the text can be trusted.
    if (failed_lines != nullptr) ++*failed_lines;
    return std::string(kMasked);
  }
}

}  // namespace

std::string redact(std::string_view text) { return mask_text(text, true); }

ScopedMatchFailure::ScopedMatchFailure(std::string marker) : marker_(std::move(marker)), outer_(failing_marker) {
  failing_marker = &marker_;
}

ScopedMatchFailure::~ScopedMatchFailure() { failing_marker = outer_; }

}  // namespace kyv::security

namespace kyv::security {
namespace {

// Bytes past a cut that the seam checks look at, and how far back before it.
constexpr std::size_t kLookahead = 256;
constexpr std::size_t kLookback = 64 * 1024;

// Whether the masking of `text` (`starts_line`: it starts a line) would reach into what follows it.
bool reaches_on(std::string_view text, std::string_view probe, bool starts_line) {
  const std::string joined = std::string(text) + std::string(probe);
  return mask_text(joined, starts_line) != mask_text(text, starts_line) + std::string(probe);
}

// Whether masking `line` would reach into the line after it.
// The probe's next line closes a start tag too ("<password" ending a line).
bool awaits_next_line(std::string_view line, bool starts_line) { return reaches_on(line, "\n>x", starts_line); }

// Whether a text cut inside a line ends in a secret that goes on after the cut: a value still
// open, a key waiting for its value (on this line or, after blanks, on the next), an address's
// user info before its "@", a start tag not yet closed (or that the line before left open), a
// URL-encoded key before its "%3A".
bool goes_on(std::string_view text, bool starts_line) {
  const std::string masked = mask_text(text, starts_line);
  for (const std::string_view probe : {"Z@x", ">x", "\n>x", "%3Ax"}) {
    if (mask_text(std::string(text) + std::string(probe), starts_line) != masked + std::string(probe)) return true;
  }
  return false;
}

bool utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A URL-encoded key, and a start tag named for a secret, that what is seen of their line ends in
// before their "%3A" or ">": their separator or attributes may be longer than the look past a cut.
std::string open_encoded_key_pattern_text() {
  return fmt::format(R"re((?i)(?:{}|{})(?:%2[27])?(?:%20|\+)*+\z)re", kSecretWords, kKeyedWords);
}
std::string open_tag_pattern_text() {
  return fmt::format(R"re((?i)<[\w:.-]*(?:{}|{})[\w:.-]*(?:[^\S\r\n][^<>\r\n]*+)?\z)re", kSecretWords, kKeyedWords);
}

const Pattern& open_encoded_key_pattern() {
  static const Pattern pattern(open_encoded_key_pattern_text());
  return pattern;
}

const Pattern& open_tag_pattern() {
  static const Pattern pattern(open_tag_pattern_text());
  return pattern;
}

// Every pattern that marks where a secret starts.
const std::array<const Pattern*, 15>& secret_patterns() {
  static const std::array<const Pattern*, 15> patterns = {&bearer_pattern(),      &xbox_pattern(),
                                                          &bare_scheme_pattern(), &jwt_pattern(),
                                                          &chat_login_pattern(),  &user_info_pattern(),
                                                          &webhook_pattern(),     &xml_key_pattern(),
                                                          &list_key_pattern(),    &encoded_key_pattern(),
                                                          &html_key_pattern(),    &cp1251_key_pattern(),
                                                          &key_pattern(),         &open_encoded_key_pattern(),
                                                          &open_tag_pattern()};
  return patterns;
}

// The start of the earliest secret match in `text` that begins before `cut` and ends after it. A
// failure of the library answers the text's start: nothing is trusted there.
std::optional<std::size_t> straddling(std::string_view text, std::size_t cut) {
  const std::size_t base = cut - std::min(cut, kLookahead);
  const std::string_view window = text.substr(base, cut - base + kLookahead);
  std::optional<std::size_t> found;
  try {
    for (const Pattern* pattern : secret_patterns()) {
      Lines lines(window, nullptr);
      for (std::size_t at = 0; at < cut - base;) {
        auto m = lines.find(*pattern, at);
        if (!m || m->start >= cut - base) break;
        if (m->end > cut - base) {
          found = std::min(found.value_or(cut), base + m->start);
          break;
        }
        // On from just after its start: a key that masks nothing lets the masking find one
        // that starts inside it ("x://a%s://u:p@h").
        at = next_char(window, m->start);
      }
    }
  } catch (const MaskingFailed&) {
    return 0;
  }
  return found;
}

// The start of the last secret match in `text` that begins before `cut`, after `floor`. A failure
// of the library answers the text's start.
std::optional<std::size_t> last_secret_start(std::string_view text, std::size_t floor, std::size_t cut) {
  const std::string_view window = text.substr(floor, cut - floor);
  std::optional<std::size_t> found;
  try {
    for (const Pattern* pattern : secret_patterns()) {
      Lines lines(window, nullptr);
      for (std::size_t at = 0; at < window.size();) {
        auto m = lines.find(*pattern, at);
        if (!m) break;
        // A match at a window that starts inside the line may be the tail of a longer key.
        if (m->start > 0 || floor == 0) found = std::max(found.value_or(0), floor + m->start);
        // On from just after its start: a key that masks nothing lets the masking find one
        // that starts inside it ("x://a%s://u:p@h").
        at = next_char(window, m->start);
      }
    }
  } catch (const MaskingFailed&) {
    return 0;
  }
  return found;
}

// Whether the end of a line, seen without what came before it on that line, may be a key whose
// value is the next line: read alone, or from its last key on.
bool may_await_next_line(std::string_view tail) {
  if (awaits_next_line(tail, true)) return true;
  const auto start = last_secret_start(tail, 0, tail.size());
  return start && *start > 0 && awaits_next_line(tail.substr(*start), true);
}

// The last `count` lines of `text`, which ends in a line feed (all of it when it holds fewer).
std::string_view last_lines(std::string_view text, std::size_t count) {
  std::size_t start = text.size() - 1;
  for (std::size_t i = 0; i < count; ++i) {
    const auto feed = start == 0 ? std::string_view::npos : text.rfind('\n', start - 1);
    if (feed == std::string_view::npos) return text;
    start = feed;
  }
  return text.substr(start + 1);
}

// Lines that leave the line after them in each state a line can be left in: the value of a key
// (one word, or words after a password or a header), of a bare scheme, of an element alone on its
// line, the rest of a start tag left open. A run of lines each reaching into the next, longer
// than the stream keeps, goes on under the one under which its last line masks as it did.
constexpr std::array<std::string_view, 7> kCarriers = {"",         "token:\n",     "password:\n", "Authorization:\n",
                                                       "Bearer\n", "<password>\n", "<password\n"};

// Bytes of the end of a dropped line kept as context for the next line, and how many of them only
// as what stood before the rest (never searched: a key cut in two there is no key).
constexpr std::size_t kTail = 256;
constexpr std::size_t kTailLead = 16;

// `text` masked after its front (`lead` bytes seen only, then `context` bytes masked again for what
// they reach into after them): the masked form of everything after the lead, and where the part
// after the context starts in it.
struct Masked {
  std::string full;
  std::size_t held = 0;
};
Masked mask_after_front(std::string_view text, std::size_t lead, std::size_t context, bool starts_line,
                        std::size_t* failed_lines) {
  const std::string_view front = text.substr(lead, context);
  const auto front_feeds = static_cast<std::size_t>(std::count(front.begin(), front.end(), '\n'));
  Masked m{mask_text(text, starts_line, lead, failed_lines, front_feeds), 0};
  for (std::size_t i = 0; i < front_feeds; ++i) m.held = m.full.find('\n', m.held) + 1;
  if (!front.empty() && front.back() != '\n') {
    // The end of a dropped line: the held text starts at that line's end.
    const auto feed = m.full.find('\n', m.held);
    const bool carriage_return = lead + context < text.size() && text[lead + context] == '\r';
    m.held = feed == std::string::npos ? m.full.size() : feed - (carriage_return ? 1 : 0);
  }
  return m;
}

// Two masked forms of the same lines, line by line: a line they differ on is masked whole (after
// its leading blanks; a carriage return ending it stays).
std::string masked_either_way(std::string_view a, std::string_view b) {
  std::string out;
  out.reserve(a.size());
  while (!a.empty() || !b.empty()) {
    const std::size_t a_end = std::min(a.find('\n'), a.size());
    const std::size_t b_end = std::min(b.find('\n'), b.size());
    const std::string_view a_line = a.substr(0, a_end);
    if (a_line == b.substr(0, b_end)) {
      out += a_line;
    } else {
      const std::size_t blanks = std::min(a_line.find_first_not_of(" \t"), a_line.size());
      out += a_line.substr(0, blanks);
      out += kMasked;
      if (a_line.ends_with('\r') && a_line.size() > blanks) out += '\r';
    }
    if (a_end < a.size()) out += '\n';
    a.remove_prefix(std::min(a_end + 1, a.size()));
    b.remove_prefix(std::min(b_end + 1, b.size()));
  }
  return out;
}

}  // namespace

// What `text` (up to and with a line feed) leaves as context for the lines after it: the fewest
// lines at its end whose last lines mask there as `full` (its masked form) has them (most often
// the last line alone), else a line standing for the state its last line leaves the next one in,
// else as much as there is room for; nothing when that context reaches into no next line. `lead`
// and `starts_line` are those of the text's start.
StreamRedactor::Front StreamRedactor::context_after(std::string_view text, std::size_t lead, bool starts_line,
                                                    const std::string& full) const {
  // `at` starts a line: the start of the line before it; none when that line starts the text.
  const auto line_start_before = [&](std::size_t at) -> std::optional<std::size_t> {
    if (at < 2) return std::nullopt;
    const auto feed = text.rfind('\n', at - 2);
    if (feed == std::string_view::npos || feed < lead) return std::nullopt;
    return feed + 1;
  };
  const Front whole_text{std::string(text), lead, starts_line};
  std::optional<Front> carry;
  std::optional<std::size_t> start = line_start_before(text.size());
  std::optional<std::size_t> largest;
  std::size_t lines = 1;
  std::size_t step = 1;
  for (;;) {
    if (!start) {
      // The last lines start the text: all of it is their context.
      if (text.size() - lead <= 2 * block_) carry = whole_text;
      break;
    }
    if (text.size() - *start > block_) break;
    largest = start;
    const std::string trial = mask_text(text.substr(*start), true);
    const std::size_t compared = std::max<std::size_t>(1, lines - 1);
    if (last_lines(trial, compared) == last_lines(full, compared)) {
      carry = Front{std::string(text.substr(*start)), 0, true};
      break;
    }
    // Further back: 1, 2, 3, 5, 9, ... lines.
    for (std::size_t i = 0; i < step && start; ++i) start = line_start_before(*start);
    lines += step;
    if (lines > 2) step *= 2;
  }
  if (!carry) {
    const std::string_view last = last_lines(text, 1);
    for (const std::string_view carrier : kCarriers) {
      std::string trial_text = std::string(carrier) + std::string(last);
      if (last_lines(mask_text(trial_text, true), 1) == last_lines(full, 1)) {
        carry = Front{std::move(trial_text), 0, true};
        break;
      }
    }
  }
  if (!carry) carry = largest ? Front{std::string(text.substr(*largest)), 0, true} : whole_text;
  // It ends in a line feed: the probe is a next line.
  const std::string_view probe = ">x";
  const std::string_view searched = std::string_view(carry->text).substr(carry->lead);
  const bool reaches = searched.size() <= kLookback
                           ? mask_text(carry->text + std::string(probe), carry->starts_line, carry->lead) !=
                                 mask_text(carry->text, carry->starts_line, carry->lead) + std::string(probe)
                           : may_await_next_line(searched.substr(searched.size() - kLookback));
  if (!reaches) return Front{};
  return std::move(*carry);
}

StreamRedactor::StreamRedactor(std::size_t block_bytes) : block_(std::max<std::size_t>(block_bytes, 64)) {}

// The held text up to `end` masked after its front; masked after each other front it may have
// too (after a dropped line), a line they differ on masked whole. `fulls` gets the whole masked
// forms after each front's lead, its own first.
std::string StreamRedactor::mask_held(std::size_t end, std::vector<std::string>* fulls) {
  const std::string_view text = std::string_view(pending_).substr(0, end);
  Masked own = mask_after_front(text, lead_, context_, starts_line_, &failed_lines_);
  std::string out = own.full.substr(own.held);
  if (fulls != nullptr) fulls->push_back(std::move(own.full));
  for (const Front& other : others_) {
    const std::string other_text = other.text + std::string(text.substr(lead_ + context_));
    Masked masked =
        mask_after_front(other_text, other.lead, other.text.size() - other.lead, other.starts_line, nullptr);
    out = masked_either_way(out, std::string_view(masked.full).substr(masked.held));
    if (fulls != nullptr) fulls->push_back(std::move(masked.full));
  }
  return out;
}

// Masks the held lines up to the line feed at `feed` and sends them out; what they leave as
// context stays in front of the rest (for each front they may have).
void StreamRedactor::cut_at_line_end(std::string& out, std::size_t feed) {
  const std::size_t end = feed + 1;
  const std::size_t front = lead_ + context_;
  std::vector<std::string> fulls;
  out += mask_held(end, &fulls);
  const std::string_view text = std::string_view(pending_).substr(0, end);
  Front carry = context_after(text, lead_, starts_line_, fulls[0]);
  std::vector<Front> others;
  for (std::size_t i = 0; i < others_.size(); ++i) {
    const std::string other_text = others_[i].text + std::string(text.substr(front));
    Front other = context_after(other_text, others_[i].lead, others_[i].starts_line, fulls[i + 1]);
    const auto same = [&other](const Front& f) { return f.text == other.text && f.lead == other.lead; };
    if (!same(carry) && std::none_of(others.begin(), others.end(), same)) others.push_back(std::move(other));
  }
  others_ = std::move(others);
  pending_.replace(0, end, carry.text);
  lead_ = carry.lead;
  context_ = carry.text.size() - carry.lead;
  starts_line_ = carry.starts_line;
}

// Where to cut a block that ends inside a line: at its last blank in the block's second half,
// else after a separator there (",", ";", "&", brackets, NUL: minified JSON, forms, a command line),
// else at the block's last blank, else at a character boundary.
std::size_t StreamRedactor::line_cut() const {
  const std::size_t front = lead_ + context_;
  const std::string_view block(pending_.data() + front, block_);
  const auto blank = block.find_last_of(" \t");
  if (blank != std::string_view::npos && blank >= block_ / 2) return front + blank + 1;
  const auto separator = block.find_last_of(std::string_view(",;&{}[]()\0", 10));
  if (separator != std::string_view::npos && separator >= block_ / 2) return front + separator + 1;
  if (blank != std::string_view::npos) return front + blank + 1;
  std::size_t cut = block_;
  while (cut > block_ / 2 && utf8_continuation(pending_[front + cut])) --cut;
  return front + cut;
}

// A cut inside a line must not split a secret: a key, or a key and its value, that would run on
// past the cut goes over to the next piece. Answers the cut and whether no such cut was found (a
// value longer than a block): what lies from the cut to the line's end is then dropped, shown
// as "<redacted>" (the cut is then where the secret starts, or the held text's start).
std::pair<std::size_t, bool> StreamRedactor::seam_cut(std::size_t cut) const {
  const std::string_view text = pending_;
  const std::size_t front = lead_ + context_;
  for (int attempt = 0; attempt < 16; ++attempt) {
    if (auto start = straddling(text, cut)) {
      if (*start <= front) return {front, true};
      cut = *start;
      continue;
    }
    const std::size_t floor = cut - std::min(cut, kLookback);
    if (!goes_on(text.substr(floor, cut - floor), floor > 0 || starts_line_)) return {cut, false};
    auto start = last_secret_start(text, floor, cut);
    if (!start || *start <= front) return {front, true};
    cut = *start;
  }
  return {front, true};
}

// Masks a piece of a held line longer than a block and sends it out; the bytes before the cut stay
// as the next piece's lead. A line that the lines before it may reach into (a key's value on its
// next line) is masked whole.
void StreamRedactor::cut_inside_line(std::string& out) {
  const std::size_t front = lead_ + context_;
  std::size_t cut = front;
  bool drop = true;
  if (context_ > 0 ||
      std::any_of(others_.begin(), others_.end(), [](const Front& f) { return f.text.size() > f.lead; })) {
    while (cut < pending_.size() && (pending_[cut] == ' ' || pending_[cut] == '\t')) ++cut;
  } else {
    std::tie(cut, drop) = seam_cut(line_cut());
  }
  if (cut > front) {
    const std::string piece = mask_held(cut, nullptr);
    // A value masked up to the cut may go on after it, its key too far back for the seam checks
    // to see (a token of more than their look back in a minified JSON dump).
    if (piece.ends_with(kMasked)) drop = true;
    out += piece;
  }
  others_.clear();
  // Where the cut's line starts in what is kept.
  const auto feed = cut == 0 ? std::string::npos : pending_.rfind('\n', cut - 1);
  const std::size_t floor = feed == std::string::npos ? 0 : feed + 1;
  const bool floor_starts_line = floor > 0 || starts_line_;
  if (!drop) {
    const std::size_t keep_from = std::max(floor, cut - std::min(cut, kLookahead));
    starts_line_ = keep_from == floor && floor_starts_line;
    pending_.erase(0, keep_from);
    lead_ = cut - keep_from;
    context_ = 0;
    return;
  }
  if (!out.ends_with(kMasked)) out += kMasked;
  const std::size_t tail_from = std::max(floor, cut - std::min(cut, kTailLead));
  tail_.assign(pending_, tail_from, cut - tail_from);
  tail_lead_ = tail_.size();
  tail_starts_line_ = tail_from == floor && floor_starts_line;
  std::string rest = pending_.substr(cut);
  pending_.clear();
  lead_ = context_ = 0;
  std::string_view bytes = rest;
  if (drop_to_line_end(bytes)) pending_.append(bytes);
}

// Drops `bytes` up to the end of their line; answers whether it ended. The last of them are kept:
// once the line has ended, the held text starts with them as context, so that a key ending the
// dropped line still makes the next line its value. Whether it does is not known for sure (the
// line was not seen whole): the next lines are also masked without it, and after it from its last
// key on, and a line masked differently so is masked whole.
bool StreamRedactor::drop_to_line_end(std::string_view& bytes) {
  const auto feed = bytes.find('\n');
  std::size_t end = feed == std::string_view::npos ? bytes.size() : feed;
  if (feed != std::string_view::npos && end > 0 && bytes[end - 1] == '\r') --end;
  tail_.append(bytes.substr(0, end));
  if (tail_.size() > kTail) {
    tail_.erase(0, tail_.size() - kTail);
    tail_lead_ = kTailLead;
    tail_starts_line_ = false;
  }
  bytes.remove_prefix(end);
  dropping_ = feed == std::string_view::npos;
  if (dropping_) return false;
  // A carriage return that ended the bytes before goes with the line's end.
  const bool carriage_return = end == 0 && !tail_.empty() && tail_.back() == '\r';
  if (carriage_return) tail_.pop_back();
  lead_ = std::min(tail_lead_, tail_.size());
  context_ = tail_.size() - lead_;
  starts_line_ = tail_starts_line_;
  others_.assign(1, Front{"", 0, false});
  if (const auto key = last_secret_start(tail_, lead_, tail_.size()); key && *key > lead_) {
    const std::size_t from = *key - std::min(*key, kTailLead);
    others_.push_back(Front{tail_.substr(from), *key - from, false});
  }
  pending_ = std::move(tail_);
  if (carriage_return) pending_ += '\r';
  tail_.clear();
  return true;
}

std::string StreamRedactor::push(std::string_view bytes) {
  if (dropping_ && !drop_to_line_end(bytes)) return {};
  pending_.append(bytes);
  std::string out;
  while (!dropping_ && pending_.size() - lead_ - context_ >= block_ + kLookahead) {
    const auto feed = pending_.rfind('\n');
    if (feed != std::string::npos && feed >= lead_ + context_) {
      cut_at_line_end(out, feed);
    } else {
      cut_inside_line(out);
    }
  }
  return out;
}

std::string StreamRedactor::start_inside_line() {
  dropping_ = true;
  tail_.clear();
  tail_lead_ = 0;
  tail_starts_line_ = false;
  return std::string(kMasked);
}

std::string StreamRedactor::finish() {
  std::string out;
  if (!dropping_ && pending_.size() > lead_ + context_) out = mask_held(pending_.size(), nullptr);
  pending_.clear();
  tail_.clear();
  others_.clear();
  lead_ = context_ = 0;
  starts_line_ = true;
  dropping_ = false;
  return out;
}

}  // namespace kyv::security
