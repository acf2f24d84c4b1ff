// The address check, the relative-path check and the masking of secrets, on any text.
//
// Masking property, for the text after the input's first two bytes, masked whole and masked
// streamed (the block size from the first byte, the size of the pieces pushed from the second):
// both keep every line feed, and the library fails on no line. A line the stream holds whole with
// all it depends on (no longer than the block, and no line longer than the block between it and
// the blank line before it, or the text's start: a blank line ends what a line reaches into)
// comes out streamed as it does whole; of any other line, no value that the whole masking masks
// is let through: a line the stream leaves as it was is one the whole masking leaves as it was
// too. Masking a masked text changes nothing (the launcher's own log is masked when written and
// again when exported), for the whole input and for the text after its first two bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
    if (held_whole ? s[i] != w[i] : s[i] == in[i] && w[i] != in[i]) std::abort();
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
