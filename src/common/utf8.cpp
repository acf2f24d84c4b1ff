/*
 * Checks, repairs, measures, trims and lower-cases UTF-8 text. Every scan steps through the bytes
 * with decode, which takes one well-formed sequence or one stray byte at a time. The public
 * functions differ mainly in what they do with a stray byte (a negative code point) or NUL: refuse
 * it, replace it with U+FFFD, or re-encode it as Latin-1. Trimming narrows a view of the caller's
 * bytes from both ends. Lower-casing goes through ICU's UTF-16 functions, converting there and
 * back with U+FFFD substituted for anything ill-formed.
 */
#include "common/utf8.hpp"

#include <climits>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>
#include <unicode/utypes.h>

namespace kyv::common {
namespace {

constexpr UChar32 kReplacement = 0xFFFD;
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// The code point at `i` and the bytes it takes, or a negative code point for a byte that starts
// no well-formed sequence (taking that one byte, so the next scan starts at the byte after it).
struct Decoded {
  UChar32 c;
  std::size_t length;
};

Decoded decode(std::string_view bytes, std::size_t i) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int64_t>(bytes.size());
  auto next = static_cast<std::int64_t>(i);
  UChar32 c = 0;
  U8_NEXT(s, next, length, c);
  // U8_NEXT may move past several bytes of a broken sequence, but taking only one lets the next
  // scan start at the byte after it. So "\xE2\x82A" gives two stray bytes, then "A".
  if (c < 0) return {c, 1};
  return {c, static_cast<std::size_t>(next) - i};
}

// Bytes of the white-space character at the end of `text`, or 0. A sequence ending the text is
// found by its length alone, since a lead byte is never a continuation byte; white space takes at
// most three bytes.
std::size_t trailing_white_space(std::string_view text) {
  // Example: for text ending in U+0085 (C2 85), width 1 sees a lone continuation byte, which
  // decodes as stray and gives 0. Width 2 decodes C2 85 as a two-byte white-space character, so 2
  // is returned.
  for (std::size_t width = 1; width <= 3 && width <= text.size(); ++width) {
    if (leading_white_space(text.substr(text.size() - width)) == width) return width;
  }
  return 0;
}

bool well_formed(std::string_view bytes, bool nul_allowed) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto d = decode(bytes, i);
    // NUL decodes as code point 0 taking one byte, so it fails the check only when not allowed.
    if (d.c < 0 || (d.c == 0 && !nul_allowed)) return false;
    i += d.length;
  }
  return true;
}

std::u16string to_utf16(std::string_view utf8) {
  // A UTF-8 sequence never gives more UTF-16 units than it has bytes, so size + 1 (room for ICU's
  // terminating NUL) should hold the result. The retry uses the length ICU reports if it ever
  // falls short.
  std::u16string out(utf8.size() + 1, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &length, utf8.data(),
                       static_cast<int32_t>(utf8.size()), kReplacement, nullptr, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(length) + 1, u'\0');
    status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &length, utf8.data(),
                         static_cast<int32_t>(utf8.size()), kReplacement, nullptr, &status);
  }
  // A failed conversion gives empty text.
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string to_utf8(const std::u16string& utf16) {
  // Each UTF-16 unit gives at most three UTF-8 bytes: a surrogate pair gives four from two units,
  // and a lone surrogate gives U+FFFD's three. So this buffer needs no retry.
  std::string out(utf16.size() * 3 + 1, '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length,
                     reinterpret_cast<const UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()), kReplacement,
                     nullptr, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace

bool is_utf8(std::string_view bytes) { return well_formed(bytes, false); }

bool is_utf8_allowing_nul(std::string_view bytes) { return well_formed(bytes, true); }

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto d = decode(bytes, i);
    // d.c is 0 for NUL, so NUL is replaced along with stray bytes: "a\0\xFF" becomes "a" followed
    // by two U+FFFD.
    if (d.c <= 0) {
      out += kReplacementUtf8;
    } else {
      out += bytes.substr(i, d.length);
    }
    i += d.length;
  }
  return out;
}

std::string utf8_with_latin1_bytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto d = decode(bytes, i);
    // A stray byte is always 0x80 or above, since ASCII always decodes, so it becomes a two-byte
    // sequence. For example, 0xE9 gives 0xC0|3 = 0xC3 and 0x80|0x29 = 0xA9, the UTF-8 of U+00E9.
    if (d.c < 0) {
      const auto byte = static_cast<unsigned char>(bytes[i]);
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    } else {
      out += bytes.substr(i, d.length);
    }
    i += d.length;
  }
  return out;
}

std::size_t sequence_length(std::string_view bytes) { return bytes.empty() ? 0 : decode(bytes, 0).length; }

std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  // Stepping by decode's length keeps the count in step with sequence_length: "é\xFF" counts 2.
  for (std::size_t i = 0; i < text.size(); i += decode(text, i).length) ++count;
  return count;
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0; }

std::size_t leading_white_space(std::string_view text) {
  if (text.empty()) return 0;
  const auto d = decode(text, 0);
  // NUL (0) and stray bytes (negative) are excluded before the property lookup.
  return d.c > 0 && is_white_space(static_cast<char32_t>(d.c)) ? d.length : 0;
}

std::string_view trim_white_space(std::string_view text) {
  while (const auto n = leading_white_space(text)) text.remove_prefix(n);
  while (const auto n = trailing_white_space(text)) text.remove_suffix(n);
  // The result views the caller's bytes, so it lives only as long as they do. A stray byte or NUL
  // at either end stops the trimming on that side.
  return text;
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::string unicode_lower(std::string_view utf8) {
  if (utf8.size() > INT32_MAX / 4) return std::string(utf8);  // beyond ICU's lengths; never met
  const std::u16string source = to_utf16(utf8);
  // Full mappings can lengthen a text ("İ" becomes "i" and a combining dot): retry with the
  // length ICU reports.
  std::u16string lowered(source.size() + 8, u'\0');
  // At most two attempts. The first may report overflow along with the needed length, and the
  // second writes into a buffer of exactly that size.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        u_strToLower(reinterpret_cast<UChar*>(lowered.data()), static_cast<int32_t>(lowered.size()),
                     reinterpret_cast<const UChar*>(source.data()), static_cast<int32_t>(source.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      lowered.assign(static_cast<std::size_t>(length), u'\0');
      continue;
    }
    if (U_FAILURE(status)) break;
    lowered.resize(static_cast<std::size_t>(length));
    return to_utf8(lowered);
  }
  // When lowering fails, the text comes back unlowered, though bytes that were not UTF-8 have
  // already become U+FFFD in to_utf16.
  return to_utf8(source);
}

}  // namespace kyv::common
