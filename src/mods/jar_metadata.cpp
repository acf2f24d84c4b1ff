#include "mods/jar_metadata.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <exception>
#include <memory>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "common/unique_fd.hpp"
#include "mods/text.hpp"
#include "mods/toml_depth.hpp"

namespace kyv::mods {
namespace {

using common::UniqueFd;

constexpr std::string_view kUnknownVersion = "неизвестно";
constexpr std::string_view kUnknownLicense = "не указана";
constexpr std::string_view kGameVersion = "1.21.1";
constexpr std::string_view kGameMinorVersion = "1.21";

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown archive error";
}

LauncherError invalid_jar(std::string_view detail) {
  return LauncherError("INVALID_JAR", "Файл не является корректным ZIP/JAR").with_detail_str(detail);
}

LauncherError missing_metadata() {
  return LauncherError("MISSING_MOD_METADATA", "В JAR не найдена NeoForge metadata")
      .with_recommendation("Добавляйте только моды для NeoForge 1.21.1.");
}

LauncherError unreadable_metadata(std::string_view detail) {
  return LauncherError("INVALID_MOD_METADATA", "Не удалось прочитать metadata мода").with_detail_str(detail);
}

LauncherError malformed_metadata(std::string_view detail) {
  return LauncherError("INVALID_MOD_METADATA", "Некорректная NeoForge metadata").with_detail_str(detail);
}

LauncherError missing_mod_table() { return LauncherError("MISSING_MOD_ID", "В metadata отсутствует описание мода"); }

// The current entry's bytes, whole. None when the reader will not open the entry at all (an
// encrypted entry or a compression method it does not know), so the other name may be tried.
std::optional<Result<std::string>> read_entry(archive* zip, archive_entry* entry) {
  if (archive_entry_is_encrypted(entry)) return std::nullopt;
  const auto too_large = [] {
    return unreadable_metadata(fmt::format("metadata entry is larger than {} bytes", kMaxMetadataBytes));
  };
  if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > static_cast<la_int64_t>(kMaxMetadataBytes)) {
    return fail(too_large());
  }
  std::string text;
  std::array<char, 16 * 1024> buffer{};
  for (bool first = true;; first = false) {
    const la_ssize_t n = archive_read_data(zip, buffer.data(), buffer.size());
    // The zip reader answers ARCHIVE_FAILED before any data for an entry it cannot decode.
    if (n == ARCHIVE_FAILED && first) return std::nullopt;
    // A CRC mismatch comes as a warning once the end of the entry is reached.
    if (n < 0) return fail(unreadable_metadata(archive_text(zip)));
    if (n == 0) break;
    // The stored size may lie; the cap holds for what is actually inflated.
    if (text.size() + static_cast<std::size_t>(n) > kMaxMetadataBytes) return fail(too_large());
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return text;
}

// The text of the first metadata entry that opens (the NeoForge name first).
Result<std::string> read_metadata_text(const std::filesystem::path& path) {
  // Non-blocking, so a FIFO named like a jar cannot hang the reading.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file.valid()) return fail(error::io_error("открыть JAR", {errno, std::system_category()}));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return fail(error::io_error("открыть JAR", {errno, std::system_category()}));
  if (!S_ISREG(st.st_mode)) return fail(invalid_jar("not a regular file"));

  const std::unique_ptr<archive, ArchiveFree> zip(archive_read_new());
  if (!zip) return fail(error::io_error("открыть JAR", std::make_error_code(std::errc::not_enough_memory)));
  // The seekable reader works from the central directory, as the jar's own index lists it.
  archive_read_support_format_zip_seekable(zip.get());
  if (archive_read_open_fd(zip.get(), file.get(), 64 * 1024) != ARCHIVE_OK)
    return fail(invalid_jar(archive_text(zip.get())));

  std::optional<Result<std::string>> legacy;
  for (bool first = true;; first = false) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(zip.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      // The central directory is read with the first header; a later failure is one entry's
      // local header, after which the reader cannot go on.
      if (first) return fail(invalid_jar(archive_text(zip.get())));
      break;
    }
    const char* raw = archive_entry_pathname(entry);
    if (raw == nullptr) raw = archive_entry_pathname_utf8(entry);
    if (raw == nullptr) continue;
    const std::string_view name(raw);
    if (name == kNeoForgeMetadataEntry) {
      // Once this entry opens, the other name is never looked at.
      if (auto text = read_entry(zip.get(), entry)) return std::move(*text);
    } else if (name == kLegacyMetadataEntry && !legacy) {
      legacy = read_entry(zip.get(), entry);
    }
  }
  if (legacy) return std::move(*legacy);
  return fail(missing_metadata());
}

