/*
 * Parses the built-in manifest text and validates it on every call, with no result cached between
 * calls.
 */
#include "manifests/builtin_manifest.hpp"

#include "manifests/validate.hpp"

namespace kyv::manifests {

Result<ModpackManifest> local_manifest() {
  auto manifest = parse_modpack_manifest(builtin_manifest_text());
  if (!manifest) return fail(LauncherError::from(manifest.error()));
  if (auto valid = validate(*manifest); !valid) return fail(std::move(valid.error()));
  return std::move(*manifest);
}

}  // namespace kyv::manifests
