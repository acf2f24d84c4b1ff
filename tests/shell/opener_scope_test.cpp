#include "shell/opener_scope.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include "escaped_text.hpp"

namespace kyv::shell {
namespace {

struct OpenerCase {
  const char* url;
  const char* opened;  // nullptr: refused
};

void PrintTo(const OpenerCase& c, std::ostream* out) { print_escaped(c.url, out); }

class OpenerScope : public testing::TestWithParam<OpenerCase> {};

TEST_P(OpenerScope, OpensOnlyHttpsPagesOfTheAllowedHosts) {
  const auto hosts = opener_hosts("kyv-talma.example");
  const auto target = opener_target(GetParam().url, hosts);
  if (GetParam().opened == nullptr) {
    ASSERT_FALSE(target.has_value()) << *target;
    EXPECT_NE(target.error().find("not allowed to open"), std::string::npos) << target.error();
  } else {
    ASSERT_TRUE(target.has_value()) << target.error();
    EXPECT_EQ(*target, GetParam().opened);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OpenerScope,
    testing::Values(
        // The three hosts, any path.
        OpenerCase{"https://kyv-talma.example/register/", "https://kyv-talma.example/register/"},
        OpenerCase{"https://www.microsoft.com/link", "https://www.microsoft.com/link"},
        OpenerCase{"https://www.xbox.com/live", "https://www.xbox.com/live"},
        OpenerCase{"https://www.xbox.com/live?x=1#top", "https://www.xbox.com/live?x=1#top"},
        OpenerCase{"HTTPS://WWW.Microsoft.COM/link", "https://www.microsoft.com/link"},
        OpenerCase{"https://www.microsoft.com:443/link", "https://www.microsoft.com/link"},
        // Other schemes and ports.
        OpenerCase{"http://www.microsoft.com/link", nullptr}, OpenerCase{"ftp://www.xbox.com/", nullptr},
        OpenerCase{"file:///etc/passwd", nullptr}, OpenerCase{"javascript:alert(1)", nullptr},
        OpenerCase{"https://www.microsoft.com:8443/link", nullptr},
        // Exact host only: look-alikes, subdomains, parents, a trailing dot.
        OpenerCase{"https://www.microsoft.com.evil.example/", nullptr},
        OpenerCase{"https://evil-www.microsoft.com/", nullptr}, OpenerCase{"https://login.microsoft.com/", nullptr},
        OpenerCase{"https://microsoft.com/", nullptr}, OpenerCase{"https://www.microsoft.com./link", nullptr},
        OpenerCase{"https://sub.kyv-talma.example/", nullptr}, OpenerCase{"https://kyv-talma.example.com/", nullptr},
        OpenerCase{"https://%77ww.microsoft.com/x", "https://www.microsoft.com/x"},
        OpenerCase{"https://www.xn--micrsoft-c5a.com/", nullptr},
        OpenerCase{"https://www.micrоsoft.com/", nullptr},  // Cyrillic о
        // A user name or password hides the real host from a reader of the address.
        OpenerCase{"https://www.microsoft.com@evil.example/", nullptr},
        OpenerCase{"https://user:pass@www.microsoft.com/", nullptr},
        OpenerCase{"https://user@www.microsoft.com/", nullptr},
        // A browser reads a backslash as a path separator (evil.example), curl as part of userinfo.
        OpenerCase{"https://evil.example\\@www.microsoft.com/", nullptr},
        OpenerCase{"https://www.microsoft.com\\@evil.example/", nullptr},
        // Blanks and control characters.
        OpenerCase{" https://www.microsoft.com/", nullptr}, OpenerCase{"https://www.microsoft.com/a b", nullptr},
        OpenerCase{"https://www.microsoft.com/\n", nullptr},
        // Not an address at all.
        OpenerCase{"", nullptr}, OpenerCase{"www.microsoft.com/link", nullptr},
        OpenerCase{"https:www.microsoft.com/", nullptr}));

}  // namespace
}  // namespace kyv::shell
