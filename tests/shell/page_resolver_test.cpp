#include "shell/page_resolver.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include "escaped_text.hpp"

namespace kyv::shell {
const PageAssets& fixture_page_assets();

namespace {

struct ResolveCase {
  const char* uri;
  const char* file;  // nullptr: not served
};

void PrintTo(const ResolveCase& c, std::ostream* out) { print_escaped(c.uri, out); }

class PageResolver : public testing::TestWithParam<ResolveCase> {};

TEST_P(PageResolver, AddressAnsweredByFile) {
  const EmbeddedFile* file = resolve_page_file(fixture_page_assets(), GetParam().uri);
  if (GetParam().file == nullptr) {
    EXPECT_EQ(file, nullptr);
  } else {
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->path, GetParam().file);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PageResolver,
    testing::Values(
        // The root, with or without its slash, is the document.
        ResolveCase{"kyv://localhost/", "/index.html"}, ResolveCase{"kyv://localhost", "/index.html"},
        ResolveCase{"kyv://localhost/index.html", "/index.html"},
        // Query and fragment are not part of the path.
        ResolveCase{"kyv://localhost/assets/index-AbCd1234.js?v=2#x", "/assets/index-AbCd1234.js"},
        ResolveCase{"kyv://localhost/#/settings", "/index.html"},
        ResolveCase{"kyv://localhost/?a=/assets/index-AbCd1234.js", "/index.html"},
        // Percent escapes, including UTF-8 names; a broken escape stays as written.
        ResolveCase{"kyv://localhost/assets/a%20b.js", "/assets/a b.js"},
        ResolveCase{"kyv://localhost/assets/%D0%BC%D0%BE%D0%B4-Xy12Zw34.js", "/assets/мод-Xy12Zw34.js"},
        ResolveCase{"kyv://localhost/assets/a%2", "/index.html"},
        // One trailing slash is dropped; the ".html" and "/index.html" fallbacks.
        ResolveCase{"kyv://localhost/about", "/about.html"}, ResolveCase{"kyv://localhost/about/", "/about.html"},
        ResolveCase{"kyv://localhost/docs", "/docs/index.html"},
        ResolveCase{"kyv://localhost/docs/", "/docs/index.html"},
        // Route paths and unknown files get the document, so the page's router shows the route.
        ResolveCase{"kyv://localhost/settings", "/index.html"}, ResolveCase{"kyv://localhost/mods/", "/index.html"},
        ResolveCase{"kyv://localhost/assets/missing.js", "/index.html"},
        ResolveCase{"kyv://localhost/../etc/passwd", "/index.html"},
        // Exact match: case matters.
        ResolveCase{"kyv://localhost/ABOUT", "/index.html"},
        // Other origins are never served.
        ResolveCase{"kyv://localhost.evil/", nullptr}, ResolveCase{"kyv://other/index.html", nullptr},
        ResolveCase{"kyv://localhost:8080/", nullptr}, ResolveCase{"https://localhost/", nullptr}));

TEST(PageResolverPath, TablePathBeforeFallbacks) {
  EXPECT_EQ(request_path("kyv://localhost/"), "/index.html");
  EXPECT_EQ(request_path("kyv://localhost/a%2Fb/"), "/a/b");
  EXPECT_EQ(request_path("kyv://localhost/%FF"), "/\xEF\xBF\xBD");  // invalid UTF-8 replaced
  EXPECT_EQ(request_path("kyv://localhost//x"), "//x");
  EXPECT_EQ(request_path("kyv://elsewhere/"), std::nullopt);
}

TEST(PageContentType, ByExtensionModulesAsJavaScript) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-AbCd1234.js", "text/javascript"},
      {"/x.MJS", "text/javascript"},
      {"/assets/index-EfGh5678.css", "text/css"},
      {"/a.svg", "image/svg+xml"},
      {"/f.woff2", "font/woff2"},
      {"/data.json", "application/json"},
      {"/noext", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(content_type_for(path), type);
  }
  EXPECT_TRUE(is_document("/docs/index.html"));
  EXPECT_FALSE(is_document("/assets/index-AbCd1234.js"));
}

TEST(PageDecompress, DamagedStreamIsAnErrorNotGarbage) {
  static constexpr unsigned char kNotBrotli[] = {0xff, 0xff, 0xff, 0xff};
  const EmbeddedFile damaged{"/broken.js", kNotBrotli, 10};
  const auto result = decompress(damaged);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "PAGE_FILE_UNREADABLE");
  // A stream that decodes to another size than recorded is refused as well.
  const EmbeddedFile* real = fixture_page_assets().find("/about.html");
  ASSERT_NE(real, nullptr);
  EXPECT_FALSE(decompress(EmbeddedFile{real->path, real->brotli, real->size + 1}).has_value());
}

}  // namespace
}  // namespace kyv::shell
