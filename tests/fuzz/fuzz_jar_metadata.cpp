// The mod jar metadata reader on any description text, packed as the jar's
// "META-INF/neoforge.mods.toml" the way a player's jar brings it. The input's bytes after its
// first NUL, if any, are the jar's "META-INF/MANIFEST.MF" (a description holding NUL is refused
// anyway), whose Implementation-Version fills "${file.jarVersion}".
//
// Properties: what is read is never larger than what the jar holds, and a version is a short
// text however the placeholder is repeated; Maven's order of two versions is antisymmetric.
#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "mods/jar_metadata.hpp"
#include "mods/version_range.hpp"

namespace fs = std::filesystem;

namespace {

void add_entry(archive* zip, const char* name, std::string_view bytes) {
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, name);
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  archive_entry_set_size(entry, static_cast<la_int64_t>(bytes.size()));
  if (archive_write_header(zip, entry) != ARCHIVE_OK) std::abort();
  if (!bytes.empty() && archive_write_data(zip, bytes.data(), bytes.size()) != static_cast<la_ssize_t>(bytes.size())) {
    std::abort();
  }
  archive_entry_free(entry);
}

void check_sizes(const kyv::mods::JarMetadata& meta, std::size_t input) {
  if (meta.version.size() > kyv::mods::kMaxVersionBytes) std::abort();
  std::size_t dependencies = 0;
  for (const auto& id : meta.dependencies) dependencies += id.size();
  if (meta.id.size() > input || meta.display_name.size() > input || meta.license.size() > input ||
      dependencies > input) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path jar = fs::temp_directory_path() / ("kyv-fuzz-jar-" + std::to_string(::getpid()) + ".jar");
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto nul = input.find('\0');
  const std::string_view toml = input.substr(0, nul);
  const std::string_view manifest = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

  std::vector<char> bytes(size + 64 * 1024 + 1024);
  std::size_t used = 0;
  archive* zip = archive_write_new();
  archive_write_set_format_zip(zip);
  archive_write_set_options(zip, "zip:compression=store");
  if (archive_write_open_memory(zip, bytes.data(), bytes.size(), &used) != ARCHIVE_OK) std::abort();
  if (nul != std::string_view::npos) add_entry(zip, "META-INF/MANIFEST.MF", manifest);
  add_entry(zip, "META-INF/neoforge.mods.toml", toml);
  archive_write_close(zip);
  archive_write_free(zip);
  std::ofstream(jar, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(used));
  if (auto meta = kyv::mods::inspect_jar_sync(jar)) check_sizes(*meta, size);

  // The two halves of the description as two versions.
  const std::string_view a = toml.substr(0, toml.size() / 2);
  const std::string_view b = toml.substr(toml.size() / 2);
  if (kyv::mods::compare_versions(a, b) != -kyv::mods::compare_versions(b, a)) std::abort();
  return 0;
}
