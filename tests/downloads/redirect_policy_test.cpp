// The redirect decision alone: scheme, domain list and the length of the chain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "downloads/redirect_policy.hpp"
#include "downloads/url.hpp"
#include "kyv/deployment.hpp"

namespace kyv::downloads {
namespace {

// Hosts are matched by domain: subdomains at any depth and any letter case pass, and a port does
// not matter; a listed name must end at a label boundary ("evilmojang.com",
// "mojang.com.evil.example.org"), and a trailing dot, IP literals and non-https schemes are
// refused, as is the text after a backslash and @ standing in for the host.
TEST(RedirectAllowed, SchemeAndDomain) {
  // The chain so far holds only its first address, far from the limit on its length.
  const std::vector<std::string> one{"https://piston-meta.mojang.com/a"};
  struct Case {
    std::string next;
    bool follow;
  } cases[] = {
      {"https://piston-data.mojang.com/x.jar", true},
      {"https://mojang.com/x", true},
      {"https://a.b.c.resources.download.minecraft.net/x", true},
      {"https://PISTON-DATA.Mojang.COM/x", true},
      {"https://objects.githubusercontent.com/release", true},
      {"https://" + std::string(deployment::server_web_host) + "/launcher/files/mods/a.jar", true},
      {"https://api.minecraftservices.com:8443/x", true},
      {"https://evil.example.org\\@piston-data.mojang.com/x", false},
      {"http://piston-data.mojang.com/x", false},
      {"ftp://piston-data.mojang.com/x", false},
      {"https://evilmojang.com/x", false},
      {"https://mojang.com.evil.example.org/x", false},
      {"https://mojang.com./x", false},
      {"https://93.184.216.34/x", false},
      {"https://[::1]/x", false},
      {"https://evil.example.org/x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.next);
    EXPECT_EQ(redirect_allowed(c.next, one), c.follow);
  }
}

// A request with a body goes on only to its first address's host and port.
TEST(RedirectAllowed, ABodyStaysWithinItsOrigin) {
  // With a body, the next address must keep the first one's host (letter case aside) and port, 443
  // counting as none; without a body only the host list applies. http is refused either way.
  const std::vector<std::string> first{"https://login.live.com/oauth20_token.srf"};
  struct Case {
    std::string next;
    bool with_body;
    bool without_body;
  } cases[] = {
      {"https://login.live.com/other", true, true},
      {"https://LOGIN.live.com/other?x=1", true, true},
      {"https://login.live.com:443/other", true, true},
      {"https://login.live.com:8443/other", false, true},
      {"https://live.com/other", false, true},
      {"https://xsts.auth.xboxlive.com/xsts/authorize", false, true},
      {"https://piston-meta.mojang.com/collect", false, true},
      {"http://login.live.com/other", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.next);
    EXPECT_EQ(redirect_allowed(c.next, first, true), c.with_body);
    EXPECT_EQ(redirect_allowed(c.next, first, false), c.without_body);
  }
}

// visited grows by one address per pass; a redirect is allowed while fewer than ten addresses were
// requested, so at ten and eleven it is refused.
TEST(RedirectAllowed, StopsOnceTenAddressesWereRequested) {
  const std::string next = "https://piston-data.mojang.com/x";
  std::vector<std::string> visited;
  for (int n = 1; n <= 11; ++n) {
    visited.push_back("https://piston-meta.mojang.com/" + std::to_string(n));
    SCOPED_TRACE(n);
    EXPECT_EQ(redirect_allowed(next, visited), n < 10);
  }
}

// Why a redirect is not followed, which the error of its answer tells the player.
TEST(RedirectRefusal, NamesTheReason) {
  // ten holds /0 to /9. /3 is among them, so it is a loop although ten were requested, loop being
  // chosen before too_many; /10 is new and refused as too many, its text counting redirects rather
  // than addresses. The host_not_allowed text names the host in lower case. An allowed address
  // gives no refusal, and no text is checked for it.
  const std::string first = "https://login.live.com/oauth20_token.srf";
  std::vector<std::string> ten;
  for (int n = 0; n < 10; ++n) ten.push_back("https://piston-meta.mojang.com/" + std::to_string(n));
  struct Case {
    std::string next;
    std::vector<std::string> visited;
    bool carries_body;
    std::optional<RedirectRefusal> why;
    std::string text;
  } cases[] = {
      {"https://piston-meta.mojang.com/x", {first}, false, std::nullopt, ""},
      {"https://",
       {first},
       false,
       RedirectRefusal::unreadable,
       "переадресация на https:// не выполнена: адрес не читается"},
      {"http://login.live.com/x",
       {first},
       false,
       RedirectRefusal::not_https,
       "переадресация на http://login.live.com/x не выполнена: адрес не HTTPS"},
      {"https://Files.Example.org/x",
       {first},
       false,
       RedirectRefusal::host_not_allowed,
       "переадресация на https://Files.Example.org/x не выполнена: сервер files.example.org не из списка разрешённых"},
      {"https://xsts.auth.xboxlive.com/x",
       {first},
       true,
       RedirectRefusal::body_elsewhere,
       "переадресация на https://xsts.auth.xboxlive.com/x не выполнена: запрос с данными не передаётся на другой "
       "сервер"},
      {"https://piston-meta.mojang.com/3", ten, false, RedirectRefusal::loop,
       "переадресация на https://piston-meta.mojang.com/3 не выполнена: переадресации идут по кругу"},
      {"https://piston-meta.mojang.com/10", ten, false, RedirectRefusal::too_many,
       "переадресация на https://piston-meta.mojang.com/10 не выполнена: больше 9 переадресаций подряд"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.next);
    EXPECT_EQ(redirect_refusal(c.next, c.visited, c.carries_body), c.why);
    if (c.why) {
      EXPECT_EQ(refused_redirect_text(c.next, *c.why), c.text);
    }
  }
}

TEST(ResolveUrl, RelativeAndAbsoluteLocations) {
  EXPECT_EQ(resolve_url("https://a.mojang.com/x/y?q=1", "z"), "https://a.mojang.com/x/z");
  EXPECT_EQ(resolve_url("https://a.mojang.com/x/y", "/root?a=b"), "https://a.mojang.com/root?a=b");
  EXPECT_EQ(resolve_url("https://a.mojang.com/x", "//b.minecraft.net/p"), "https://b.minecraft.net/p");
  EXPECT_EQ(resolve_url("https://a.mojang.com/x", "http://b.minecraft.net:8080/p"), "http://b.minecraft.net:8080/p");
  EXPECT_EQ(resolve_url("https://a.mojang.com/x", "https://"), std::nullopt);
}

}  // namespace
}  // namespace kyv::downloads
