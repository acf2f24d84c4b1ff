/*
 * Tests which required mods a game folder lacks or holds damaged. excluded_here matches an entry's
 * excluded platforms against this machine. verify_required_mods checks the "mods" file of each
 * entry it verifies against that entry's size and SHA-256 digest. A ModFileCache lets later checks
 * reuse a digest while the file's identity stays the same. The VerifyTest fixture writes each
 * entry's published bytes into a temporary folder, and the tests then change some of those files
 * before verifying.
 */
#include "mods/required_mods.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "mod_entries.hpp"
#include "temp_dir.hpp"

namespace kyv::mods {
namespace {

namespace fs = std::filesystem;
using manifests::ModEntry;
using manifests::ModSide;
using test::pack_mod;
using test::PackMod;
using test::sha256_of;

// Upper-cases ASCII letters only, so any non-ASCII bytes around a value stay as they are while its
// letters change case.
std::string upper(std::string text) {
  for (char& c : text) c = g_ascii_toupper(c);
  return text;
}

TEST(ExcludedHere, MatchesThisPlatformOrItsSystemAlone) {
  const std::string platform = test::this_platform();
  const std::string system = test::this_system();
  struct Case {
    std::vector<std::string> values;
    bool excluded;
  };
  // Only a whole value that equals this platform or this system excludes, once the surrounding
  // white space (Unicode spaces included) is trimmed and case is ignored. A blank value in a list
  // is skipped and the others still count. A blank inside a value is kept, so "system x86_64"
  // matches nothing.
  const std::vector<Case> cases = {
      {{}, false},
      {{"macos-aarch64"}, false},
      {{"macos-x86_64", "macos"}, false},
      {{"x86_64"}, false},
      {{"osx", "mac", "windows"}, false},
      {{system + "-aarch64"}, false},
      {{platform}, true},
      {{system}, true},
      {{"  " + upper(platform) + "\t"}, true},
      {{"\xE2\x80\x83" + upper(system) + "\xC2\xA0"}, true},  // em space and no-break space around
      {{"macos-aarch64", "", system}, true},
      {{system + " x86_64"}, false},
  };
  for (const auto& c : cases) {
    // A fresh entry for each case, so one case's exclusion list never carries into the next.
    ModEntry e = pack_mod({"m"});
    e.exclude_platforms = c.values;
    EXPECT_EQ(excluded_here(e), c.excluded) << ::testing::PrintToString(c.values);
  }
}

class VerifyTest : public ::testing::Test {
 protected:
  // A pack entry whose published file is `content`, written into "mods" unless `where` says else.
  ModEntry mod(PackMod p, std::string_view content, std::string_view where = "mods") {
    ModEntry e = pack_mod(std::move(p));
    e.sha256 = sha256_of(content);
    e.file_size = content.size();
    // An empty `where` still sets the digest and size but writes no file, which makes an entry
    // whose file is missing.
    if (!where.empty()) {
      fs::create_directories(dir_ / std::string(where));
      kyv::test::write_file(dir_ / std::string(where) / e.file_name, content);
    }
    return e;
  }
  kyv::test::TempDir dir_;
};

// Failures come back in manifest order. "no-digest" fails even with its file present, because
// nothing can be checked without a digest. "only-disabled" fails because only the "mods" folder is
// looked at. The upper-case digest and the client-side required entry both pass.
TEST_F(VerifyTest, ListsTheVerifiedEntriesWhoseFileIsMissingOrDamaged) {
  std::vector<ModEntry> mods;
  mods.push_back(mod({"intact"}, "intact bytes"));
  auto no_digest = mod({"no-digest"}, "present");
  no_digest.sha256.reset();
  mods.push_back(no_digest);
  mods.push_back(mod({"only-disabled"}, "bytes", "disabled-mods"));
  mods.push_back(mod({"missing"}, "bytes", ""));
  auto longer = mod({"one-more-byte"}, "published");
  // Same name, published as 9 bytes but now 10 on disk, so the size alone differs.
  kyv::test::write_file(dir_ / "mods" / longer.file_name, "published!");
  mods.push_back(longer);
  auto other = mod({"other-bytes"}, "published");
  // Same 9 bytes in length but different bytes, which only the digest comparison can catch.
  kyv::test::write_file(dir_ / "mods" / other.file_name, "PUBLISHED");
  mods.push_back(other);
  auto upper_digest = mod({"upper-digest"}, "bytes");
  // The digest is compared without regard to case, so this entry is missing from the expected
  // list.
  upper_digest.sha256 = upper(*upper_digest.sha256);
  mods.push_back(upper_digest);
  // Never verified, whatever their file.
  mods.push_back(mod({"toggleable", {}, ModSide::client, true, true}, "x", ""));
  mods.push_back(mod({"optional", {}, ModSide::both, false}, "x", ""));
  mods.push_back(mod({"server", {}, ModSide::server}, "x", ""));
  mods.push_back(mod({"excluded", {}, ModSide::both, true, false, {test::this_platform()}}, "x", ""));
  mods.push_back(mod({"client-required", {}, ModSide::client}, "client bytes"));

  ModFileCache shared;
  // Files read several at once still answer in manifest order.
  for (ModFileCache* cache : {static_cast<ModFileCache*>(nullptr), &shared}) {
    for (const std::size_t parallel : {1, 8}) {
      SCOPED_TRACE(testing::Message() << (cache ? "with a cache" : "without a cache") << ", " << parallel
                                      << " at once");
      EXPECT_EQ(verify_required_mods(dir_.path(), test::manifest_with(mods), cache, parallel),
                (std::vector<std::string>{"no-digest", "only-disabled", "missing", "one-more-byte", "other-bytes"}));
    }
  }
}

// With nothing to verify, a game folder that does not exist yields an empty list rather than a
// failure, and so does an empty manifest.
TEST_F(VerifyTest, NoVerifiedEntryTouchesNoFile) {
  const auto manifest = test::manifest_with({pack_mod({"optional", {}, ModSide::both, false})});
  EXPECT_TRUE(verify_required_mods(dir_ / "no such folder", manifest).empty());
  EXPECT_TRUE(verify_required_mods(dir_ / "no such folder", test::manifest_with({})).empty());
}

// A file whose bytes match is still refused when the entry carries no digest, and a path that does
// not exist is refused.
TEST_F(VerifyTest, FileMatchesEntryNeedsADigestSizeAndContent) {
  const ModEntry e = mod({"m"}, "content");
  EXPECT_TRUE(file_matches_entry(dir_ / "mods" / "m.jar", e));
  ModEntry without = e;
  without.sha256.reset();
  EXPECT_FALSE(file_matches_entry(dir_ / "mods" / "m.jar", without));
  EXPECT_FALSE(file_matches_entry(dir_ / "mods" / "absent.jar", e));
}

// Overwrites the file with bytes of the same size and waits until the file system shows the
// write in its stamps (it may fall into the tick of the previous write).
void damage_in_place(const fs::path& path) {
  // file_identity is what the cache compares. If the first rewrite lands in the same timestamp
  // tick, the loop keeps rewriting until the identity changes, so the cache cannot take the
  // damaged file for the old one.
  const auto before = file_identity(path);
  std::string bytes = kyv::test::read_file(path);
  // XOR with 0x20 flips the case of an ASCII letter and keeps the size: "second jar" becomes
  // "Second jar".
  bytes[0] = static_cast<char>(bytes[0] ^ 0x20);
  kyv::test::write_file(path, bytes);
  while (file_identity(path) == before) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    kyv::test::write_file(path, bytes);
  }
}

TEST_F(VerifyTest, CacheReusesADigestOnlyWhileTheFileIsUnchanged) {
  // A clock set an hour ahead makes every file look old enough for its reading to be kept, so the
  // second run reads nothing.
  ModFileCache cache([] { return std::chrono::system_clock::now() + std::chrono::hours(1); });
  const auto manifest = test::manifest_with({mod({"a"}, "first jar"), mod({"b"}, "second jar")});
  EXPECT_TRUE(verify_required_mods(dir_.path(), manifest, &cache).empty());
  EXPECT_TRUE(verify_required_mods(dir_.path(), manifest, &cache).empty());
  // Two files, each read once across the two runs, give 2 readings.
  EXPECT_EQ(cache.fresh_readings(), 2u);

  damage_in_place(dir_ / "mods" / "b.jar");
  EXPECT_EQ(verify_required_mods(dir_.path(), manifest, &cache), std::vector<std::string>{"b"});
  // Only the changed file is read again, which brings the count to 3.
  EXPECT_EQ(cache.fresh_readings(), 3u);

  // Put back through a new file (a new inode): read again, and intact.
  kyv::test::write_file(dir_ / "b.new", "second jar");
  // The rename gives b.jar a new identity with its published bytes, so it is read again and
  // passes.
  fs::rename(dir_ / "b.new", dir_ / "mods" / "b.jar");
  EXPECT_TRUE(verify_required_mods(dir_.path(), manifest, &cache).empty());
}

TEST_F(VerifyTest, CacheDoesNotKeepWhatWasReadFromAFreshlyWrittenFile) {
  // With the real clock, a file written just now may change again within the same time stamp.
  ModFileCache cache;
  const auto manifest = test::manifest_with({mod({"a"}, "first jar")});
  EXPECT_TRUE(verify_required_mods(dir_.path(), manifest, &cache).empty());
  std::string bytes = kyv::test::read_file(dir_ / "mods" / "a.jar");
  bytes[0] = 'F';
  kyv::test::write_file(dir_ / "mods" / "a.jar", bytes);
  EXPECT_EQ(verify_required_mods(dir_.path(), manifest, &cache), std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace kyv::mods
