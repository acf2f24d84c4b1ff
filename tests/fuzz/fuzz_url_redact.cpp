// The address check, the relative-path check and the masking of secrets, on any text.
//
// Masking property, for the text after the input's first two bytes, masked whole and masked
// streamed (the block size from the first byte, the size of the pieces pushed from the second):
// both keep every line feed, and the library fails on no line. A line the stream holds whole with
// all it depends on (no longer than the block, and no line longer than the block between it and
// the blank line before it, or the text's start: a blank line ends what a line reaches into)
// comes out streamed as it does whole. Of any other line, no byte that the whole masking masks is
// let through: each masked form is read back as the line with spans of it replaced by the
// masking's replacements, and no byte the whole masking cannot but mask is one the stream cannot
// but keep. Masking a masked text changes nothing (the launcher's own log is masked when written
// and again when exported), for the whole input and for the text after its first two bytes.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "security/host_lists.hpp"
#include "security/https_url.hpp"
#include "security/redact.hpp"
#include "security/relative_path.hpp"

namespace {

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at <= text.size();) {
    const auto end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

void check_masked_once(std::string_view masked) {
  if (kyv::security::redact(masked) != masked) std::abort();
}

bool blank_line(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

// A set of positions 0..n of a line, as bits.
class Bits {
 public:
  explicit Bits(std::size_t n = 0) : words_((n + 64) / 64, 0), n_(n) {}
  [[nodiscard]] bool test(std::size_t i) const { return (words_[i / 64] >> (i % 64) & 1) != 0; }
  void set(std::size_t i) { words_[i / 64] |= std::uint64_t{1} << (i % 64); }
  Bits& operator|=(const Bits& o) {
    for (std::size_t w = 0; w < words_.size(); ++w) words_[w] |= o.words_[w];
    return *this;
  }
  // {i + 1 : i in this and in `also`}
  [[nodiscard]] Bits and_shifted_up(const Bits& also) const {
    Bits out(n_);
    std::uint64_t carry = 0;
    for (std::size_t w = 0; w < words_.size(); ++w) {
      const std::uint64_t both = words_[w] & also.words_[w];
      out.words_[w] = both << 1 | carry;
      carry = both >> 63;
    }
    out.trim();
    return out;
  }
  // {i : i + 1 in this and i in `also`}
  [[nodiscard]] Bits shifted_down_and(const Bits& also) const {
    Bits out(n_);
    for (std::size_t w = 0; w < words_.size(); ++w) {
      const std::uint64_t next = w + 1 < words_.size() ? words_[w + 1] << 63 : 0;
      out.words_[w] = (words_[w] >> 1 | next) & also.words_[w];
    }
    return out;
  }
  [[nodiscard]] std::optional<std::size_t> lowest() const {
    for (std::size_t w = 0; w < words_.size(); ++w) {
      if (words_[w] != 0) return w * 64 + static_cast<std::size_t>(std::countr_zero(words_[w]));
    }
    return std::nullopt;
  }
  [[nodiscard]] std::optional<std::size_t> highest() const {
    for (std::size_t w = words_.size(); w-- > 0;) {
      if (words_[w] != 0) return w * 64 + 63 - static_cast<std::size_t>(std::countl_zero(words_[w]));
    }
    return std::nullopt;
  }
  // Every position from the lowest on / up to the highest.
  [[nodiscard]] Bits from_lowest() const {
    Bits out(n_);
    if (const auto low = lowest()) {
      for (std::size_t i = *low; i <= n_; ++i) out.set(i);
    }
    return out;
  }
  [[nodiscard]] Bits up_to_highest() const {
    Bits out(n_);
    if (const auto high = highest()) {
      for (std::size_t i = 0; i <= *high; ++i) out.set(i);
    }
    return out;
  }

 private:
  void trim() {
    const std::size_t extra = words_.size() * 64 - (n_ + 1);
    if (extra > 0) words_.back() &= ~std::uint64_t{0} >> extra;
  }
  std::vector<std::uint64_t> words_;
  std::size_t n_;
};

// How a masked form `out` of `in` can be read back: `in` with spans replaced by the masking's
// replacements (a span may be empty: a line masked whole may hold only blanks). `maskable[i]`:
// some reading replaces byte i; `keepable[i]`: some reading keeps it. None when no reading exists.
struct Readings {
  std::vector<bool> maskable;
  std::vector<bool> keepable;
};
std::optional<Readings> readings(std::string_view in, std::string_view out) {
  constexpr std::array<std::string_view, 3> kReplacements = {"<redacted>", "Bearer <redacted>", "XBL3.0 <redacted>"};
  const std::size_t n = in.size();
  const std::size_t m = out.size();
  std::array<Bits, 256> at_byte;
  at_byte.fill(Bits(n));
  for (std::size_t i = 0; i < n; ++i) at_byte[static_cast<unsigned char>(in[i])].set(i);
  const auto replacement_at = [&](std::size_t j, std::string_view r) { return out.substr(j, r.size()) == r; };
  // forward[j]: the positions i such that in[0, i) reads as out[0, j).
  std::vector<Bits> forward(m + 1, Bits(n));
  forward[0].set(0);
  for (std::size_t j = 0; j < m; ++j) {
    forward[j + 1] |= forward[j].and_shifted_up(at_byte[static_cast<unsigned char>(out[j])]);
    for (const auto r : kReplacements) {
      if (replacement_at(j, r)) forward[j + r.size()] |= forward[j].from_lowest();
    }
  }
  if (!forward[m].test(n)) return std::nullopt;
  // backward[j]: the positions i such that in[i, n) reads as out[j, m).
  std::vector<Bits> backward(m + 1, Bits(n));
  backward[m].set(n);
  for (std::size_t j = m; j-- > 0;) {
    backward[j] |= backward[j + 1].shifted_down_and(at_byte[static_cast<unsigned char>(out[j])]);
    for (const auto r : kReplacements) {
      if (replacement_at(j, r)) backward[j] |= backward[j + r.size()].up_to_highest();
    }
  }
  Readings result{std::vector<bool>(n, false), std::vector<bool>(n, false)};
  for (std::size_t j = 0; j < m; ++j) {
    const Bits kept = forward[j].and_shifted_up(at_byte[static_cast<unsigned char>(out[j])]);
    for (std::size_t i = 0; i < n; ++i) {
      if (kept.test(i + 1) && backward[j + 1].test(i + 1)) result.keepable[i] = true;
    }
    for (const auto r : kReplacements) {
      if (!replacement_at(j, r)) continue;
      const auto first = forward[j].lowest();
      const auto last = backward[j + r.size()].highest();
      if (!first || !last) continue;
      for (std::size_t i = *first; i < *last; ++i) result.maskable[i] = true;
    }
  }
  return result;
}

// No byte of `in` that `whole` cannot but mask is one that `streamed` cannot but keep.
void check_nothing_let_out(std::string_view in, std::string_view whole, std::string_view streamed) {
  if (streamed == whole) return;
  const auto w = readings(in, whole);
  const auto s = readings(in, streamed);
  if (!w || !s) std::abort();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (!w->keepable[i] && !s->maskable[i]) std::abort();
  }
}

void check_streamed_masking(std::string_view text, std::size_t block, std::size_t piece) {
  kyv::security::StreamRedactor at_once(text.size() + 1);
  const std::string whole = at_once.push(text) + at_once.finish();
  if (whole != kyv::security::redact(text)) std::abort();
  check_masked_once(whole);
  kyv::security::StreamRedactor stream(block);
  std::string streamed;
  for (std::size_t at = 0; at < text.size(); at += piece) streamed += stream.push(text.substr(at, piece));
  streamed += stream.finish();
  // The library never fails on a line: a failure costs the line.
  if (at_once.failed_lines() != 0 || stream.failed_lines() != 0) std::abort();

  const auto in = lines_of(text);
  const auto w = lines_of(whole);
  const auto s = lines_of(streamed);
  if (w.size() != in.size() || s.size() != in.size()) std::abort();
  bool long_line_before = false;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (blank_line(in[i])) long_line_before = false;
    const bool held_whole = in[i].size() + 1 <= block && !long_line_before;
    if (in[i].size() + 1 > block) long_line_before = true;
    if (held_whole) {
      if (s[i] != w[i]) std::abort();
    } else {
      check_nothing_let_out(in[i], w[i], s[i]);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto hosts : {kyv::security::HostList{}, kyv::security::HostList(kyv::security::MOJANG_HOSTS)}) {
    auto url = kyv::security::validate_https(text, hosts);
    if (!url) continue;
    // The text handed to the fetcher names the host that was checked.
    auto again = kyv::security::validate_https(url->text, hosts);
    if (!again || again->host != url->host || again->text != url->text) std::abort();
  }
  (void)kyv::security::safe_relative_path(text);
  check_masked_once(kyv::security::redact(text));
  if (size >= 2) check_streamed_masking(text.substr(2), 64 + std::size_t{data[0]} * 4, 1 + std::size_t{data[1]});
  return 0;
}
