#include "security/https_url.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "kyv/deployment.hpp"
#include "printable.hpp"
#include "security/host_lists.hpp"

namespace kyv::security {
namespace {

const HostList kAnyHost{};

struct Accepted {
  std::string url;
  HostList hosts;
  std::string host;
  std::uint16_t port;
  std::string path_and_query;
  std::string text;
};

void PrintTo(const Accepted& c, std::ostream* out) { print_escaped(c.url, out); }

class ValidateHttpsAccepts : public testing::TestWithParam<Accepted> {};

TEST_P(ValidateHttpsAccepts, GivesTheAddressAsItWillBeFetched) {
  const Accepted& c = GetParam();
  auto parsed = validate_https(c.url, c.hosts);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().code << ": " << parsed.error().detail.value_or("");
  EXPECT_EQ(parsed->scheme, "https");
  EXPECT_EQ(parsed->host, c.host);
  EXPECT_EQ(parsed->port, c.port);
  EXPECT_EQ(parsed->path_and_query, c.path_and_query);
  EXPECT_EQ(parsed->text, c.text);
}

const std::string kServer(deployment::server_web_host);

INSTANTIATE_TEST_SUITE_P(
    Table, ValidateHttpsAccepts,
    testing::Values(
        // Each list admits the real addresses of its purpose.
        Accepted{"https://piston-meta.mojang.com/mc/game/version_manifest_v2.json", MOJANG_HOSTS,
                 "piston-meta.mojang.com", 443, "/mc/game/version_manifest_v2.json",
                 "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json"},
        Accepted{"https://resources.download.minecraft.net/ab/abcdef", MOJANG_HOSTS, "resources.download.minecraft.net",
                 443, "/ab/abcdef", "https://resources.download.minecraft.net/ab/abcdef"},
        Accepted{"https://minecraft.net/", MOJANG_HOSTS, "minecraft.net", 443, "/", "https://minecraft.net/"},
        Accepted{"https://a.b.c.d.libraries.minecraft.net/x", MOJANG_HOSTS, "a.b.c.d.libraries.minecraft.net", 443,
                 "/x", "https://a.b.c.d.libraries.minecraft.net/x"},
        Accepted{"https://" + kServer + "/api/v1/auth/login", SERVER_HOSTS, kServer, 443, "/api/v1/auth/login",
                 "https://" + kServer + "/api/v1/auth/login"},
        Accepted{"https://cdn." + kServer + "/mods/a.jar", SERVER_HOSTS, "cdn." + kServer, 443, "/mods/a.jar",
                 "https://cdn." + kServer + "/mods/a.jar"},
        Accepted{"https://login.live.com/oauth20_connect.srf", MICROSOFT_LOGIN_HOSTS, "login.live.com", 443,
                 "/oauth20_connect.srf", "https://login.live.com/oauth20_connect.srf"},
        Accepted{"https://www.microsoft.com/link", MICROSOFT_HOSTS, "www.microsoft.com", 443, "/link",
                 "https://www.microsoft.com/link"},
        Accepted{"https://api.minecraftservices.com/minecraft/profile", MINECRAFT_SERVICES_HOSTS,
                 "api.minecraftservices.com", 443, "/minecraft/profile",
                 "https://api.minecraftservices.com/minecraft/profile"},
        Accepted{"https://api.adoptium.net/v3/assets/latest/21/hotspot?architecture=x64&image_type=jre",
                 ADOPTIUM_API_HOSTS, "api.adoptium.net", 443,
                 "/v3/assets/latest/21/hotspot?architecture=x64&image_type=jre",
                 "https://api.adoptium.net/v3/assets/latest/21/hotspot?architecture=x64&image_type=jre"},
        Accepted{"https://github.com/adoptium/temurin21-binaries/releases/download/x/jre.tar.gz", JAVA_DOWNLOAD_HOSTS,
                 "github.com", 443, "/adoptium/temurin21-binaries/releases/download/x/jre.tar.gz",
                 "https://github.com/adoptium/temurin21-binaries/releases/download/x/jre.tar.gz"},
        Accepted{"https://packages.adoptium.net/jre.tar.gz", JAVA_DOWNLOAD_HOSTS, "packages.adoptium.net", 443,
                 "/jre.tar.gz", "https://packages.adoptium.net/jre.tar.gz"},
        Accepted{"https://maven.neoforged.net/releases/net/neoforged/neoforge/21.1.238/i.jar.sha256", NEOFORGE_HOSTS,
                 "maven.neoforged.net", 443, "/releases/net/neoforged/neoforge/21.1.238/i.jar.sha256",
                 "https://maven.neoforged.net/releases/net/neoforged/neoforge/21.1.238/i.jar.sha256"},
        // Scheme and host are compared lower-cased; the text handed on carries the lower-case host.
        Accepted{"HTTPS://PISTON-META.Mojang.COM/V1/A.json", MOJANG_HOSTS, "piston-meta.mojang.com", 443, "/V1/A.json",
                 "https://piston-meta.mojang.com/V1/A.json"},
        // Port, query and fragment play no part in the host test; a default port is dropped.
        Accepted{"https://minecraft.net:8443/a?b=c#top", MOJANG_HOSTS, "minecraft.net", 8443, "/a?b=c",
                 "https://minecraft.net:8443/a?b=c#top"},
        Accepted{"https://minecraft.net:443/a", MOJANG_HOSTS, "minecraft.net", 443, "/a", "https://minecraft.net/a"},
        // A percent-encoded host is what libcurl connects to once decoded: checked and handed on decoded.
        Accepted{"https://%6Dinecraft.net/x", MOJANG_HOSTS, "minecraft.net", 443, "/x", "https://minecraft.net/x"},
        // Dot segments go the way a browser takes them.
        Accepted{"https://minecraft.net/a/../b/./c", MOJANG_HOSTS, "minecraft.net", 443, "/b/c",
                 "https://minecraft.net/b/c"},
        // The empty list admits any https host, addresses included.
        Accepted{"https://user.auth.xboxlive.com/user/authenticate", kAnyHost, "user.auth.xboxlive.com", 443,
                 "/user/authenticate", "https://user.auth.xboxlive.com/user/authenticate"},
        Accepted{"https://127.0.0.1:8443/x", kAnyHost, "127.0.0.1", 8443, "/x", "https://127.0.0.1:8443/x"},
        Accepted{"https://[::1]/x", kAnyHost, "[::1]", 443, "/x", "https://[::1]/x"},
        Accepted{"https://[::ABCD]/x", kAnyHost, "[::abcd]", 443, "/x", "https://[::abcd]/x"},
        Accepted{"https://evil.example./x", kAnyHost, "evil.example.", 443, "/x", "https://evil.example./x"},
        // A percent-encoded IPv4 shorthand is handed on as the address the fetcher would read it as.
        Accepted{"https://%31%32%37.1/x", kAnyHost, "127.0.0.1", 443, "/x", "https://127.0.0.1/x"},
        Accepted{"https://%30x7f.%31/", kAnyHost, "127.0.0.1", 443, "/", "https://127.0.0.1/"},
        // Blanks in the path and query are taken and encoded, as a browser does.
        Accepted{"https://" + kServer + "/mods/My Mod 1.2.jar", SERVER_HOSTS, kServer, 443, "/mods/My%20Mod%201.2.jar",
                 "https://" + kServer + "/mods/My%20Mod%201.2.jar"},
        Accepted{"https://minecraft.net/a b?c d#e f", MOJANG_HOSTS, "minecraft.net", 443, "/a%20b?c%20d",
                 "https://minecraft.net/a%20b?c%20d#e%20f"}));

struct Refused {
  std::string url;
  HostList hosts;
  std::string code;
  // Checked when set; INVALID_URL details are the parser's own wording.
  std::optional<std::string> detail;
};

void PrintTo(const Refused& c, std::ostream* out) { print_escaped(c.url, out); }

class ValidateHttpsRefuses : public testing::TestWithParam<Refused> {};

TEST_P(ValidateHttpsRefuses, WithTheRightCode) {
  const Refused& c = GetParam();
  auto parsed = validate_https(c.url, c.hosts);
  ASSERT_FALSE(parsed.has_value()) << "accepted as " << parsed->text;
  EXPECT_EQ(parsed.error().code, c.code);
  EXPECT_FALSE(parsed.error().retryable);
  ASSERT_TRUE(parsed.error().detail.has_value());
  if (c.detail) {
    EXPECT_EQ(*parsed.error().detail, *c.detail);
  } else {
    EXPECT_FALSE(parsed.error().detail->empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    HostBypass, ValidateHttpsRefuses,
    testing::Values(
        // Look-alikes: an entry followed by more labels, or the same letters without the dot.
        Refused{"https://minecraft.net.evil.com/", MOJANG_HOSTS, "HOST_NOT_ALLOWED", "minecraft.net.evil.com"},
        Refused{"https://evilminecraft.net/", MOJANG_HOSTS, "HOST_NOT_ALLOWED", "evilminecraft.net"},
        Refused{"https://login.live.com.evil.com/oauth20_token.srf", MICROSOFT_LOGIN_HOSTS, "HOST_NOT_ALLOWED",
                "login.live.com.evil.com"},
        Refused{"https://live.com/", MICROSOFT_LOGIN_HOSTS, "HOST_NOT_ALLOWED", "live.com"},
        Refused{"https://evil.com/?next=https://minecraft.net/", MOJANG_HOSTS, "HOST_NOT_ALLOWED", "evil.com"},
        Refused{"https://evil.com#@minecraft.net/", MOJANG_HOSTS, "HOST_NOT_ALLOWED", "evil.com"},
        Refused{"https://" + kServer + ".evil.com/", SERVER_HOSTS, "HOST_NOT_ALLOWED", kServer + ".evil.com"},
        Refused{"https://piston-meta.mojang.com/", SERVER_HOSTS, "HOST_NOT_ALLOWED", "piston-meta.mojang.com"},
        // Trailing dots and empty labels name no entry.
        Refused{"https://minecraft.net./", MOJANG_HOSTS, "HOST_NOT_ALLOWED", "minecraft.net."},
        Refused{"https://libraries.minecraft.net./", MOJANG_HOSTS, "HOST_NOT_ALLOWED", "libraries.minecraft.net."},
        Refused{"https://.minecraft.net/", MOJANG_HOSTS, "HOST_NOT_ALLOWED", ".minecraft.net"},
        Refused{"https://evil.com%2e.minecraft.net/", MOJANG_HOSTS, "HOST_NOT_ALLOWED", "evil.com..minecraft.net"},
        // Addresses never match a name.
        Refused{"https://127.0.0.1/", MOJANG_HOSTS, "HOST_NOT_ALLOWED", "127.0.0.1"},
        Refused{"https://0x7f.1/", MOJANG_HOSTS, "HOST_NOT_ALLOWED", "127.0.0.1"},
        Refused{"https://[::1]/", MOJANG_HOSTS, "HOST_NOT_ALLOWED", "[::1]"},
        Refused{"https://%31%32%37.1/", MOJANG_HOSTS, "HOST_NOT_ALLOWED", "127.0.0.1"},
        // Punycode is compared as the ASCII name it is.
        Refused{"https://xn--mnecraft-5ng.net/", MOJANG_HOSTS, "HOST_NOT_ALLOWED", "xn--mnecraft-5ng.net"},
        // User names play no part: the host after "@" is the one checked and connected to.
        Refused{"https://minecraft.net@evil.com/", MOJANG_HOSTS, "HOST_NOT_ALLOWED", "evil.com"},
        Refused{"https://minecraft.net:443@evil.com/", MOJANG_HOSTS, "HOST_NOT_ALLOWED", "evil.com"},
        // Backslashes: libcurl connects to minecraft.net, a browser to evil.com.
        Refused{"https://evil.com\\@minecraft.net/", MOJANG_HOSTS, "INVALID_URL", "backslash in the address"},
        Refused{"https://evil.com:443\\@minecraft.net/", MOJANG_HOSTS, "INVALID_URL", "backslash in the address"},
        Refused{"https://minecraft.net/a\\b", MOJANG_HOSTS, "INVALID_URL", "backslash in the address"},
        Refused{"https://evil.com\\@minecraft.net/", kAnyHost, "INVALID_URL", "backslash in the address"},
        // International and encoded non-ASCII names: refused rather than guessed at.
        Refused{"https://m\xd1\x96necraft.net/", MOJANG_HOSTS, "INVALID_URL", std::nullopt},      // Cyrillic i
        Refused{"https://\xef\xbd\x8dinecraft.net/", MOJANG_HOSTS, "INVALID_URL", std::nullopt},  // fullwidth m
        Refused{"https://libraries.\xef\xbd\x8dinecraft.net/", MOJANG_HOSTS, "INVALID_URL", std::nullopt},
        Refused{"https://%D1%96.minecraft.net/", MOJANG_HOSTS, "INVALID_URL", std::nullopt},
        Refused{"https://\xd0\xbf\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80.example/", kAnyHost, "INVALID_URL",
                std::nullopt},
        // A browser reads these as minecraft.net; libcurl does not, so they are refused.
        Refused{"https:minecraft.net/x", MOJANG_HOSTS, "INVALID_URL", std::nullopt},
        Refused{" https://minecraft.net/", MOJANG_HOSTS, "INVALID_URL", "blank or control character in the address"},
        Refused{"https://minecraft.net/ ", MOJANG_HOSTS, "INVALID_URL", "blank or control character in the address"},
        Refused{"https://minecraft.net/\t", MOJANG_HOSTS, "INVALID_URL", "blank or control character in the address"},
        Refused{"https://mine\ncraft.net/", MOJANG_HOSTS, "INVALID_URL", "blank or control character in the address"},
        Refused{"https://mine craft.net/", MOJANG_HOSTS, "INVALID_URL", "blank or control character in the address"},
        Refused{"https://a b@minecraft.net/", MOJANG_HOSTS, "INVALID_URL", "blank or control character in the address"},
        Refused{"https://minecraft.net/a\tb", MOJANG_HOSTS, "INVALID_URL", "blank or control character in the address"},
        Refused{std::string("https://evil.com\0.minecraft.net/", 32), MOJANG_HOSTS, "INVALID_URL",
                "blank or control character in the address"},
        Refused{"https://[fe80::1%25eth0]/", kAnyHost, "INVALID_URL", std::nullopt}));

INSTANTIATE_TEST_SUITE_P(SchemeAndSyntax, ValidateHttpsRefuses,
                         testing::Values(
                             // The detail of INSECURE_URL is the address exactly as given.
                             Refused{"http://minecraft.net/x", MOJANG_HOSTS, "INSECURE_URL", "http://minecraft.net/x"},
                             Refused{"HTTP://Minecraft.net/x", MOJANG_HOSTS, "INSECURE_URL", "HTTP://Minecraft.net/x"},
                             Refused{"http://evil.example/", kAnyHost, "INSECURE_URL", "http://evil.example/"},
                             Refused{"ftp://minecraft.net/", MOJANG_HOSTS, "INSECURE_URL", "ftp://minecraft.net/"},
                             Refused{"file:///etc/passwd", kAnyHost, "INSECURE_URL", "file:///etc/passwd"},
                             Refused{"mods/create.jar", MOJANG_HOSTS, "INVALID_URL", std::nullopt},
                             Refused{"minecraft.net/x", MOJANG_HOSTS, "INVALID_URL", std::nullopt},
                             Refused{"//minecraft.net/x", MOJANG_HOSTS, "INVALID_URL", std::nullopt},
                             Refused{"", kAnyHost, "INVALID_URL", std::nullopt},
                             Refused{"https://", kAnyHost, "INVALID_URL", std::nullopt},
                             Refused{"https://minecraft.net:99999/", MOJANG_HOSTS, "INVALID_URL", std::nullopt},
                             Refused{"https://*.minecraft.net/", MOJANG_HOSTS, "INVALID_URL", std::nullopt}));

TEST(ValidateHttps, RefusalsCarryTheirUserTexts) {
  auto host = validate_https("https://evil.com/", MOJANG_HOSTS);
  ASSERT_FALSE(host);
  EXPECT_EQ(host.error().message, "Источник файла не разрешён");
  EXPECT_EQ(host.error().recommendation,
            fmt::format("Используйте официальный источник или {}.", deployment::server_web_host));

  auto scheme = validate_https("http://minecraft.net/", MOJANG_HOSTS);
  ASSERT_FALSE(scheme);
  EXPECT_EQ(scheme.error().message, "Загрузка разрешена только по HTTPS");
  EXPECT_EQ(scheme.error().recommendation, std::nullopt);

  auto syntax = validate_https("not a url", MOJANG_HOSTS);
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().message, "Некорректный URL");
  EXPECT_EQ(syntax.error().recommendation, std::nullopt);
}

TEST(ValidateHttps, AcceptedTextParsesBackToTheSameAddress) {
  // The text is what the fetcher receives: checking it again must give the same host and text.
  struct Case {
    const char* url;
    HostList hosts;
  } cases[] = {
      {"https://%6Dinecraft.net/a?b=c", MOJANG_HOSTS}, {"HTTPS://Libraries.MINECRAFT.net:8443/x#y", MOJANG_HOSTS},
      {"https://minecraft.net/a b?c d", MOJANG_HOSTS}, {"https://%31%32%37.1/", kAnyHost},
      {"https://%31%32%37%2E%30x1/", kAnyHost},        {"https://0x7f.%30%2E1:8443/", kAnyHost},
  };
  for (const auto& [url, hosts] : cases) {
    SCOPED_TRACE(url);
    auto first = validate_https(url, hosts);
    ASSERT_TRUE(first) << first.error().detail.value_or("");
    auto again = validate_https(first->text, hosts);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
  }
}

TEST(HostLists, EntriesArePlainLowerCaseNames) {
  struct Case {
    std::string_view entry;
    bool ok;
  } cases[] = {
      {"minecraft.net", true},   {"a-b.example", true}, {"Minecraft.net", false}, {"minecraft.net.", false},
      {".minecraft.net", false}, {"a..b", false},       {"host:443", false},      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(is_host_list_entry(c.entry), c.ok);
  }
  EXPECT_EQ(SERVER_HOSTS[0], deployment::server_web_host);
}

TEST(ValidateHttps, UserNamesAreKeptOutOfTheHostTestButReported) {
  struct Case {
    const char* url;
    const char* host;
    bool has_userinfo;
  } cases[] = {
      {"https://user@minecraft.net/x", "minecraft.net", true},
      {"https://user:secret@libraries.minecraft.net/x", "libraries.minecraft.net", true},
      {"https://@minecraft.net/x", "minecraft.net", true},
      {"https://minecraft.net/x", "minecraft.net", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto parsed = validate_https(c.url, MOJANG_HOSTS);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().code;
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->has_userinfo, c.has_userinfo);
  }
  // Two "@": whatever libcurl makes of it, it never reaches an unlisted host.
  auto twice = validate_https("https://a@evil.com@minecraft.net/", MOJANG_HOSTS);
  if (twice) {
    EXPECT_EQ(twice->host, "minecraft.net");
  }
}

}  // namespace
}  // namespace kyv::security
