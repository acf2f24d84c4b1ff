#include "shell/content_policy.hpp"

#include <gtest/gtest.h>

#include <set>

namespace kyv::shell {
namespace {

TEST(ContentPolicy, HeaderNamesEveryDirectiveInOrderWithHashesAndNonce) {
  const auto policy = page_policy("kyv-talma.example");
  const std::string_view hashes[] = {"'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='",
                                     "'sha256-BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB='"};
  EXPECT_EQ(policy_header(policy, hashes, "bm9uY2Vub25jZW5vbmNlMQ=="),
            "default-src 'self'; "
            "img-src 'self' https://kyv-talma.example data:; "
            "style-src 'self' 'unsafe-inline' 'nonce-bm9uY2Vub25jZW5vbmNlMQ=='; "
            "script-src 'self' 'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=' "
            "'sha256-BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB='; "
            "connect-src https://kyv-talma.example; "
            "font-src 'self' data:; object-src 'none'; frame-ancestors 'none'; base-uri 'self'");
}

TEST(ContentPolicy, WithoutScriptsOnlyTheOwnOriginRunsScripts) {
  const auto header = policy_header(page_policy("play.example"), {}, "n");
  EXPECT_NE(header.find("script-src 'self'; "), std::string::npos) << header;
  EXPECT_EQ(header.find("unsafe-eval"), std::string::npos);
  EXPECT_NE(header.find("style-src 'self' 'unsafe-inline'"), std::string::npos) << header;
  EXPECT_EQ(header.find("'unsafe-inline'"), header.rfind("'unsafe-inline'")) << "only styles may be inline";
}

TEST(StyleNonce, FreshRandomBase64EachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto nonce = new_style_nonce();
    ASSERT_TRUE(nonce.has_value());
    ASSERT_EQ(nonce->size(), 24u);  // 16 bytes
    EXPECT_EQ(nonce->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    seen.insert(*nonce);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(StyleNonce, EveryPlaceholderOfTheDocumentIsReplaced) {
  EXPECT_EQ(
      insert_style_nonce("<style nonce=\"__KYV_STYLE_NONCE__\"></style><i data-n=\"__KYV_STYLE_NONCE__\">", "Zm9v"),
      "<style nonce=\"Zm9v\"></style><i data-n=\"Zm9v\">");
  EXPECT_EQ(insert_style_nonce("<p>no placeholder</p>", "Zm9v"), "<p>no placeholder</p>");
  // A nonce that contains the placeholder's text is not replaced again.
  EXPECT_EQ(insert_style_nonce("__KYV_STYLE_NONCE__", "x__KYV_STYLE_NONCE__"), "x__KYV_STYLE_NONCE__");
}

}  // namespace
}  // namespace kyv::shell
