/*
 * Tests inspect_jar and fallback_metadata. inspect_jar opens a mod jar, picks its loader metadata
 * entry and parses that entry as TOML. It returns either JarMetadata or an error carrying a code
 * and a message, and at times a recommendation and a detail. fallback_metadata builds a
 * description from a file name alone. Each case writes a jar into a TempDir through the jars.hpp
 * helpers, often reusing one path, then inspects it; expect_metadata and expect_error compare the
 * result. Cases cover entry choice, damaged or unreadable archives, size and nesting bounds,
 * dependency and version-range rules, and the jar-version placeholder.
 */
#include "mods/jar_metadata.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/toml_depth.hpp"
#include "jars.hpp"
#include "temp_dir.hpp"

namespace kyv::mods {
namespace {

using test::fixture;
using test::write_mod_jar;
using test::write_zip;

// Expected values of one inspection; compatible is empty when no minecraft dependency gives a
// usable range.
struct Expected {
  std::string id;
  std::string display_name;
  std::string version;
  std::string license;
  std::vector<std::string> dependencies;
  std::optional<bool> compatible;
};

// An ASSERT inside a helper returns only from the helper, so a failed read skips the field checks
// and prints code, message and detail, with a missing detail printed as nothing.
void expect_metadata(const Result<JarMetadata>& got, const Expected& want) {
  ASSERT_TRUE(got.has_value()) << got.error().code << " " << got.error().message << " "
                               << got.error().detail.value_or("");
  EXPECT_EQ(got->id, want.id);
  EXPECT_EQ(got->display_name, want.display_name);
  EXPECT_EQ(got->version, want.version);
  EXPECT_EQ(got->license, want.license);
  EXPECT_EQ(got->dependencies, want.dependencies);
  EXPECT_EQ(got->compatible, want.compatible);
}

// On an unexpected success the id that was read is printed; error() is touched only after the
// assertion holds.
void expect_error(const Result<JarMetadata>& got, std::string_view code, std::string_view message) {
  ASSERT_FALSE(got.has_value()) << "read as " << got->id;
  EXPECT_EQ(got.error().code, code);
  EXPECT_EQ(got.error().message, message);
}

// Published metadata files, each packed under the name its mod loader generation uses.
TEST(InspectJar, ReadsPublishedMetadata) {
  // Each fixture is packed under entry, the file name its loader generation reads, in a jar named
  // after the fixture.
  struct Case {
    std::string file;
    std::string entry;
    Expected want;
  };
  const std::vector<Case> cases = {
      // "[1.21.1, 1.22)" holds the game version; the malformed "0.0.12,)" range of a mod
      // dependency is not looked at.
      {"elixirum.neoforge.mods.toml",
       "META-INF/neoforge.mods.toml",
       {"elixirum", "Ars Elixirum", "0.2.2", "All-Rights-Reserved", {"fragmentum", "neoforge"}, true}},
      {"customskinloader.neoforge.mods.toml",
       "META-INF/neoforge.mods.toml",
       // "[1.20.5,)" holds 1.21.1.
       {"customskinloader", "CustomSkinLoader", "14.28", "GPL-3.0-only", {"neoforge"}, true}},
      // A source template: placeholders are taken as written; a placeholder range opens no range,
      // so the loader takes it for a recommended version and accepts any; optional and
      // incompatible mods are not dependencies.
      {"create.neoforge.mods.toml",
       "META-INF/neoforge.mods.toml",
       {"${mod_id}", "${mod_name}", "${mod_version}", "${mod_license}", {"neoforge", "flywheel", "ponder"}, true}},
      // "[1.21.4]" is that version alone; the jar's manifest gives no version for
      // "${file.jarVersion}".
      {"twilightforest.neoforge.mods.toml",
       "META-INF/neoforge.mods.toml",
       {"twilightforest",
        "The Twilight Forest",
        "неизвестно",
        "GNU LESSER GENERAL PUBLIC LICENSE Version 2.1",
        {"neoforge"},
        false}},
      {"sclp.neoforge.mods.toml",
       "META-INF/neoforge.mods.toml",
       {"sclp", "Sodium Chinese Localization Mod", "3.0.3.1", "LGPLv3", {"sodium"}, std::nullopt}},
      // Older style: no "type", so every dependency is listed.
      {"create.mods.toml", "META-INF/mods.toml", {"create", "Create", "0.4", "MIT", {"forge", "flywheel"}, false}},
      // A sub-table of the last [[mods]] element is valid TOML; only the first element is read.
      {"iris.mods.toml", "META-INF/mods.toml", {"iris", "Iris", "${version}", "LGPLv3", {"sodium"}, std::nullopt}},
      // "[1.21.3,)" begins after 1.21.1.
      {"iris.neoforge.mods.toml",
       "META-INF/neoforge.mods.toml",
       {"iris", "Iris", "${version}", "LGPL-3.0-only", {"neoforge", "sodium"}, false}},
  };
  kyv::test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Jar names differ per case, so no case reads a jar left by an earlier one.
    const auto jar = dir / (c.file + ".jar");
    write_mod_jar(jar, fixture(c.file), c.entry);
    expect_metadata(inspect_jar(jar), c.want);
  }
}

TEST(InspectJar, ChoosesTheMetadataEntry) {
  const std::string neoforge = fixture("sclp.neoforge.mods.toml");
  const std::string legacy = fixture("create.mods.toml");
  kyv::test::TempDir dir;

  // id is the mod id expected when a metadata entry is chosen.
  struct Case {
    std::string name;
    std::vector<test::ZipEntry> entries;
    std::optional<std::string> id;  // none: MISSING_MOD_METADATA
  };
  // Entry names match exactly, by letter case and at the archive root only; neoforge.mods.toml
  // wins over mods.toml whatever their order in the archive.
  const std::vector<Case> cases = {
      {"both, the NeoForge one wins",
       {{"META-INF/mods.toml", legacy}, {"META-INF/neoforge.mods.toml", neoforge}},
       "sclp"},
      {"both, listed the other way round",
       {{"META-INF/neoforge.mods.toml", neoforge}, {"META-INF/mods.toml", legacy}},
       "sclp"},
      {"only the older name", {{"META-INF/mods.toml", legacy}}, "create"},
      {"names in another letter case",
       {{"meta-inf/neoforge.mods.toml", neoforge}, {"META-INF/Mods.toml", legacy}},
       std::nullopt},
      {"a name in a sub-folder", {{"x/META-INF/neoforge.mods.toml", neoforge}}, std::nullopt},
      {"no metadata at all", {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}}, std::nullopt},
      {"an empty archive", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case writes over the same mod.jar path.
    const auto jar = dir / "mod.jar";
    write_zip(jar, c.entries);
    const auto got = inspect_jar(jar);
    if (c.id) {
      ASSERT_TRUE(got.has_value()) << got.error().code;
      EXPECT_EQ(got->id, *c.id);
    } else {
      // Every refused case gives the same code, message and recommendation, whether the archive is
      // empty or holds only other entries.
      expect_error(got, "MISSING_MOD_METADATA", "В JAR не найдена NeoForge metadata");
      EXPECT_EQ(got.error().recommendation, "Добавляйте только моды для NeoForge 1.21.1.");
    }
  }
}

TEST(InspectJar, NeoForgeEntryTheReaderCannotOpenFallsBackToTheOlderName) {
  kyv::test::TempDir dir;
  const auto jar = dir / "mod.jar";
  write_zip(jar,
            {{"META-INF/neoforge.mods.toml", fixture("sclp.neoforge.mods.toml")},
             {"META-INF/mods.toml", fixture("create.mods.toml")}},
            test::Packing::store);
  // The neoforge.mods.toml entry stays listed but cannot be opened, so inspect_jar moves on to
  // mods.toml instead of failing.
  test::make_entry_unopenable(jar, "META-INF/neoforge.mods.toml");
  const auto got = inspect_jar(jar);
  ASSERT_TRUE(got.has_value()) << got.error().code << " " << got.error().detail.value_or("");
  EXPECT_EQ(got->id, "create");

  // With no second name to try, the jar has no readable metadata.
  write_zip(jar, {{"META-INF/neoforge.mods.toml", fixture("sclp.neoforge.mods.toml")}}, test::Packing::store);
  // A lone unopenable entry is reported as missing metadata, not as an invalid jar or as invalid
  // metadata.
  test::make_entry_unopenable(jar, "META-INF/neoforge.mods.toml");
  expect_error(inspect_jar(jar), "MISSING_MOD_METADATA", "В JAR не найдена NeoForge metadata");
}

// The metadata entry is found through the central directory: a broken local header of another
// entry, before or after it, does not keep it from being read.
TEST(InspectJar, ADamagedUnrelatedEntryDoesNotHideTheMetadata) {
  kyv::test::TempDir dir;
  const std::string metadata = fixture("sclp.neoforge.mods.toml");
  // Each pass rebuilds the jar and damages one other entry's local header; the class contents are
  // filler.
  for (const std::string damaged : {"META-INF/MANIFEST.MF", "com/example/Mod.class"}) {
    SCOPED_TRACE(damaged);
    const auto jar = dir / "mod.jar";
    write_zip(jar, {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
                    {"com/example/Mod.class", std::string(64, '\xCA')},
                    {"META-INF/neoforge.mods.toml", metadata},
                    {"com/example/Other.class", std::string(64, '\xFE')}});
    test::damage_local_header(jar, damaged);
    const auto got = inspect_jar(jar);
    ASSERT_TRUE(got.has_value()) << got.error().code << " " << got.error().detail.value_or("");
    EXPECT_EQ(got->id, "sclp");
  }
}

TEST(InspectJar, RefusesWhatCannotBeRead) {
  kyv::test::TempDir dir;
  const std::string toml = test::mod_toml("m");
  // make builds its input only when its case runs, so each path is created in order inside the
  // loop; code and message are the expected refusal.
  struct Case {
    std::string name;
    std::function<std::filesystem::path()> make;
    std::string code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"missing file", [&] { return dir / "absent.jar"; }, "IO_ERROR", "Не удалось открыть JAR"},
      {"not a zip",
       [&] {
         // Readable text without any zip structure.
         kyv::test::write_file(dir / "text.jar", "this is not an archive");
         return dir / "text.jar";
       },
       "INVALID_JAR", "Файл не является корректным ZIP/JAR"},
      {"a folder",
       [&] {
         // A directory named like a jar is refused as an invalid jar, not as an open failure.
         std::filesystem::create_directory(dir / "folder.jar");
         return dir / "folder.jar";
       },
       "INVALID_JAR", "Файл не является корректным ZIP/JAR"},
      // Opening a FIFO for reading would wait for a writer forever.
      {"a FIFO",
       [&] {
         // The FIFO must come back as INVALID_JAR without the test blocking.
         EXPECT_EQ(::mkfifo((dir / "pipe.jar").c_str(), 0644), 0);
         return dir / "pipe.jar";
       },
       "INVALID_JAR", "Файл не является корректным ZIP/JAR"},
      {"damaged metadata bytes (CRC)",
       [&] {
         write_zip(dir / "crc.jar", {{"META-INF/neoforge.mods.toml", toml}}, test::Packing::store);
         // Altering the stored metadata text where it spells modId makes the entry disagree with
         // its recorded checksum, which counts as unreadable metadata, not as bad TOML.
         test::damage_stored_text(dir / "crc.jar", "modId");
         return dir / "crc.jar";
       },
       "INVALID_MOD_METADATA", "Не удалось прочитать metadata мода"},
      {"metadata not UTF-8",
       [&] {
         // A lone \xE9 byte is not a valid UTF-8 sequence, so the text is refused with the
         // read-failure message.
         write_mod_jar(dir / "latin1.jar", toml + "description=\"caf\xE9\"\n");
         return dir / "latin1.jar";
       },
       "INVALID_MOD_METADATA", "Не удалось прочитать metadata мода"},
      {"metadata over 1 MiB",
       [&] {
         // The # opens a comment and the x padding stays inside it, so the text is valid TOML and
         // only its size, one byte past kMaxMetadataBytes, is wrong.
         std::string big = toml + "#";
         big.resize(kMaxMetadataBytes + 1, 'x');
         write_mod_jar(dir / "big.jar", big);
         return dir / "big.jar";
       },
       "INVALID_MOD_METADATA", "Не удалось прочитать metadata мода"},
      {"metadata not TOML",
       [&] {
         // The header lacks its second bracket and the key lacks its value.
         write_mod_jar(dir / "bad.jar", "[[mods]\nmodId=");
         return dir / "bad.jar";
       },
       "INVALID_MOD_METADATA", "Некорректная NeoForge metadata"},
      // A NUL byte is valid UTF-8, but no TOML document holds one.
      {"metadata holding a NUL byte",
       [&] {
         // A NUL inside a TOML string fails with the malformed-metadata message, unlike the
         // non-UTF-8 case, which gets the read-failure one.
         write_mod_jar(dir / "nul.jar", toml + "description=\"a" + std::string(1, '\0') + "b\"\n");
         return dir / "nul.jar";
       },
       "INVALID_MOD_METADATA", "Некорректная NeoForge metadata"},
      {"an empty file",
       [&] {
         // A zero-byte file is an invalid jar, not an I/O failure.
         kyv::test::write_file(dir / "empty.jar", "");
         return dir / "empty.jar";
       },
       "INVALID_JAR", "Файл не является корректным ZIP/JAR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(inspect_jar(c.make()), c.code, c.message);
  }

  // Exactly 1 MiB is still read.
  std::string full = toml + "#";
  // Padding up to exactly kMaxMetadataBytes is accepted, so the bound is inclusive.
  full.resize(kMaxMetadataBytes, 'x');
  write_mod_jar(dir / "full.jar", full);
  EXPECT_TRUE(inspect_jar(dir / "full.jar").has_value());
}

TEST(InspectJar, ReadsTheDocumentByTheRules) {
  // head holds the loader keys. with_deps adds a top-level MIT license and mod m at version 1,
  // followed by deps. mc adds one minecraft dependency of m with the given range line, which may
  // be empty.
  const std::string head = "modLoader=\"javafml\"\nloaderVersion=\"[4,)\"\n";
  const auto with_deps = [&](std::string_view deps) {
    return head + "license=\"MIT\"\n[[mods]]\nmodId=\"m\"\nversion=\"1\"\n" + std::string(deps);
  };
  const auto mc = [](std::string_view range_line) {
    return "[[dependencies.m]]\nmodId=\"minecraft\"\n" + std::string(range_line) + "\n";
  };
  // An empty want means the case must fail with code and message.
  struct Case {
    std::string name;
    std::string toml;
    std::optional<Expected> want;  // none: the error below
    std::string code = {};
    std::string message = {};
  };
  // displayName falls back to the modId, and version and license fall back to fixed texts. Only
  // mods[0] is read and it must be a table, or no_mod is reported. License comes only from the top
  // level. A modId that is not a string has its own message, an empty one is accepted, and a NUL
  // in any id makes the document malformed.
  const std::string no_mod = "В metadata отсутствует описание мода";
  // For the minecraft dependency, versions compare part by part as numbers, so 1.21.10 is above
  // 1.21.1. A text without brackets, even a placeholder, accepts any version. [1.21.1,1.21.1] and
  // a missing or non-string range leave compatible empty. A later minecraft entry overrides an
  // earlier one, even back to empty.
  const std::vector<Case> cases = {
      {"mods an empty array", head + "mods=[]\n", std::nullopt, "MISSING_MOD_ID", no_mod},
      {"mods a single table", head + "[mods]\nmodId=\"m\"\n", std::nullopt, "MISSING_MOD_ID", no_mod},
      {"first element not a table", head + "mods=[1, {modId=\"m\"}]\n", std::nullopt, "MISSING_MOD_ID", no_mod},
      {"no mods key", head, std::nullopt, "MISSING_MOD_ID", no_mod},
      {"modId a number", head + "[[mods]]\nmodId=5\n", std::nullopt, "MISSING_MOD_ID", "В metadata отсутствует modId"},
      {"modId holding NUL", head + "[[mods]]\nmodId=\"a\\u0000b\"\n", std::nullopt, "INVALID_MOD_METADATA",
       "Некорректная NeoForge metadata"},
      {"a dependency id holding NUL", with_deps("[[dependencies.m]]\nmodId=\"x\\u0000\"\n"), std::nullopt,
       "INVALID_MOD_METADATA", "Некорректная NeoForge metadata"},
      {"an empty modId is accepted", head + "[[mods]]\nmodId=\"\"\n",
       Expected{"", "", "неизвестно", "не указана", {}, std::nullopt}},
      {"only the first mod is read, licence only from the top",
       head + "[[mods]]\nmodId=\"a\"\nlicense=\"MIT\"\n[[mods]]\nmodId=\"b\"\ndisplayName=\"B\"\nversion=\"2\"\n",
       Expected{"a", "a", "неизвестно", "не указана", {}, std::nullopt}},
      {"range naming 1.21.1", with_deps(mc("versionRange=\"[1.21.1,)\"")), Expected{"m", "m", "1", "MIT", {}, true}},
      {"range naming 1.21", with_deps(mc("versionRange=\"[1.21,1.22)\"")), Expected{"m", "m", "1", "MIT", {}, true}},
      {"range ending before 1.21", with_deps(mc("versionRange=\"[1.20,1.21)\"")),
       Expected{"m", "m", "1", "MIT", {}, false}},
      {"any version", with_deps(mc("versionRange=\"*\"")), Expected{"m", "m", "1", "MIT", {}, true}},
      {"from an earlier version on", with_deps(mc("versionRange=\"[1.20.2,)\"")),
       Expected{"m", "m", "1", "MIT", {}, true}},
      {"from a later version on", with_deps(mc("versionRange=\"[1.21.2,)\"")),
       Expected{"m", "m", "1", "MIT", {}, false}},
      {"from 1.21.10 on (numbers, not text)", with_deps(mc("versionRange=\"[1.21.10,)\"")),
       Expected{"m", "m", "1", "MIT", {}, false}},
      {"a union holding the version", with_deps(mc("versionRange=\"[1.20,1.20.6],[1.21,1.21.1]\"")),
       Expected{"m", "m", "1", "MIT", {}, true}},
      {"a placeholder left in: a recommended version, any is taken",
       with_deps(mc("versionRange=\"${minecraft_version_range}\"")), Expected{"m", "m", "1", "MIT", {}, true}},
      {"identical boundaries, refused", with_deps(mc("versionRange=\"[1.21.1,1.21.1]\"")),
       Expected{"m", "m", "1", "MIT", {}, std::nullopt}},
      {"another version", with_deps(mc("versionRange=\"[1.20.4]\"")), Expected{"m", "m", "1", "MIT", {}, false}},
      {"range a number", with_deps(mc("versionRange=121")), Expected{"m", "m", "1", "MIT", {}, std::nullopt}},
      {"no range", with_deps(mc("")), Expected{"m", "m", "1", "MIT", {}, std::nullopt}},
      {"the last minecraft decides: back to unknown", with_deps(mc("versionRange=\"[1.21.1,)\"") + mc("")),
       Expected{"m", "m", "1", "MIT", {}, std::nullopt}},
      {"the last minecraft decides: false then true",
       with_deps(mc("versionRange=\"[1.19]\"") + mc("versionRange=\"1.21.1\"")),
       Expected{"m", "m", "1", "MIT", {}, true}},
      {"dependency types",
       with_deps("[[dependencies.m]]\nmodId=\"upper\"\ntype=\"REQUIRED\"\n"
                 "[[dependencies.m]]\nmodId=\"optional\"\ntype=\"optional\"\n"
                 "[[dependencies.m]]\nmodId=\"untyped\"\n"
                 "[[dependencies.m]]\nmodId=\"typed-number\"\ntype=1\n"
                 "[[dependencies.m]]\ntype=\"required\"\n"
                 "[[dependencies.m]]\nmodId=\"untyped\"\n"
                 "[[dependencies.m]]\nmodId=\"incompatible\"\ntype=\"incompatible\"\n"
                 "[[dependencies.m]]\nmodId=\"discouraged\"\ntype=\"discouraged\"\n"
                 "[[dependencies.m]]\nmodId=\"mandatory\"\nmandatory=true\n"
                 "[[dependencies.m]]\nmodId=\"not-mandatory\"\nmandatory=false\n"
                 "[[dependencies.m]]\nmodId=\"type-wins\"\ntype=\"optional\"\nmandatory=true\n"
                 "[[dependencies.m]]\nmodId=\"server-only\"\ntype=\"required\"\nside=\"SERVER\"\n"
                 "[[dependencies.m]]\nmodId=\"client\"\ntype=\"required\"\nside=\"CLIENT\"\n"),
       Expected{
           "m", "m", "1", "MIT", {"upper", "untyped", "typed-number", "untyped", "mandatory", "client"}, std::nullopt}},
      // Mods of the same jar need nothing outside it.
      {"own mods are no dependencies",
       with_deps("[[mods]]\nmodId=\"m_api\"\n"
                 "[[dependencies.m_api]]\nmodId=\"M\"\ntype=\"required\"\n"
                 "[[dependencies.m]]\nmodId=\"m_api\"\ntype=\"required\"\n"
                 "[[dependencies.m]]\nmodId=\"other\"\ntype=\"required\"\n"),
       Expected{"m", "m", "1", "MIT", {"other"}, std::nullopt}},
      {"every array, keys in byte order, odd values skipped",
       with_deps("[dependencies]\nother=\"text\"\nmixed=[1, {modId=\"in-mixed\"}]\n"
                 "[[dependencies.zeta]]\nmodId=\"z\"\n[[dependencies.Beta]]\nmodId=\"B\"\n"
                 "[[dependencies.alpha]]\nmodId=\"a\"\n"),
       Expected{"m", "m", "1", "MIT", {"B", "a", "in-mixed", "z"}, std::nullopt}},
  };
  // In the dependency cases, type matches in any letter case. Required, missing or non-string
  // types count; optional, incompatible and discouraged do not. Without a type, mandatory=false
  // drops an entry, and a type outranks mandatory. side SERVER drops an entry while CLIENT keeps
  // it. Entries with no modId are skipped and repeats are kept. Every table array under
  // dependencies is read in key byte order, so Beta, alpha, mixed and zeta give B, a, in-mixed and
  // z, with non-table values skipped.
  kyv::test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto jar = dir / "mod.jar";
    write_mod_jar(jar, c.toml);
    const auto got = inspect_jar(jar);
    if (c.want) {
      expect_metadata(got, *c.want);
    } else {
      expect_error(got, c.code, c.message);
    }
  }
}

