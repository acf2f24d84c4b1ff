#pragma once
// The modpack built into the program: the pack as it stood when the program was made. It is the
// current manifest until the server's replaces it, and the only one when no manifestUrl is set.
#include <string_view>

#include "error/launcher_error.hpp"
#include "manifests/manifest.hpp"

namespace kyv::manifests {

// The built-in manifest's JSON text, generated at build time from builtin_mods.tsv.
[[nodiscard]] std::string_view builtin_manifest_text();

// Reads and checks the built-in text anew on each call: INVALID_JSON when it cannot be read,
// or the error of the first manifest rule it breaks.
[[nodiscard]] Result<ModpackManifest> local_manifest();

}  // namespace kyv::manifests
