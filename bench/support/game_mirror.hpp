#pragma once
// The game publisher's files for version 1.21.1 on the local HTTPS mirror: the published
// metadata's libraries and client, the real asset index's object count and sizes, all with
// generated content and matching digests.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "config/app_config.hpp"
#include "https_fake.hpp"
#include "mirror.hpp"

namespace kyv::bench {

struct GameMirrorShape {
  double scale = 1.0;       // every file's size is multiplied by this
  std::size_t objects = 0;  // distinct asset objects kept; 0 keeps all
  // Each asset object becomes this many objects of this fraction of its size: more files for
  // the same bytes.
  std::size_t split = 1;
};

struct GameMirror {
  // Every file an installation fetches, placed as it lands in the game folder; the version
  // manifest, which is read and never stored, comes last.
  std::vector<MirrorFile> files;
  std::size_t objects = 0;
  std::size_t libraries = 0;
  std::uint64_t bytes = 0;
};

// Publishes the files under the configuration's addresses; none when the version file of the
// test fixtures cannot be read.
[[nodiscard]] std::optional<GameMirror> publish_game_mirror(test::HttpsFake& server, const config::AppConfig& config,
                                                            const GameMirrorShape& shape);

}  // namespace kyv::bench
