#pragma once
// The natives step of an installation: the "natives" folder emptied and filled again from the
// native jars of the libraries that apply to this machine.
#include <filesystem>
#include <vector>

#include "error/launcher_error.hpp"
#include "minecraft/native_extraction.hpp"
#include "minecraft/version_metadata.hpp"

namespace kyv::minecraft {

// One job per library the rules allow that has a native jar for this OS with a safe path, in
// file order. Libraries that have none give no job and no error.
[[nodiscard]] std::vector<NativeJar> plan_native_extractions(const MinecraftVersion& version,
                                                             const std::filesystem::path& libraries_folder);

// Removes "natives" in the game folder with all its content, creates it again and unpacks the
// native jars into it. Errors: IO_ERROR, those of extract_natives, NATIVE_EXTRACTION_FAILED when
// the unpacking itself breaks down.
[[nodiscard]] Result<void> install_natives(const std::filesystem::path& game_folder, const MinecraftVersion& version);

}  // namespace kyv::minecraft
