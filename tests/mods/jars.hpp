#pragma once
// Jars built by the tests: real metadata files from fixtures/ packed under the names a test
// needs, plus the damage a test wants to see handled.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "manifests/manifest.hpp"
#include "temp_dir.hpp"
#include "zip_writer.hpp"

namespace kyv::mods::test {

inline std::filesystem::path fixture_path(std::string_view name) {
  return std::filesystem::path(__FILE__).parent_path() / "fixtures" / name;
}

inline std::string fixture(std::string_view name) { return kyv::test::read_file(fixture_path(name)); }

using kyv::test::Packing;
using kyv::test::write_zip;
using kyv::test::ZipEntry;

// A mod jar: the metadata under `entry`, and a class file so it is not only metadata.
inline void write_mod_jar(const std::filesystem::path& path, std::string_view metadata,
                          std::string_view entry = "META-INF/neoforge.mods.toml",
                          std::string_view manifest = "Manifest-Version: 1.0\n") {
  write_zip(path, {{"META-INF/MANIFEST.MF", std::string(manifest)},
                   {std::string(entry), std::string(metadata)},
                   {"com/example/Mod.class", std::string(64, '\xCA')}});
}

// The smallest description of a mod.
inline std::string mod_toml(std::string_view id, std::string_view name = {}, std::string_view extra = {}) {
  std::string text = "modLoader=\"javafml\"\nloaderVersion=\"[4,)\"\nlicense=\"MIT\"\n[[mods]]\nmodId=\"" +
                     std::string(id) + "\"\nversion=\"1.0\"\n";
  if (!name.empty()) text += "displayName=\"" + std::string(name) + "\"\n";
  text += extra;
  return text;
}

inline std::uint16_t le16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

// Gives the named entry a compression method no reader implements (6, "implode") in both its
// local header and its central-directory record: the reader then refuses to open it.
inline void make_entry_unopenable(const std::filesystem::path& jar, std::string_view name) {
  std::string bytes = kyv::test::read_file(jar);
  int patched = 0;
  for (std::size_t at = 0; at + 46 <= bytes.size(); ++at) {
    if (bytes.compare(at, 4, "PK\x03\x04") == 0 && le16(bytes, at + 26) == name.size() &&
        bytes.compare(at + 30, name.size(), name) == 0) {
      bytes[at + 8] = 6;
      bytes[at + 9] = 0;
      ++patched;
    } else if (bytes.compare(at, 4, "PK\x01\x02") == 0 && le16(bytes, at + 28) == name.size() &&
               bytes.compare(at + 46, name.size(), name) == 0) {
      bytes[at + 10] = 6;
      bytes[at + 11] = 0;
      ++patched;
    }
  }
  ASSERT_EQ(patched, 2) << "entry " << name << " not found in " << jar;
  kyv::test::write_file(jar, bytes);
}

// Changes one byte of a stored text in place, so only the entry's CRC tells.
inline void damage_stored_text(const std::filesystem::path& jar, std::string_view text) {
  std::string bytes = kyv::test::read_file(jar);
  const auto at = bytes.find(text);
  ASSERT_NE(at, std::string::npos);
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  kyv::test::write_file(jar, bytes);
}

// Breaks the local header of the named entry (its signature), leaving the central directory whole:
// a reader that walks the local headers stops there, one that uses the directory does not care.
inline void damage_local_header(const std::filesystem::path& jar, std::string_view name) {
  std::string bytes = kyv::test::read_file(jar);
  for (std::size_t at = 0; at + 30 <= bytes.size(); ++at) {
    if (bytes.compare(at, 4, "PK\x03\x04") == 0 && le16(bytes, at + 26) == name.size() &&
        bytes.compare(at + 30, name.size(), name) == 0) {
      bytes[at + 2] = 'X';
      kyv::test::write_file(jar, bytes);
      return;
    }
  }
  FAIL() << "entry " << name << " not found in " << jar;
}

// A real published metadata file with some of its text replaced, as a build fills in a template.
inline std::string filled(std::string text, const std::vector<std::pair<std::string, std::string>>& replacements) {
  for (const auto& [from, to] : replacements) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

}  // namespace kyv::mods::test
