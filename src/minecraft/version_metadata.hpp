#pragma once
// The game publisher's version data as the launcher reads it: the version manifest, one version's
// metadata file and its asset index. Read by the strict record reader; never written.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/launcher_error.hpp"
#include "json/json.hpp"

namespace kyv::minecraft {

// One downloadable file. `path` is set for library jars (below "libraries"), `id` for the asset
// index and the logging configuration.
struct DownloadArtifact {
  std::string url;
  std::string sha1;
  std::uint64_t size = 0;
  std::optional<std::string> path;
  std::optional<std::string> id;

  friend bool operator==(const DownloadArtifact&, const DownloadArtifact&) = default;
};

struct LibraryDownloads {
  std::optional<DownloadArtifact> artifact;
  // Further jars by classifier key, the native-library jars among them.
  std::map<std::string, DownloadArtifact> classifiers;

  friend bool operator==(const LibraryDownloads&, const LibraryDownloads&) = default;
};

struct ExtractRule {
  // Entry-name prefixes the native extraction skips.
  std::vector<std::string> exclude;

  friend bool operator==(const ExtractRule&, const ExtractRule&) = default;
};

// An operating-system condition; `version` is a regular expression.
struct OsRule {
  std::optional<std::string> name;
  std::optional<std::string> arch;
  std::optional<std::string> version;

  friend bool operator==(const OsRule&, const OsRule&) = default;
};

struct Rule {
  std::string action;
  std::optional<OsRule> os;
  std::map<std::string, bool> features;

  friend bool operator==(const Rule&, const Rule&) = default;
};

struct Library {
  std::string name;
  std::optional<LibraryDownloads> downloads;
  std::vector<Rule> rules;
  // OS name -> key of its native jar in `downloads.classifiers` (may hold "${arch}").
  std::map<std::string, std::string> natives;
  std::optional<ExtractRule> extract;

  friend bool operator==(const Library&, const Library&) = default;
};

struct JavaVersion {
  std::uint32_t major_version = 0;

  friend bool operator==(const JavaVersion&, const JavaVersion&) = default;
};

struct LoggingClient {
  // The JVM argument naming the configuration file through "${path}".
  std::string argument;
  DownloadArtifact file;

  friend bool operator==(const LoggingClient&, const LoggingClient&) = default;
};

struct LoggingConfig {
  LoggingClient client;

  friend bool operator==(const LoggingConfig&, const LoggingConfig&) = default;
};

// Argument entries exactly as parsed: plain texts, or objects with rules and values that the
// launch interprets.
struct Arguments {
  std::vector<nlohmann::json> game;
  std::vector<nlohmann::json> jvm;

  friend bool operator==(const Arguments&, const Arguments&) = default;
};

// One version's metadata file.
struct MinecraftVersion {
  std::string id;
  std::string main_class;
  std::string assets;  // the asset index name
  DownloadArtifact asset_index;
  std::map<std::string, DownloadArtifact> downloads;
  std::vector<Library> libraries;
  std::optional<Arguments> arguments;
  std::optional<std::string> minecraft_arguments;  // the older one-text form of the game arguments
  std::optional<JavaVersion> java_version;
  std::optional<LoggingConfig> logging;

  friend bool operator==(const MinecraftVersion&, const MinecraftVersion&) = default;
};

struct VersionReference {
  std::string id;
  std::string url;
  std::string sha1;

  friend bool operator==(const VersionReference&, const VersionReference&) = default;
};

struct VersionManifest {
  std::vector<VersionReference> versions;

  friend bool operator==(const VersionManifest&, const VersionManifest&) = default;
};

struct AssetObject {
  std::string hash;
  std::uint64_t size = 0;

  friend bool operator==(const AssetObject&, const AssetObject&) = default;
};

struct AssetIndex {
  // Asset name -> object; a name given twice keeps its last entry.
  std::map<std::string, AssetObject> objects;

