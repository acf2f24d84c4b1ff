/*
 * Builds a local copy of one game version's downloads on the fake HTTPS server, with generated
 * content in place of the real files. It reads the version metadata fixture and replaces each
 * allowed library, the client jar and the logging config with random bytes of scaled size, then
 * writes the new sha1 and size back into the JSON. MirrorBuilder collects every published file in
 * one GameMirror, adding up its bytes, and draws content from a generator with a fixed seed. The
 * asset index comes next, then the rewritten version file, then the manifest. Each step reads the
 * digest of the file published just before it, so this order is required.
 */
#include "game_mirror.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "minecraft/rules.hpp"
#include "minecraft/version_metadata.hpp"

namespace kyv::bench {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Reads in binary mode so the bytes reach the JSON parser untranslated.
std::string read_fixture(std::string_view name) {
  std::ifstream in(fs::path(KYV_GAME_FIXTURES) / name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class MirrorBuilder {
 public:
  MirrorBuilder(test::HttpsFake& server, const GameMirrorShape& settings) : server_(server), settings_(settings) {}

  // Replaces the artifact's file by generated content of its (scaled) size.
  void replace(json& artifact, const fs::path& relative) {
    // The size is scaled and rounded, but never goes below 1 byte: size 1000 at scale 0.5 gives
    // 500, and size 1 at scale 0.1 rounds to 0 and is raised to 1.
    const auto size =
        static_cast<std::size_t>(std::max<double>(1, std::llround(artifact["size"].get<double>() * settings_.scale)));
    add(publish(server_, artifact["url"], relative, random_bytes(size, random_)));
    // The digest and size are read from files.back(), so the add above must come first; the JSON
    // then describes the generated bytes instead of the real file.
    artifact["sha1"] = mirror.files.back().sha1;
    artifact["size"] = mirror.files.back().size;
  }

  // Every published file passes through here, so the byte total always matches the files list.
  void add(MirrorFile file) {
    mirror.bytes += file.size;
    mirror.files.push_back(std::move(file));
  }

  // The real index's names and sizes; each distinct hash gets content of its own.
  json asset_index() {
    const json real = json::parse(read_fixture("asset-index-17.json"));
    std::map<std::string, json> renamed;  // real hash -> the generated objects' hashes and sizes
    json index = {{"objects", json::object()}};
    for (const auto& [name, object] : real["objects"].items()) {
      const std::string hash = object["hash"];
      auto it = renamed.find(hash);
      if (it == renamed.end()) {
        // Later names that share an already generated hash reuse it, so duplicates cost no new
        // files. Once `objects` distinct hashes are kept, names with new hashes are left out of
        // the index. An `objects` of 0 never stops.
        if (settings_.objects != 0 && renamed.size() == settings_.objects) continue;
        // Example: a 3000-byte object at scale 1 split into 3 gives three 1000-byte pieces.
        const double scaled = object["size"].get<double>() * settings_.scale / static_cast<double>(settings_.split);
        const auto size = static_cast<std::size_t>(std::max<double>(1, std::llround(scaled)));
        json pieces = json::array();
        for (std::size_t piece = 0; piece < settings_.split; ++piece) {
          auto file = publish_object(server_, "https://resources.download.minecraft.net", random_bytes(size, random_));
          // The object's path is prefixed with assets/objects so the file lands where the game
          // folder keeps objects.
          file.relative = fs::path("assets/objects") / file.relative;
          pieces.push_back({{"hash", file.sha1}, {"size", file.size}});
          add(std::move(file));
          // Counts pieces, not real objects: 100 hashes split into 3 count as 300.
          ++mirror.objects;
        }
        it = renamed.emplace(hash, std::move(pieces)).first;
      }
      const auto& pieces = it->second;
      // The first piece keeps the real name and the others get a suffix: "a.ogg" split into 3
      // becomes "a.ogg", "a.ogg.1" and "a.ogg.2".
      index["objects"][name] = pieces[0];
      for (std::size_t piece = 1; piece < pieces.size(); ++piece) {
        index["objects"][name + "." + std::to_string(piece)] = pieces[piece];
      }
    }
    return index;
  }

  GameMirror mirror;

 private:
  test::HttpsFake& server_;
  const GameMirrorShape& settings_;
  std::mt19937_64 random_{1211};
};

}  // namespace

std::optional<GameMirror> publish_game_mirror(test::HttpsFake& server, const config::AppConfig& config,
                                              const GameMirrorShape& settings) {
  const std::string text = read_fixture("1.21.1.json");
  const auto parsed = minecraft::parse_minecraft_version(text);
  // The typed parse supplies the library rules. The raw JSON below is the copy that gets rewritten
  // and republished.
  if (!parsed) return std::nullopt;
  json version = json::parse(text);
  MirrorBuilder builder(server, settings);

  // Index i addresses both the parsed list and the JSON array, since both come from the same text.
  // Libraries whose rules disallow them are neither published nor counted.
  for (std::size_t i = 0; i < parsed->libraries.size(); ++i) {
    if (!minecraft::rules_allow(parsed->libraries[i].rules)) continue;
    auto& artifact = version["libraries"][i]["downloads"]["artifact"];
    builder.replace(artifact, fs::path("libraries") / artifact["path"].get<std::string>());
    ++builder.mirror.libraries;
  }
  builder.replace(version["downloads"]["client"], "versions/1.21.1/1.21.1.jar");
  builder.replace(version["logging"]["client"]["file"], "assets/log_configs/client-1.12.xml");

  // The index is published before the version file, because the version file has to carry the
  // index's sha1 and size.
  json index = builder.asset_index();
  auto& index_artifact = version["assetIndex"];
  builder.add(publish(server, index_artifact["url"], "assets/indexes/17.json", index.dump()));
  index_artifact["sha1"] = builder.mirror.files.back().sha1;
  index_artifact["size"] = builder.mirror.files.back().size;

  // The version file is published only after every rewrite, so its own digest covers the new
  // library, client and index digests.
  builder.add(publish(server, "https://piston-meta.mojang.com/v1/packages/bench/1.21.1.json",
                      "versions/1.21.1/1.21.1.json", version.dump(4)));
  // The manifest points at the version file through files.back(), so it must be built right after
  // that add.
  const json manifest = {{"latest", {{"release", "1.21.1"}}},
                         {"versions", json::array({{{"id", "1.21.1"},
                                                    {"type", "release"},
                                                    {"url", builder.mirror.files.back().url},
                                                    {"sha1", builder.mirror.files.back().sha1}}})}};
  builder.add(publish(server, config.endpoints.mojang_version_manifest, "version_manifest_v2.json", manifest.dump()));
  return std::move(builder.mirror);
}

}  // namespace kyv::bench
