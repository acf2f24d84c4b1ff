// The address check, the relative-path check and the masking of secrets, on any text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "security/host_lists.hpp"
#include "security/https_url.hpp"
#include "security/redact.hpp"
#include "security/relative_path.hpp"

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
  (void)kyv::security::redact(text);
  return 0;
}
