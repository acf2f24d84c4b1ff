/*
 * Decides whether a manifest entry concerns this machine and whether a file on disk is an entry's
 * file. Each exclusion text is trimmed of Unicode white space and lower-cased, then compared with
 * each name in platform::kModExclusionPlatforms. An entry applies unless it is server-only or
 * excluded. A file matches only through a size and SHA-256 check.
 */
#include "updater/applicable.hpp"

#include <glib.h>

#include <memory>

#include "downloads/file_check.hpp"
#include "platform/os.hpp"

namespace kyv::updater {
namespace {

struct GFreeDeleter {
  void operator()(char* p) const { g_free(p); }
};

// Unicode White_Space: GLib's space test leaves out VT and NEL.
bool is_white_space(gunichar c) { return g_unichar_isspace(c) || c == 0x0B || c == 0x85; }

std::string_view trim(std::string_view text) {
  // Text that is not valid UTF-8 is returned untrimmed, since stepping by characters needs valid
  // input.
  if (!g_utf8_validate_len(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  const char* begin = text.data();
  const char* end = begin + text.size();
  while (begin < end && is_white_space(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    // Steps back one character at a time. A null result means no character start remains after
    // begin.
    const char* last = g_utf8_find_prev_char(begin, end);
    if (last == nullptr || !is_white_space(g_utf8_get_char(last))) break;
    end = last;
  }
  return {begin, static_cast<std::size_t>(end - begin)};
}

}  // namespace

std::string lower_text(std::string_view text) {
  if (g_utf8_validate_len(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    std::unique_ptr<char, GFreeDeleter> down(g_utf8_strdown(text.data(), static_cast<gssize>(text.size())));
    if (down) return std::string(down.get());
  }
  // For invalid UTF-8, or when GLib returns nothing, only ASCII letters are lowered and every
  // other byte is kept.
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool excluded_here(const manifests::ModEntry& entry) {
  for (const auto& value : entry.exclude_platforms) {
    const auto folded = lower_text(trim(value));
    for (const auto platform : platform::kModExclusionPlatforms) {
      if (folded == platform) return true;
    }
  }
  return false;
}

bool applicable_here(const manifests::ModEntry& entry) {
  return entry.side != manifests::ModSide::server && !excluded_here(entry);
}

bool file_matches_entry(const std::filesystem::path& path, const manifests::ModEntry& entry) {
  // Without a digest there is nothing to verify against, so the file never counts as the entry's.
  if (!entry.sha256) return false;
  return downloads::verify_file(path, entry.file_size, downloads::ExpectedHash::sha256(*entry.sha256)).has_value();
}

}  // namespace kyv::updater
