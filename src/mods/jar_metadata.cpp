#include "mods/jar_metadata.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <memory>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "common/ascii.hpp"
#include "common/toml_depth.hpp"
#include "common/unique_fd.hpp"
#include "common/utf8.hpp"
#include "error/error_codes.hpp"
#include "mods/text.hpp"
#include "mods/version_range.hpp"

namespace kyv::mods {
namespace {

using common::UniqueFd;

constexpr std::string_view kUnknownVersion = "неизвестно";
constexpr std::string_view kUnknownLicense = "не указана";
constexpr std::string_view kGameVersion = "1.21.1";
constexpr std::string_view kJarVersionPlaceholder = "${file.jarVersion}";

struct ZipClose {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using Zip = std::unique_ptr<zip_t, ZipClose>;

std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

LauncherError invalid_jar(std::string_view detail) { return listed_error("INVALID_JAR").with_detail_str(detail); }

LauncherError missing_metadata() {
  return listed_error("MISSING_MOD_METADATA").with_recommendation("Добавляйте только моды для NeoForge 1.21.1.");
}

LauncherError unreadable_metadata(std::string_view detail) {
  return listed_error({"INVALID_MOD_METADATA", "Не удалось прочитать metadata мода"}).with_detail_str(detail);
}

LauncherError malformed_metadata(std::string_view detail) {
  return listed_error({"INVALID_MOD_METADATA", "Некорректная NeoForge metadata"}).with_detail_str(detail);
}

LauncherError missing_mod_table() { return listed_error({"MISSING_MOD_ID", "В metadata отсутствует описание мода"}); }

// The named entry's bytes, up to `limit`. None when the archive has no entry of exactly that name
// or the reader will not open it (an encrypted entry, a compression method it does not know, a
// local header that does not hold), so another name may be tried. Only the central directory and
// this one entry are read: a damaged entry elsewhere in the jar does not matter.
std::optional<Result<std::string>> read_entry(zip_t* zip, std::string_view name, std::size_t limit,
                                              bool refuse_larger) {
  const zip_int64_t index = zip_name_locate(zip, std::string(name).c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) return std::nullopt;
  const auto too_large = [] {
    return unreadable_metadata(fmt::format("metadata entry is larger than {} bytes", kMaxMetadataBytes));
  };
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (refuse_larger && zip_stat_index(zip, static_cast<zip_uint64_t>(index), 0, &stat) == 0 &&
      (stat.valid & ZIP_STAT_SIZE) != 0 && stat.size > limit) {
    return fail(too_large());
  }
  const std::unique_ptr<zip_file_t, ZipFileClose> file(zip_fopen_index(zip, static_cast<zip_uint64_t>(index), 0));
  if (!file) return std::nullopt;
  std::string text;
  std::array<char, 16 * 1024> buffer{};
  for (;;) {
    const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
    // A CRC mismatch shows once the end of the entry is reached.
    if (n < 0) return fail(unreadable_metadata(zip_file_strerror(file.get())));
    if (n == 0) break;
    // The stored size may lie; the cap holds for what is actually inflated.
    if (text.size() + static_cast<std::size_t>(n) > limit) {
      if (refuse_larger) return fail(too_large());
      text.append(buffer.data(), limit - text.size());
      break;
    }
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return text;
}

// The jar, opened through its central directory.
Result<Zip> open_jar(const std::filesystem::path& path) {
  // Non-blocking, so a FIFO named like a jar cannot hang the reading.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file.valid()) return fail(error::io_error("открыть JAR", {errno, std::system_category()}));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return fail(error::io_error("открыть JAR", {errno, std::system_category()}));
  if (!S_ISREG(st.st_mode)) return fail(invalid_jar("not a regular file"));
  // The reader takes an empty file for an empty archive; it is no jar at all.
  if (st.st_size == 0) return fail(invalid_jar("empty file"));
  int code = 0;
  Zip zip(zip_fdopen(file.get(), 0, &code));
  if (!zip) return fail(invalid_jar(zip_error_text(code)));
  static_cast<void>(file.release());  // the archive closes it now
  return zip;
}

// "Implementation-Version" of the main section of META-INF/MANIFEST.MF, which the loader puts in
// for "${file.jarVersion}"; none when the jar's manifest does not give it.
std::optional<std::string> implementation_version(zip_t* zip) {
  // The main section comes first; a signed jar's per-entry digests after it are not needed.
  auto manifest = read_entry(zip, "META-INF/MANIFEST.MF", kMaxMetadataBytes, false);
  if (!manifest || !*manifest) return std::nullopt;
  std::string_view rest = **manifest;
  std::optional<std::string> found;
  bool in_value = false;
  while (!rest.empty()) {
    const auto end = rest.find_first_of("\r\n");
    std::string_view line = rest.substr(0, end);
    if (end == std::string_view::npos) {
      rest = {};
    } else {
      rest.remove_prefix(end + (rest.compare(end, 2, "\r\n") == 0 ? 2 : 1));
    }
    if (line.empty()) break;  // end of the main section
    if (line.front() == ' ') {
      // A continuation line: 72-byte lines wrap long values. Past the limit the value is no
      // version anyway.
      if (in_value && found->size() <= kMaxVersionBytes) found->append(line.substr(1));
      continue;
    }
    const auto colon = line.find(':');
    in_value = colon != std::string_view::npos &&
               equals_ascii_ignoring_case(line.substr(0, colon), "Implementation-Version") &&
               line.substr(colon + 1).starts_with(' ');
    if (in_value) found = std::string(line.substr(colon + 2));
  }
  if (found && (found->empty() || found->size() > kMaxVersionBytes || !common::is_utf8(*found))) {
    return std::nullopt;
  }
  return found;
}

struct MetadataText {
  std::string text;
  std::optional<std::string> jar_version;
};

// The text of the first metadata entry that opens (the NeoForge name first), with the jar's own
// version when the text asks for it.
Result<MetadataText> read_metadata_text(const std::filesystem::path& path) {
  auto zip = open_jar(path);
  if (!zip) return fail(std::move(zip.error()));
  std::optional<Result<std::string>> text = read_entry(zip->get(), kNeoForgeMetadataEntry, kMaxMetadataBytes, true);
  // Once the NeoForge entry opens, the other name is never looked at.
  if (!text) text = read_entry(zip->get(), kLegacyMetadataEntry, kMaxMetadataBytes, true);
  if (!text) return fail(missing_metadata());
  if (!*text) return fail(std::move(text->error()));
  MetadataText out{std::move(**text), std::nullopt};
  if (out.text.find(kJarVersionPlaceholder) != std::string::npos) out.jar_version = implementation_version(zip->get());
  return out;
}

std::optional<std::string> table_string(const toml::table& table, std::string_view key) {
  const toml::node* node = table.get(key);
  if (node == nullptr || !node->is_string()) return std::nullopt;
  return std::string(node->as_string()->get());
}

// Whether a dependency must be there for the mod to load on this client: the NeoForge "type"
// (absent means required), else the older "mandatory"; one the loader checks only on a server
// ("side" SERVER) is not needed here.
bool required_here(const toml::table& dependency) {
  if (const auto side = table_string(dependency, "side"); side && equals_ascii_ignoring_case(*side, "SERVER")) {
    return false;
  }
  if (const toml::node* type = dependency.get("type"); type != nullptr && type->is_string()) {
    return equals_ascii_ignoring_case(type->as_string()->get(), "required");
  }
  if (const toml::node* mandatory = dependency.get("mandatory"); mandatory != nullptr && mandatory->is_boolean()) {
    return mandatory->as_boolean()->get();
  }
  return true;
}

// Every modId the jar itself provides (all of "mods"): a mod of the jar that needs another of
// the same jar needs nothing outside it.
std::vector<std::string> own_mod_ids(const toml::array& mods) {
  std::vector<std::string> ids;
  for (const toml::node& element : mods) {
    if (const toml::table* mod = element.as_table()) {
      if (auto id = table_string(*mod, "modId")) ids.push_back(std::move(*id));
    }
  }
  return ids;
}

// The "dependencies" table: every array under it, keys in ascending byte order (the table is
// kept sorted by key).
void read_dependencies(const toml::table& document, const std::vector<std::string>& own_ids, JarMetadata& out) {
  const toml::table* dependencies = document["dependencies"].as_table();
  if (dependencies == nullptr) return;
  const auto is_own = [&own_ids](std::string_view id) {
    return std::any_of(own_ids.begin(), own_ids.end(),
                       [id](const std::string& own) { return equals_ascii_ignoring_case(own, id); });
  };
  for (const auto& [key, value] : *dependencies) {
    const toml::array* list = value.as_array();
    if (list == nullptr) continue;
    for (const toml::node& element : *list) {
      const toml::table* dependency = element.as_table();
      if (dependency == nullptr) continue;
      auto mod_id = table_string(*dependency, "modId");
      if (!mod_id) continue;
      if (*mod_id == "minecraft") {
        // The last such element decides; a range the loader would not read states nothing.
        out.compatible.reset();
        if (auto range = table_string(*dependency, "versionRange"))
          out.compatible = range_contains(*range, kGameVersion);
        continue;
      }
      if (required_here(*dependency) && !is_own(*mod_id)) out.dependencies.push_back(std::move(*mod_id));
    }
  }
}

// A NUL inside a text would cut it short wherever it is later handed on as a C string.
Result<void> refuse_nul(const JarMetadata& meta) {
  const auto has_nul = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
  bool found = has_nul(meta.id) || has_nul(meta.display_name) || has_nul(meta.version) || has_nul(meta.license);
  for (const auto& id : meta.dependencies) found = found || has_nul(id);
  if (found) return fail(malformed_metadata("NUL character in a metadata text"));
  return {};
}

// "${file.jarVersion}" stands for the jar's own version, as the loader fills it in. The result is
// sized before it is built: a few bytes of placeholders would otherwise multiply the manifest's value.
std::string with_jar_version(std::string version, const std::optional<std::string>& jar_version) {
  if (version.size() > kMaxVersionBytes) return std::string(kUnknownVersion);
  std::size_t placeholders = 0;
  for (auto at = version.find(kJarVersionPlaceholder); at != std::string::npos;
       at = version.find(kJarVersionPlaceholder, at + kJarVersionPlaceholder.size())) {
    ++placeholders;
  }
  if (placeholders == 0) return version;
  if (!jar_version ||
      version.size() - placeholders * kJarVersionPlaceholder.size() + placeholders * jar_version->size() >
          kMaxVersionBytes) {
    return std::string(kUnknownVersion);
  }
  for (auto at = version.find(kJarVersionPlaceholder); at != std::string::npos;
       at = version.find(kJarVersionPlaceholder, at + jar_version->size())) {
    version.replace(at, kJarVersionPlaceholder.size(), *jar_version);
  }
  return version;
}

Result<JarMetadata> parse_metadata(const MetadataText& source) {
  if (!common::toml_depth_within_bounds(source.text)) {
    return fail(
        malformed_metadata(fmt::format("keys or tables nested deeper than {} levels", common::kMaxTomlKeyParts)));
  }
  toml::table document;
  try {
    document = toml::parse(source.text);
  } catch (const toml::parse_error& e) {
    const auto& where = e.source().begin;
    return fail(malformed_metadata(fmt::format("{} at line {} column {}", e.description(), where.line, where.column)));
  }
  const toml::array* mods = document["mods"].as_array();
  if (mods == nullptr || mods->empty() || !mods->front().is_table()) return fail(missing_mod_table());
  const toml::table& first = *mods->front().as_table();

  JarMetadata meta;
  auto id = table_string(first, "modId");
  if (!id) return fail(missing_mod_id_error());
  meta.id = std::move(*id);
  meta.display_name = table_string(first, "displayName").value_or(meta.id);
  meta.version =
      with_jar_version(table_string(first, "version").value_or(std::string(kUnknownVersion)), source.jar_version);
  // The licence is the document's, not the first mod's.
  meta.license = table_string(document, "license").value_or(std::string(kUnknownLicense));
  read_dependencies(document, own_mod_ids(*mods), meta);
  if (auto clean = refuse_nul(meta); !clean) return fail(std::move(clean.error()));
  return meta;
}

}  // namespace

std::string_view unknown_version_text() { return kUnknownVersion; }
std::string_view unknown_license_text() { return kUnknownLicense; }

LauncherError missing_mod_id_error() { return listed_error({"MISSING_MOD_ID", "В metadata отсутствует modId"}); }

Result<JarMetadata> inspect_jar_sync(const std::filesystem::path& path) {
  auto source = read_metadata_text(path);
  if (!source) return fail(std::move(source.error()));
  const std::string& text = source->text;
  // A NUL byte is valid UTF-8 but never valid TOML outside a comment, and no text may hold one.
  if (text.find('\0') != std::string::npos) return fail(malformed_metadata("NUL byte in the metadata"));
  if (!common::is_utf8(text)) {
    return fail(unreadable_metadata("stream did not contain valid UTF-8"));
  }
  return parse_metadata(*source);
}

Result<JarMetadata> inspect_jar(const std::filesystem::path& path) {
  try {
    return inspect_jar_sync(path);
  } catch (const std::exception& e) {
    return fail(listed_error("JAR_SCAN_FAILED").with_detail_str(e.what()));
  }
}

JarMetadata fallback_metadata(std::string_view file_name) {
  std::string_view stem = file_name;
  while (stem.ends_with(".jar")) stem.remove_suffix(4);

  std::string id;
  const char* p = stem.data();
  const char* end = p + stem.size();
  while (p < end) {
    const char c = *p;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
      id.push_back(common::ascii_lower(c));
      ++p;
      continue;
    }
    id.push_back('_');
    // One "_" per character: step over the whole UTF-8 sequence (a stray byte counts alone).
    p += common::sequence_length({p, static_cast<std::size_t>(end - p)});
  }

  JarMetadata meta;
  meta.id = id;
  meta.display_name = std::move(id);
  meta.version = kUnknownVersion;
  meta.license = kUnknownLicense;
  return meta;
}

}  // namespace kyv::mods
