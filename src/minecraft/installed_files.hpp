#pragma once
// What became of the files an installation of the game version put down: each file its metadata,
// as stored in the game folder, names (the client, the logging configuration, every library for
// this machine, the asset index and its objects), checked for its size and digest. The digests of
// verified files make a check of an unchanged folder a look at each file's identity: a file
// unchanged since its last check is not read again.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "downloads/digest_cache.hpp"

namespace kyv::minecraft {

struct InstalledGame {
  // The version's metadata is in the game folder.
  bool installed = false;
  // What is missing or not as named, relative to the game folder, in the installation's order:
  // the metadata itself when it cannot be read, the asset index when its objects cannot be listed.
  std::vector<std::string> bad;
};

// Checks up to `parallel` files at once. Never fails: any problem is a file in `bad`.
[[nodiscard]] InstalledGame check_installed_game(const std::filesystem::path& game_folder,
                                                 const config::AppConfig& config, downloads::DigestCache* digests,
                                                 std::size_t parallel);

}  // namespace kyv::minecraft
