#include "security/redact.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace kyv::security {
namespace {

constexpr std::string_view kBearerPattern = R"((?i)Bearer\s+[A-Za-z0-9._~+/=-]+)";
constexpr std::string_view kBearerReplacement = "Bearer <redacted>";
constexpr std::string_view kKeyValuePattern =
    R"re((?i)(access[_ -]?token|refresh[_ -]?token|password|authorization)(["':= ]+)([^\s,}"]+))re";
constexpr std::string_view kKeyValueReplacement = "$1$2<redacted>";

// What is left when masking itself fails: better to lose the line than to let a secret through.
constexpr std::string_view kMaskedWhole = "<redacted>";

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

const Pattern& key_value_pattern() {
  static const Pattern pattern(kKeyValuePattern);
  return pattern;
}

}  // namespace

std::string redact(std::string_view text) {
  if (text.empty()) return {};
  auto bearer_masked = bearer_pattern().replace_all(text, kBearerReplacement);
  if (!bearer_masked) return std::string(kMaskedWhole);
  auto masked = key_value_pattern().replace_all(*bearer_masked, kKeyValueReplacement);
  if (!masked) return std::string(kMaskedWhole);
  return std::move(*masked);
}

}  // namespace kyv::security