// The TOML reader recurses once per level of a dotted key or header: a jar of ~120 KB would end
// the whole launcher at the next scan of "mods" if such text reached it.
TEST(InspectJar, RefusesKeysNestedTooDeep) {
  // mod is a valid document for mod m; every case appends to it, so any refusal comes from the
  // appended text.
  const std::string mod = test::mod_toml("m");
  // dotted(3) gives "k.k.k": parts counts components, not dots.
  const auto dotted = [](std::size_t parts) {
    std::string key = "k";
    for (std::size_t i = 1; i < parts; ++i) key += ".k";
    return key;
  };
  const auto repeat = [](std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  struct Case {
    std::string name;
    std::string toml;
    bool readable;
  };
  // A header of exactly kMaxTomlKeyParts parts is read and one more is refused. Blanks around dots
  // still separate parts, while dots inside strings, comments, floats and times are not key
  // separators.
  const std::vector<Case> cases = {
      {"dotted key of 50,000 parts", mod + dotted(50'000) + "=1\n", false},
      {"table header of 50,000 parts", mod + "[" + dotted(50'000) + "]\n", false},
      {"array-of-tables header of 50,000 parts", mod + "[[" + dotted(50'000) + "]]\n", false},
      {"quoted parts with blanks", mod + repeat("\"q\" . ", 40'000) + "z=1\n", false},
      {"dotted keys inside nested inline tables",
       mod + "x=" + repeat("{" + dotted(20) + "=", 200) + "1" + repeat("}", 200) + "\n", false},
      {"a header just over the bound", mod + "[" + dotted(common::kMaxTomlKeyParts + 1) + "]\n", false},
      {"a header at the bound", mod + "[" + dotted(common::kMaxTomlKeyParts) + "]\n", true},
      {"dots inside strings and comments do not count",
       mod + "description=\"" + repeat(".", 100'000) + "\"\nnotes='''" + repeat("a.", 50'000) + "'''\n#" +
           repeat(".", 1000) + "\n",
       true},
      {"floats and times in one array", mod + "v=[" + repeat("1.5, 07:32:00.999, ", 1000) + "2.5]\n", true},
  };
  kyv::test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rewrites the same jar.
    write_mod_jar(dir / "mod.jar", c.toml);
    const auto got = inspect_jar(dir / "mod.jar");
    if (c.readable) {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(got->id, "m");
    } else {
      // Keys nested too deep get the same code and message as any TOML parse failure.
      expect_error(got, "INVALID_MOD_METADATA", "Некорректная NeoForge metadata");
    }
  }
}

// Returns text repeated times in a row; zero times gives an empty string.
std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// "${file.jarVersion}" is the jar's own version, from the main section of its manifest.
TEST(InspectJar, JarVersionComesFromTheJarManifest) {
  using namespace std::string_literals;
  const std::string twilight = fixture("twilightforest.neoforge.mods.toml");
  // toml_version replaces the placeholder in the fixture, so each case controls the version text
  // the metadata holds.
  struct Case {
    std::string name;
    std::optional<std::string> manifest;  // none: the jar has no manifest
    std::string version;
    std::string toml_version = "${file.jarVersion}";
  };
  // Only the main section, before the first blank line, supplies Implementation-Version. Its name
  // matches in any letter case, and a continuation line starting with a space is joined without
  // that space. The s suffix keeps the embedded NUL. The final version is capped at 256 bytes: 256
  // sevens are kept and 257 are not. Wrapped parts of 48 plus three of 71 give 261 bytes, and
  // three copies of a 100-byte value give 300, so both become the unknown text.
  const std::vector<Case> cases = {
      {"the main section",
       "Manifest-Version: 1.0\r\nImplementation-Version: 4.7.3196\r\nImplementation-Title: twilightforest\r\n\r\n"
       "Name: twilightforest/TwilightForestMod.class\r\nImplementation-Version: 9.9\r\n",
       "4.7.3196"},
      {"attribute name in other letter case", "Manifest-Version: 1.0\nimplementation-version: 4.7\n", "4.7"},
      {"a value wrapped over two lines",
       "Manifest-Version: 1.0\nImplementation-Version: 1.21.1-4.7.3196-a-long-build-name-that-the-jar-tool-wrap\n "
       "s-here\n",
       "1.21.1-4.7.3196-a-long-build-name-that-the-jar-tool-wraps-here"},
      {"inside a longer text", "Implementation-Version: 4.7\n", "4.7+mc1.21.1", "${file.jarVersion}+mc1.21.1"},
      {"only in an entry's section", "Manifest-Version: 1.0\n\nName: a.class\nImplementation-Version: 9.9\n",
       "неизвестно"},
      {"no manifest", std::nullopt, "неизвестно"},
      // Such a value would be cut short, or shown altered, wherever the version goes.
      {"a NUL inside the value", "Manifest-Version: 1.0\nImplementation-Version: 4.7\0.1\n"s, "неизвестно"},
      {"a value that is not UTF-8", "Manifest-Version: 1.0\nImplementation-Version: 4.7\xff\n", "неизвестно"},
      // A version is a short text; a longer one is shown as unknown rather than built and kept.
      {"twice", "Implementation-Version: 4.7\n", "4.7-4.7", "${file.jarVersion}-${file.jarVersion}"},
      {"a version of 256 bytes", "Implementation-Version: 4.7\n", std::string(256, '7'), std::string(256, '7')},
      {"a version of 257 bytes", "Implementation-Version: 4.7\n", "неизвестно", std::string(257, '7')},
      {"an Implementation-Version of 257 bytes", "Implementation-Version: " + std::string(257, '7') + "\n",
       "неизвестно"},
      {"an Implementation-Version wrapped past 256 bytes",
       "Implementation-Version: " + std::string(48, '7') + "\n " + std::string(71, '7') + "\n " + std::string(71, '7') +
           "\n " + std::string(71, '7') + "\n",
       "неизвестно"},
      {"the placeholder repeated over a long Implementation-Version",
       "Implementation-Version: " + std::string(100, '7') + "\n", "неизвестно", repeated("${file.jarVersion}", 3)},
      {"the placeholder repeated 3,000 times", "Implementation-Version: " + std::string(100 * 1024, '7') + "\n",
       "неизвестно", repeated("${file.jarVersion}", 3000)},
  };
  kyv::test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto jar = dir / "twilightforest.jar";
    // filled replaces the placeholder in the fixture's text with toml_version.
    const std::string toml = test::filled(twilight, {{"${file.jarVersion}", c.toml_version}});
    if (c.manifest) {
      // The manifest goes into the jar beside the metadata; without one, write_zip writes the
      // metadata alone.
      write_mod_jar(jar, toml, "META-INF/neoforge.mods.toml", *c.manifest);
    } else {
      write_zip(jar, {{"META-INF/neoforge.mods.toml", toml}});
    }
    const auto got = inspect_jar(jar);
    // Every case reads successfully; only the version differs, falling back to the unknown text
    // instead of failing.
    ASSERT_TRUE(got.has_value()) << got.error().code;
    EXPECT_EQ(got->version, c.version);
  }
}

TEST(FallbackMetadata, MakesTheDescriptionFromTheFileName) {
  // Ids drop the lowercase .jar ending, and a.jar.jar giving a shows more than one ending is
  // dropped, while .JAR stays. ASCII letters are lowered. Each other character outside ASCII
  // letters, digits and underscore becomes one underscore per code point or per invalid byte: Мод
  // gives three, the four-byte emoji one. The bad\xFF literal is split so the hex escape stops
  // before the next b.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"My-Mod 1.2.jar", "my_mod_1_2"},
      {"Мод.jar", "___"},
      {"x.JAR", "x_jar"},
      {"a.jar.jar", "a"},
      {".jar", ""},
      {"Sodium_Extra.jar", "sodium_extra"},
      {"\xF0\x9F\x98\x80.jar", "_"},
      {"bad\xFF"
       "byte.jar",
       "bad_byte"},
  };
  for (const auto& [name, id] : cases) {
    SCOPED_TRACE(name);
    const JarMetadata meta = fallback_metadata(name);
    // The id doubles as display name, and every other field holds a fixed fallback: the unknown
    // version text, the unspecified license text, no dependencies and no compatibility verdict.
    EXPECT_EQ(meta, (JarMetadata{id, id, "неизвестно", "не указана", {}, std::nullopt}));
  }
}

}  // namespace
}  // namespace kyv::mods
