#pragma once
// The one room for UTF-8 text from outside (file names, mod metadata, service replies, child
// output): checking it, showing it when it is not, white space and lower-casing.
//
//   if (!common::is_utf8(name)) return fail(invalid_mod_name());       // a name never holds NUL
//   log.write(level, common::lossy_utf8(child_output));                // always valid text
//   const auto id = common::unicode_lower(common::trim_white_space(value));   // " JEI " -> "jei"
//
// A name or value that holds NUL counts as not UTF-8 here: every C interface it meets (paths,
// GTK, the log) would cut it short there. Only a whole file's text is checked with NUL allowed,
// so its reader can point at the NUL. Lower-casing is Unicode's full mapping under the root
// locale, the same whatever the process locale is (GTK sets it from the user's environment, and
// a Turkish locale would map "I" to dotless "ı").
#include <cstddef>
#include <string>
#include <string_view>

namespace kyv::common {

// Well-formed UTF-8 without NUL: no stray or missing continuation bytes, no overlong forms, no
// surrogates, nothing past U+10FFFF, no NUL byte.
[[nodiscard]] bool is_utf8(std::string_view bytes);

// Well-formed UTF-8 in which NUL is a character like any other (a file zeroed by a crash is text;
// the record's reader refuses the NUL with its position).
[[nodiscard]] bool is_utf8_allowing_nul(std::string_view bytes);

// The bytes as text that passes is_utf8: each byte that starts no well-formed sequence, and each
// NUL, becomes U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// The bytes as UTF-8, each byte that starts no well-formed sequence taken as the Latin-1
// character it is: what a file saved by an editor in a Western code page meant. NUL stays.
[[nodiscard]] std::string utf8_with_latin1_bytes(std::string_view bytes);

// Bytes of the well-formed sequence at the start of `bytes`, or 1 for a byte that starts none (so
// a scan steps over one character, or one stray byte, at a time). 0 for empty text.
[[nodiscard]] std::size_t sequence_length(std::string_view bytes);

// Characters in the text, each byte that starts no well-formed sequence counting as one.
[[nodiscard]] std::size_t character_count(std::string_view text);

// Unicode's White_Space property (U+000B and U+0085 included, U+200B not).
[[nodiscard]] bool is_white_space(char32_t c);

// Bytes of the white-space character at the start of `text`, or 0 (also for a byte that starts no
// well-formed sequence: a stray byte is never white space).
[[nodiscard]] std::size_t leading_white_space(std::string_view text);

// The text without Unicode white space at either end. Bytes that are not UTF-8, and NUL, are no
// white space: they stay, and so does everything between them and the text's ends.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// Nothing but Unicode white space (empty text too); a stray byte or NUL is not blank.
[[nodiscard]] bool is_blank(std::string_view text);

// Unicode's full lower-case mapping under the root locale. Bytes that are not UTF-8 become U+FFFD
// first.
[[nodiscard]] std::string unicode_lower(std::string_view utf8);

}  // namespace kyv::common
