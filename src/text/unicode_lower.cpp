/*
 * Lower-cases UTF-8 text with ICU in three steps: convert to UTF-16 (invalid bytes become U+FFFD),
 * apply the full lower-case mapping, then convert back to UTF-8. Each step sizes its buffer from
 * its input. If the first conversion fails, the result is an empty string. If the lowering fails,
 * the converted source is returned unlowered.
 */
#include "text/unicode_lower.hpp"

#include <climits>
#include <vector>

#include <unicode/ustring.h>
#include <unicode/utypes.h>

namespace kyv::text {
namespace {

constexpr UChar32 kReplacement = 0xFFFD;

std::u16string to_utf16(std::string_view utf8) {
  // Valid UTF-8 never needs more UTF-16 units than it has bytes. The extra unit leaves room for
  // ICU's terminator, and the overflow branch below covers any shortfall.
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
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string to_utf8(const std::u16string& utf16) {
  // Three bytes per unit is always enough: a BMP unit takes at most 3 UTF-8 bytes, and a surrogate
  // pair (2 units) takes 4.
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

std::string unicode_lower(std::string_view utf8) {
  if (utf8.size() > INT32_MAX / 4) return std::string(utf8);  // beyond ICU's lengths; never met
  const std::u16string source = to_utf16(utf8);
  // Full mappings can lengthen a text ("İ" becomes "i" and a combining dot): retry with the
  // length ICU reports.
  std::u16string lowered(source.size() + 8, u'\0');
  // The first attempt uses the source length plus 8 units. On overflow, ICU reports the needed
  // length, the buffer is resized to it, and the second attempt fits.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    // The empty locale id selects the root locale, so no language-specific tailoring applies.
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
  // This is reached only when lowering fails. The text still comes back through UTF-16, with
  // invalid bytes already replaced.
  return to_utf8(source);
}

}  // namespace kyv::text
