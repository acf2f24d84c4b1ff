/*
 * Checks a parsed manifest before use: the header first (schema 1, non-blank identity, a semver
 * pack version, loader "neoforge" in any case), then each mod in list order through one
 * EntryCheck. EntryCheck keeps lower-cased ids and file names across entries, so duplicates are
 * caught case-insensitively, and applies the path, side, address, digest and size rules. The first
 * rule broken is returned. The two error builders are shared with other callers.
 */
#include "manifests/validate.hpp"

#include <memory>
#include <string>
#include <unordered_set>

#include "common/utf8.hpp"
#include "error/error_codes.hpp"
#include "manifests/semver.hpp"
#include "security/host_lists.hpp"
#include "security/https_url.hpp"
#include "security/relative_path.hpp"

namespace kyv::manifests {
namespace {

// Full Unicode lower-casing, so "JEI" and "jei" (or "Ёлка.jar" and "ёлка.jar") are one mod on a
// case-insensitive file system, whatever the user's locale.
std::string lower(std::string_view text) { return common::unicode_lower(text); }

// Components as path splitting counts them: repeated "/" are one separator and "." is dropped.
std::size_t component_count(std::string_view path) {
  // "a//b/./c" counts 3, "mods/x.jar" counts 2 and "" counts 0. The loop runs while start <= size
  // so that the piece after the last '/' is counted.
  std::size_t count = 0;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(start, end - start);
    if (!piece.empty() && piece != ".") ++count;
    start = end + 1;
  }
  return count;
}

bool is_sha256_text(std::string_view text) {
  // Exactly 64 hex digits, in either case.
  if (text.size() != 64) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

Result<void> validate_header(const ModpackManifest& manifest) {
  if (manifest.schema_version != 1) {
    // Only schema 1 is accepted, and the error carries the number found.
    return fail(listed_error("MANIFEST_SCHEMA").with_detail_int(manifest.schema_version));
  }
  if (common::is_blank(manifest.pack_id) || common::is_blank(manifest.pack_name)) {
    return fail(listed_error("MANIFEST_IDENTITY"));
  }
  if (auto version = check_semantic_version(manifest.pack_version); !version) {
    return fail(listed_error("INVALID_PACK_VERSION").with_detail_str(std::move(version.error())));
  }
  // Lower-cased first, so "NeoForge" passes.
  if (lower(manifest.loader) != "neoforge") {
    return fail(listed_error("INVALID_LOADER"));
  }
  return {};
}

class EntryCheck {
 public:
  // The id and file sets start empty, so one EntryCheck serves exactly one manifest.
  explicit EntryCheck(security::HostList download_hosts) : download_hosts_(download_hosts) {}

  Result<void> run(const ModEntry& mod) {
    // Duplicates are checked before any other rule: "JEI" after "jei" is refused.
    if (!ids_.insert(lower(mod.id)).second) {
      return fail(listed_error({"DUPLICATE_MOD_ID", "Manifest содержит дубликат id мода"}).with_detail_str(mod.id));
    }
    const std::string file = lower(mod.file_name);
    if (!files_.insert(file).second) {
      return fail(
          listed_error({"DUPLICATE_MOD_FILE", "Manifest содержит дубликат файла мода"}).with_detail_str(mod.file_name));
    }
    if (auto path = security::safe_relative_path(mod.file_name); !path) return fail(std::move(path.error()));
    // A NUL byte would cut the name short at the system call, so it is no plain file name either.
    if (component_count(mod.file_name) != 1 || mod.file_name.find('\0') != std::string::npos) {
      return fail(listed_error("INVALID_MOD_PATH").with_detail_str(mod.file_name));
    }
    // Tested on the lower-cased name, so ".JAR" passes.
    if (!file.ends_with(".jar")) {
      return fail(
          listed_error({"INVALID_MOD_FILE", "Файл мода должен иметь расширение .jar"}).with_detail_str(mod.file_name));
    }
    // Only client-side mods may be toggleable.
    if (mod.toggleable && mod.side != ModSide::client) {
      return fail(listed_error("UNSAFE_TOGGLEABLE_MOD").with_detail_str(mod.id));
    }
    // The launcher never installs a server-only mod, so it needs no address, digest or size.
    if (!mod.toggleable && mod.side == ModSide::server) return {};
    if (!mod.download_url) return fail(missing_download_url_error(mod.id));
    if (auto url = security::validate_https(*mod.download_url, download_hosts_); !url) {
      return fail(std::move(url.error()));
    }
    // Order of the checks: address, then digest, then size. Each failure names the mod id.
    if (!mod.sha256) return fail(missing_sha256_error(mod.id));
    if (!is_sha256_text(*mod.sha256)) {
      return fail(listed_error("INVALID_SHA256").with_detail_str(mod.id));
    }
    // A zero size is refused.
    if (mod.file_size == 0) {
      return fail(listed_error("INVALID_FILE_SIZE").with_detail_str(mod.id));
    }
    return {};
  }

 private:
  security::HostList download_hosts_;
  std::unordered_set<std::string> ids_;
  std::unordered_set<std::string> files_;
};

}  // namespace

LauncherError missing_download_url_error(std::string_view id) {
  return listed_error({"MISSING_DOWNLOAD_URL", "В manifest отсутствует URL мода"}).with_detail_str(id);
}

LauncherError missing_sha256_error(std::string_view id) {
  return listed_error({"MISSING_SHA256", "В manifest отсутствует SHA-256"}).with_detail_str(id);
}

// The header is checked first, so an entry error is reported only for a manifest whose header
// passes.
Result<void> validate(const ModpackManifest& manifest, security::HostList download_hosts) {
  if (auto header = validate_header(manifest); !header) return header;
  EntryCheck check(download_hosts);
  for (const ModEntry& mod : manifest.mods) {
    if (auto entry = check.run(mod); !entry) return entry;
  }
  return {};
}

}  // namespace kyv::manifests