std::optional<std::string> table_string(const toml::table& table, std::string_view key) {
  const toml::node* node = table.get(key);
  if (node == nullptr || !node->is_string()) return std::nullopt;
  return std::string(node->as_string()->get());
}

// The "dependencies" table: every array under it, keys in ascending byte order (the table is
// kept sorted by key).
void read_dependencies(const toml::table& document, JarMetadata& out) {
  const toml::table* dependencies = document["dependencies"].as_table();
  if (dependencies == nullptr) return;
  for (const auto& [key, value] : *dependencies) {
    const toml::array* list = value.as_array();
    if (list == nullptr) continue;
    for (const toml::node& element : *list) {
      const toml::table* dependency = element.as_table();
      if (dependency == nullptr) continue;
      auto mod_id = table_string(*dependency, "modId");
      if (!mod_id) continue;
      if (*mod_id == "minecraft") {
        // Plain substring tests, not a range evaluation; the last such element decides.
        out.compatible.reset();
        if (auto range = table_string(*dependency, "versionRange")) {
          out.compatible =
              range->find(kGameVersion) != std::string::npos || range->find(kGameMinorVersion) != std::string::npos;
        }
        continue;
      }
      const toml::node* type = dependency->get("type");
      if (type == nullptr || !type->is_string() || equals_ascii_ignoring_case(type->as_string()->get(), "required")) {
        out.dependencies.push_back(std::move(*mod_id));
      }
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

Result<JarMetadata> parse_metadata(std::string_view text) {
  if (!toml_depth_within_bounds(text)) {
    return fail(malformed_metadata(fmt::format("keys or tables nested deeper than {} levels", kMaxTomlKeyParts)));
  }
  toml::table document;
  try {
    document = toml::parse(text);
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
  meta.version = table_string(first, "version").value_or(std::string(kUnknownVersion));
  // The licence is the document's, not the first mod's.
  meta.license = table_string(document, "license").value_or(std::string(kUnknownLicense));
  read_dependencies(document, meta);
  if (auto clean = refuse_nul(meta); !clean) return fail(std::move(clean.error()));
  return meta;
}

}  // namespace

std::string_view unknown_version_text() { return kUnknownVersion; }
std::string_view unknown_license_text() { return kUnknownLicense; }

LauncherError missing_mod_id_error() { return LauncherError("MISSING_MOD_ID", "В metadata отсутствует modId"); }

Result<JarMetadata> inspect_jar_sync(const std::filesystem::path& path) {
  auto text = read_metadata_text(path);
  if (!text) return fail(std::move(text.error()));
  if (!g_utf8_validate_len(text->data(), static_cast<gssize>(text->size()), nullptr)) {
    return fail(unreadable_metadata("stream did not contain valid UTF-8"));
  }
  return parse_metadata(*text);
}

Result<JarMetadata> inspect_jar(const std::filesystem::path& path) {
  try {
    return inspect_jar_sync(path);
  } catch (const std::exception& e) {
    return fail(LauncherError("JAR_SCAN_FAILED", "Не удалось завершить проверку JAR").with_detail_str(e.what()));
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
    if (g_ascii_isalnum(c) || c == '_') {
      id.push_back(g_ascii_tolower(c));
      ++p;
      continue;
    }
    id.push_back('_');
    // One "_" per character: step over the whole UTF-8 sequence (a stray byte counts alone).
    const gunichar u = g_utf8_get_char_validated(p, end - p);
    p = (u == static_cast<gunichar>(-1) || u == static_cast<gunichar>(-2)) ? p + 1 : g_utf8_next_char(p);
  }

  JarMetadata meta;
  meta.id = id;
  meta.display_name = std::move(id);
  meta.version = kUnknownVersion;
  meta.license = kUnknownLicense;
  return meta;
}

}  // namespace kyv::mods
