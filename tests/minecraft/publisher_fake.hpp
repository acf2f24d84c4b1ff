#pragma once
// The game publisher's services on a local HTTPS fake, under their real host names: version
// manifest, version metadata, client, logging configuration, libraries, asset index and objects.
// Every file published gets a matching digest and size in the JSON that names it.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "downloads/digest.hpp"
#include "https_fake.hpp"
#include "minecraft/vanilla_install.hpp"
#include "test_client.hpp"

namespace kyv::minecraft::test {

using nlohmann::json;

inline std::string sha1_hex(std::string_view bytes) {
  downloads::HashState state(downloads::HashKind::sha1);
  state.update(bytes);
  return std::move(state).finish();
}

// Bytes that differ for every name.
inline std::string content_for(std::string_view name, std::size_t size = 64) {
  std::string out;
  while (out.size() < size) out += fmt::format("{}#{};", name, out.size());
  out.resize(size);
  return out;
}

class FakePublisher {
 public:
  static constexpr std::string_view kManifestUrl = "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json";
  static constexpr std::string_view kManifestPath = "/mc/game/version_manifest_v2.json";
  static constexpr std::string_view kResources = "https://resources.download.minecraft.net";

  FakePublisher() : client(fake) {
    auto parsed = config::parse_app_config(config::builtin_config_text());
    EXPECT_TRUE(parsed);
    config = parsed.value_or(config::AppConfig{});
    EXPECT_EQ(config.endpoints.mojang_version_manifest, kManifestUrl);
    EXPECT_EQ(config.endpoints.mojang_resources_base, kResources);
  }

  // Serves `bytes` at `url` and answers the artifact that names them.
  json file(const std::string& url, std::string bytes) {
    json artifact = {{"url", url}, {"sha1", sha1_hex(bytes)}, {"size", bytes.size()}};
    fake.serve(url, std::move(bytes));
    return artifact;
  }

  json library(const std::string& name, const std::string& path, std::string bytes) {
    json artifact = file("https://libraries.minecraft.net/" + path, std::move(bytes));
    artifact["path"] = path;
    return {{"name", name}, {"downloads", {{"artifact", artifact}}}};
  }

  // Serves the objects (name -> content) and an index of them; answers the `assetIndex` artifact.
  json asset_index(const std::map<std::string, std::string>& objects, const std::string& id = "17") {
    json index = {{"objects", json::object()}};
    for (const auto& [name, bytes] : objects) {
      const auto hash = sha1_hex(bytes);
      index["objects"][name] = {{"hash", hash}, {"size", bytes.size()}};
      fake.serve(fmt::format("{}/{}/{}", kResources, hash.substr(0, 2), hash), bytes);
    }
    json artifact = file(fmt::format("https://piston-meta.mojang.com/v1/packages/index/{}.json", id), index.dump());
    artifact["id"] = id;
    return artifact;
  }

  // A small but complete version: client, logging configuration, two libraries for every
  // machine and one for another OS (never served), three assets.
  json basic_version() {
    json libraries = json::array({library("g:first:1", "g/first/1/first-1.jar", content_for("first")),
                                  library("g:second:1", "g/second/1/second-1.jar", content_for("second"))});
    json foreign_jar = {{"url", "https://libraries.minecraft.net/g/foreign.jar"},
                        {"sha1", std::string(40, '0')},
                        {"size", 1},
                        {"path", "g/foreign.jar"}};
    json foreign = {{"name", "g:foreign:1"}, {"downloads", {{"artifact", foreign_jar}}}};
    foreign["rules"] = json::parse(R"([{"action":"allow","os":{"name":"windows"}}])");
    libraries.push_back(foreign);

    json logging_file = file("https://piston-data.mojang.com/v1/objects/log/client-1.12.xml", "<Configuration/>");
    logging_file["id"] = "client-1.12.xml";
    json version;
    version["id"] = "1.21.1";
    version["mainClass"] = "net.minecraft.client.main.Main";
    version["assets"] = "17";
    version["assetIndex"] = asset_index(
        {{"a.png", content_for("a", 100)}, {"b.ogg", content_for("b", 200)}, {"c.json", content_for("c", 300)}});
    version["downloads"]["client"] =
        file("https://piston-data.mojang.com/v1/objects/client/client.jar", content_for("client", 1000));
    version["libraries"] = libraries;
    version["javaVersion"]["majorVersion"] = 21;
    version["logging"]["client"]["argument"] = "-Dlog4j.configurationFile=${path}";
    version["logging"]["client"]["file"] = logging_file;
    return version;
  }

  // Serves the version's metadata and a manifest listing it; answers the metadata's address path.
  std::string publish_version(const json& version, const std::string& listed_id = "1.21.1") {
    const std::string text = version.dump(2);
    const std::string sha1 = sha1_hex(text);
    const std::string url = fmt::format("https://piston-meta.mojang.com/v1/packages/{}/{}.json", sha1, listed_id);
    fake.serve(url, text);
    publish_manifest(
        {{"latest", {{"release", listed_id}}},
         {"versions", json::array({{{"id", listed_id}, {"type", "release"}, {"url", url}, {"sha1", sha1}}})}});
    return url.substr(std::string_view("https://piston-meta.mojang.com").size());
  }

  void publish_manifest(const json& manifest) { fake.serve(std::string(kManifestUrl), manifest.dump()); }

  Result<MinecraftVersion> install(const InstallTarget& target, models::OperationContext& context) {
    return install_minecraft(*client.downloader, config, target, context);
  }

  // Paths of every request so far.
  std::vector<std::string> requested_paths() const {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) out.push_back(r.path);
    return out;
  }

  kyv::test::HttpsFake fake;
  downloads::TestClient client;
  config::AppConfig config;
};

}  // namespace kyv::minecraft::test