  friend bool operator==(const AssetIndex&, const AssetIndex&) = default;
};

// The JSON forms. Optional fields the array form may leave off are `defaulted`; those it must
// hold (null allowed) are `optional`.
inline auto describe(json::tag<DownloadArtifact>) {
  using namespace json;
  using D = DownloadArtifact;
  return record<D>("DownloadArtifact", required("url", &D::url), required("sha1", &D::sha1), required("size", &D::size),
                   defaulted("path", &D::path), defaulted("id", &D::id));
}

inline auto describe(json::tag<LibraryDownloads>) {
  using namespace json;
  using D = LibraryDownloads;
  return record<D>("LibraryDownloads", optional("artifact", &D::artifact), defaulted("classifiers", &D::classifiers));
}

inline auto describe(json::tag<ExtractRule>) {
  using namespace json;
  return record<ExtractRule>("ExtractRule", defaulted("exclude", &ExtractRule::exclude));
}

inline auto describe(json::tag<OsRule>) {
  using namespace json;
  return record<OsRule>("OsRule", optional("name", &OsRule::name), optional("arch", &OsRule::arch),
                        optional("version", &OsRule::version));
}

inline auto describe(json::tag<Rule>) {
  using namespace json;
  return record<Rule>("Rule", required("action", &Rule::action), defaulted("os", &Rule::os),
                      defaulted("features", &Rule::features));
}

inline auto describe(json::tag<Library>) {
  using namespace json;
  using L = Library;
  return record<L>("Library", required("name", &L::name), defaulted("downloads", &L::downloads),
                   defaulted("rules", &L::rules), defaulted("natives", &L::natives), defaulted("extract", &L::extract));
}

inline auto describe(json::tag<JavaVersion>) {
  using namespace json;
  return record<JavaVersion>("JavaVersion", required("majorVersion", &JavaVersion::major_version));
}

inline auto describe(json::tag<LoggingClient>) {
  using namespace json;
  return record<LoggingClient>("LoggingClient", required("argument", &LoggingClient::argument),
                               required("file", &LoggingClient::file));
}

inline auto describe(json::tag<LoggingConfig>) {
  using namespace json;
  return record<LoggingConfig>("LoggingConfig", required("client", &LoggingConfig::client));
}

inline auto describe(json::tag<Arguments>) {
  using namespace json;
  return record<Arguments>("Arguments", defaulted("game", &Arguments::game), defaulted("jvm", &Arguments::jvm));
}

inline auto describe(json::tag<MinecraftVersion>) {
  using namespace json;
  using V = MinecraftVersion;
  return record<V>("MinecraftVersion", required("id", &V::id), required("mainClass", &V::main_class),
                   required("assets", &V::assets), required("assetIndex", &V::asset_index),
                   required("downloads", &V::downloads), defaulted("libraries", &V::libraries),
                   defaulted("arguments", &V::arguments), defaulted("minecraftArguments", &V::minecraft_arguments),
                   defaulted("javaVersion", &V::java_version), defaulted("logging", &V::logging));
}

inline auto describe(json::tag<VersionReference>) {
  using namespace json;
  using R = VersionReference;
  return record<R>("VersionReference", required("id", &R::id), required("url", &R::url), required("sha1", &R::sha1));
}

inline auto describe(json::tag<VersionManifest>) {
  using namespace json;
  return record<VersionManifest>("VersionManifest", required("versions", &VersionManifest::versions));
}

inline auto describe(json::tag<AssetObject>) {
  using namespace json;
  return record<AssetObject>("AssetObject", required("hash", &AssetObject::hash), required("size", &AssetObject::size));
}

inline auto describe(json::tag<AssetIndex>) {
  using namespace json;
  return record<AssetIndex>("AssetIndex", required("objects", &AssetIndex::objects));
}

// Whole texts into records. Errors carry the reader's message with line and column; callers turn
// them into INVALID_JSON with LauncherError::from.
[[nodiscard]] std::expected<MinecraftVersion, error::JsonError> parse_minecraft_version(std::string_view bytes);
[[nodiscard]] std::expected<VersionManifest, error::JsonError> parse_version_manifest(std::string_view bytes);
[[nodiscard]] std::expected<AssetIndex, error::JsonError> parse_asset_index(std::string_view bytes);

// The version's own client jar: the entry "client" of `downloads`.
[[nodiscard]] const DownloadArtifact* client_download_artifact(const MinecraftVersion& version);

}  // namespace kyv::minecraft
