#pragma once
// Making the server's modpack manifest current: shared by bootstrap, update_modpack and the
// install pipeline.
namespace kyv::lib {

struct AppState;

// Fetches the server's manifest and makes it current (INFO "Remote modpack manifest loaded: "
// and its packVersion); on failure logs WARN "Remote manifest unavailable, local fallback kept: "
// and the error's message, and keeps the current one. Never fails. The fetch holds no lock; the
// manifest write lock is taken only to replace the manifest.
void refresh_remote_manifest(AppState& state);

}  // namespace kyv::lib
