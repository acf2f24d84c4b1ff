#pragma once
// What a mod jar says of its mod, read from the mod loader's TOML description inside the jar, or
// made from the jar's file name when the jar cannot be read.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/launcher_error.hpp"

namespace kyv::mods {

struct JarMetadata {
  std::string id;                         // as the jar writes it, letter case unchanged
  std::string display_name;               // the id when the jar gives none
  std::string version;                    // "неизвестно" when the jar gives none
  std::string license;                    // "не указана" when the jar gives none
  std::vector<std::string> dependencies;  // required mod ids in the order found, repeats included
  std::optional<bool> compatible;         // fit for game 1.21.1; none: the jar states no usable range

  friend bool operator==(const JarMetadata&, const JarMetadata&) = default;
};

// The description entries, the first one that opens wins.
inline constexpr std::string_view kNeoForgeMetadataEntry = "META-INF/neoforge.mods.toml";
inline constexpr std::string_view kLegacyMetadataEntry = "META-INF/mods.toml";
// A description is a few KiB; the player's jars are read on every snapshot, so a larger entry is
// refused rather than held in memory.
inline constexpr std::size_t kMaxMetadataBytes = 1024 * 1024;
// A version is a short text; a longer one (the description's, the manifest's Implementation-Version
// or what "${file.jarVersion}" makes of them) is shown as "неизвестно" rather than built and kept.
inline constexpr std::size_t kMaxVersionBytes = 256;

[[nodiscard]] std::string_view unknown_version_text();
[[nodiscard]] std::string_view unknown_license_text();

// MISSING_MOD_ID "В metadata отсутствует modId".
[[nodiscard]] LauncherError missing_mod_id_error();

// Reads the jar (blocking): IO_ERROR "Не удалось открыть JAR", INVALID_JAR, MISSING_MOD_METADATA,
// INVALID_MOD_METADATA (unreadable, not UTF-8, over the size cap, not TOML, NUL in a text taken
// from it) or MISSING_MOD_ID. The file is opened read-only and closed on every path.
[[nodiscard]] Result<JarMetadata> inspect_jar_sync(const std::filesystem::path& path);

// `inspect_jar_sync`, with a failure of the reading itself (out of memory, a throw from a
// library) answered as JAR_SCAN_FAILED instead of crossing the module boundary.
[[nodiscard]] Result<JarMetadata> inspect_jar(const std::filesystem::path& path);

// The description made from a jar's file name (the name alone, not a path): trailing ".jar"
// removed, every other character than an ASCII letter, digit or "_" made "_", lower-cased.
[[nodiscard]] JarMetadata fallback_metadata(std::string_view file_name);

}  // namespace kyv::mods
