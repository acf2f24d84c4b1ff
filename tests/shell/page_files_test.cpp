// The embedding build step, checked end to end: every file of a page folder is in the table and
// decompresses to exactly its bytes, and the hashes are those of the files' own bytes.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "shell/page_assets.hpp"
#include "shell/page_resolver.hpp"
#include "temp_dir.hpp"

namespace kyv::shell {
// The fixture table is declared here without a header; the parameterised suite checks it alongside
// embedded_page_assets.
const PageAssets& fixture_page_assets();

namespace {

namespace fs = std::filesystem;

// Hashes the bytes with SHA-256 and returns them in the quoted Content-Security-Policy source form
// 'sha256-<base64>'. The 32-byte digest encodes to 44 base64 characters plus a terminating NUL,
// which fits in text. The whole string is 8 + 44 + 1 = 53 characters, the size the script-hash
// test expects of every listed hash.
std::string sha256_source(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char text[64];
  const int written = EVP_EncodeBlock(text, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(written)) + "'";
}

// One parameter of the suite: a display name, the function that returns the table, and the folder
// on disk the table was built from.
struct EmbeddedPage {
  const char* name;
  const PageAssets& (*assets)();
  const char* folder;
};

// Makes gtest print only the name in failure messages, not the struct's raw bytes.
void PrintTo(const EmbeddedPage& page, std::ostream* out) { *out << page.name; }

class PageFiles : public testing::TestWithParam<EmbeddedPage> {};

TEST_P(PageFiles, EveryFileOfTheFolderDecompressesToItsBytes) {
  const PageAssets& assets = GetParam().assets();
  const fs::path folder = GetParam().folder;
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    // Table keys are rooted paths with forward slashes, so the folder-relative path gets a leading
    // slash; for example, <folder>/assets/x.js becomes /assets/x.js.
    const std::string path = "/" + entry.path().lexically_relative(folder).generic_string();
    on_disk.insert(path);
    SCOPED_TRACE(path);
    const EmbeddedFile* file = assets.find(path);
    ASSERT_NE(file, nullptr);
    const std::string bytes = test::read_file(entry.path());
    EXPECT_EQ(file->size, bytes.size());
    // The compressed copy may exceed the original only by a small margin, which still allows for
    // files that do not compress.
    EXPECT_LT(file->brotli.size(), bytes.size() + 16);
    auto decoded = decompress(*file);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, bytes);
  }
  // Every disk path was found in the table and the disk paths are distinct, so equal counts leave
  // no room for extra or duplicate table entries.
  EXPECT_EQ(assets.files.size(), on_disk.size());
  EXPECT_TRUE(std::is_sorted(assets.files.begin(), assets.files.end(),
                             [](const EmbeddedFile& a, const EmbeddedFile& b) { return a.path < b.path; }));
}

TEST_P(PageFiles, ScriptHashesAreThoseOfTheScriptFiles) {
  const PageAssets& assets = GetParam().assets();
  std::multiset<std::string> expected;
  for (const auto& file : assets.files) {
    if (!file.path.ends_with(".js")) continue;
    auto bytes = decompress(file);
    ASSERT_TRUE(bytes.has_value());
    expected.insert(sha256_source(*bytes));
  }
  // Each table must hold at least one script, so the comparison cannot pass on two empty sets. The
  // multiset keeps two identical scripts as two equal hashes.
  ASSERT_FALSE(expected.empty());
  const std::multiset<std::string> listed(assets.script_hashes.begin(), assets.script_hashes.end());
  EXPECT_EQ(listed, expected);
  for (const auto& hash : assets.script_hashes) EXPECT_EQ(hash.size(), 53u) << hash;
}

INSTANTIATE_TEST_SUITE_P(Tables, PageFiles,
                         testing::Values(EmbeddedPage{"fixture", fixture_page_assets, KYV_FIXTURE_DIST},
                                         EmbeddedPage{"program", embedded_page_assets, KYV_PAGE_DIST}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PageFiles, InlineScriptsOfEachDocumentAreHashedAndExternalOnesAreNot) {
  const PageAssets& assets = fixture_page_assets();
  EXPECT_EQ(std::vector<std::string_view>(assets.inline_hashes_of("/index.html").begin(),
                                          assets.inline_hashes_of("/index.html").end()),
            std::vector<std::string_view>{sha256_source("window.inlineRan = true;")});
  // Upper-case tags count; an element with src is not inline.
  EXPECT_EQ(std::vector<std::string_view>(assets.inline_hashes_of("/docs/index.html").begin(),
                                          assets.inline_hashes_of("/docs/index.html").end()),
            std::vector<std::string_view>{sha256_source("var shout = 1;")});
  EXPECT_TRUE(assets.inline_hashes_of("/about.html").empty());
  EXPECT_TRUE(assets.inline_hashes_of("/assets/index-AbCd1234.js").empty());
  // The total counts inline hashes over every document in the fixture table.
  EXPECT_EQ(assets.inline_hashes.size(), 3u);
}

}  // namespace
}  // namespace kyv::shell
