// The launcher snapshot over a game folder of the real pack's shape: 75 pack mods installed
// (about 300 MB of generated jars whose SHA-256 the manifest gives), 10 jars of the player's with
// real mod metadata, and 3 Java runtimes that take 100 ms to answer their probe. Times 20
// snapshots and, in the same run, one sha256sum pass over the 75 jars; prints the first
// snapshot's time against the sha256sum pass (the same work: both read and hash every jar), and
// the median of the rest against it (target: at most 0.1).
// Then the mod list of a folder of many player jars (2,000 by default, 128 KiB each, real
// metadata) scanned with a warm cache, against one sha256sum pass over those jars (target: at
// most 0.1).
// Flags: --scale F (size of the pack jars), --rounds N (snapshots and scans), --users N (player
// jars of the snapshot), --many N (jars of the scan, 0: no scan), --many-kb K (their size).
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../../tests/java/java_fakes.hpp"
#include "downloads/digest.hpp"
#include "fake_java.hpp"
#include "flags.hpp"
#include "java/probe_cache.hpp"
#include "kyv/deployment.hpp"
#include "lib/app_state.hpp"
#include "lib/snapshot.hpp"
#include "manifests/builtin_manifest.hpp"
#include "memory_secret_store.hpp"
#include "minecraft/profile_libraries.hpp"
#include "mods/file_cache.hpp"
#include "mods/mod_list.hpp"
#include "reference.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using namespace kyv;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPackMods = 75;
constexpr int kJavaRuntimes = 3;
constexpr std::uint64_t kPackBytes = 300ull * 1024 * 1024;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_all(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A jar holding one metadata file, a class and `payload` as a resource.
bool write_mod_jar(const fs::path& path, const std::string& toml, const std::string& payload = {}) {
  archive* zip = archive_write_new();
  bool ok =
      archive_write_set_format_zip(zip) == ARCHIVE_OK && archive_write_open_filename(zip, path.c_str()) == ARCHIVE_OK;
  const std::pair<std::string, std::string> entries[] = {{"META-INF/neoforge.mods.toml", toml},
                                                         {"example/Mod.class", std::string(4096, '\xca')},
                                                         {"assets/example/data.bin", payload}};
  for (const auto& [name, content] : entries) {
    if (!ok) break;
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
    ok = archive_write_header(zip, entry) == ARCHIVE_OK &&
         archive_write_data(zip, content.data(), content.size()) == static_cast<la_ssize_t>(content.size());
    archive_entry_free(entry);
  }
  ok = archive_write_close(zip) == ARCHIVE_OK && ok;
  archive_write_free(zip);
  return ok;
}

// A runtime that answers the probe the way a JVM does, after 100 ms.
// A runtime that takes a while to answer, as a JVM does, installed as a runtime is (its own
// `java` program and a "release" file), so that its answer may be kept.
void install_slow_java(const fs::path& home) {
  auto options = java::testing::runtime("21.0.5", "amd64");
  options.script = "sleep 0.1";
  options.own_program = true;
  const test::FakeJava java(home, options);
}

double median_of(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  const std::size_t n = times.size();
  return n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
}

void fill_random(std::string& bytes, std::mt19937_64& random) {
  for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8) {
    const std::uint64_t v = random();
    std::memcpy(bytes.data() + at, &v, 8);
  }
}

std::vector<std::string> fixture_texts() {
  std::vector<fs::path> paths;
  for (const auto& entry : fs::directory_iterator(KYV_MOD_FIXTURES)) {
    if (entry.path().extension() == ".toml") paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> texts;
  for (const auto& p : paths) texts.push_back(read_all(p));
  return texts;
}

// The mod list of a folder of `count` player jars of `bytes` each (real metadata under distinct
// ids), scanned `rounds` times with a cache warmed by a first scan; the median against one
// sha256sum pass over the jars. False when a scan fails.
bool bench_many_jars(const fs::path& game, const manifests::ModpackManifest& manifest, int count, std::size_t bytes,
                     int rounds) {
  const auto texts = fixture_texts();
  std::mt19937_64 random(7);
  std::string payload(bytes, '\0');
  fs::create_directories(game / "mods");
  for (int i = 0; i < count; ++i) {
    fill_random(payload, random);
    // A distinct id per jar, as a real folder has; the rest of the metadata as published.
    std::string toml = texts[static_cast<std::size_t>(i) % texts.size()];
    toml += fmt::format("\n[[mods]]\nmodId=\"extra{}\"\n", i);
    if (!write_mod_jar(game / "mods" / fmt::format("player-{:04}.jar", i), toml, payload)) {
      std::fprintf(stderr, "could not write a player jar\n");
      return false;
    }
  }
  std::this_thread::sleep_for(mods::ModFileCache::kSettleMargin + std::chrono::milliseconds(200));

  mods::ModFileCache cache;
  std::vector<double> times;
  for (int i = 0; i <= rounds; ++i) {
    const auto start = Clock::now();
    auto list = mods::scan(game, manifest, &cache);
    const double took = seconds_since(start);
    if (!list || list->size() < static_cast<std::size_t>(count)) {
      std::fprintf(stderr, "scan %d failed: %s\n", i, list ? "too few entries" : list.error().message.c_str());
      return false;
    }
    // The first scan fills the cache.
    if (i > 0) times.push_back(took);
  }
  const auto reference_start = Clock::now();
  const int status = bench::run_program(
      {"sh", "-c", fmt::format("sha256sum '{}'/player-*.jar > /dev/null", (game / "mods").string())});
  const double reference = seconds_since(reference_start);
  if (status != 0) {
    std::fprintf(stderr, "sha256sum failed\n");
    return false;
  }
  const double median = median_of(times);
  std::printf("scan of %d jars, warm    %8.3f s (median of %d)\n", count, median, rounds);
  std::printf("sha256sum over %d jars  %8.3f s\n", count, reference);
  std::printf("ratio scan / sha256sum    %8.3f (target <= 0.1)\n", median / reference);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  double scale = 1.0;
  int rounds = 20;
  int users = 10;
  int many = 2000;
  int many_kb = 128;
  if (!bench::parse_flags(argc, argv, bench::Flag{"--scale", &scale}, bench::Flag{"--rounds", &rounds},
                          bench::Flag{"--users", &users}, bench::Flag{"--many", &many},
                          bench::Flag{"--many-kb", &many_kb}) ||
      rounds < 2 || many < 0 || many_kb < 0) {
    std::fprintf(stderr, "usage: %s [--scale F] [--rounds N>=2] [--users N] [--many N] [--many-kb K]\n", argv[0]);
    return 2;
  }

  test::TempDir tmp;
  lib::StartOptions options;
  options.environment = platform::Environment({{"XDG_DATA_HOME", (tmp / "data").string()}});
  options.secrets = std::make_shared<test::MemorySecretStore>();
  java::JavaSearch search;
  search.jvm_folders = {tmp / "jvm"};
  options.java_search = search;
  auto started = lib::init_app_state(options);
  if (!started) {
    std::fprintf(stderr, "start-up failed: %s\n", started.error().message.c_str());
    return 1;
  }
  auto& state = **started;
  const fs::path game = lib::game_directory(state);

  // The pack: the built-in manifest's header, 75 generated required jars.
  auto manifest = manifests::local_manifest().value();
  manifest.mods.clear();
  std::mt19937_64 random(42);
  const auto jar_size = static_cast<std::size_t>(static_cast<double>(kPackBytes / kPackMods) * scale);
  std::string bytes(jar_size, '\0');
  for (int i = 0; i < kPackMods; ++i) {
    fill_random(bytes, random);
    manifests::ModEntry e;
    e.id = fmt::format("packmod{:02}", i);
    e.display_name = e.id;
    e.version = "1.0";
    e.file_name = e.id + ".jar";
    e.download_url = fmt::format("https://{}/launcher/files/mods/{}", deployment::server_web_host, e.file_name);
    downloads::HashState digest(downloads::HashKind::sha256);
    digest.update(bytes);
    e.sha256 = std::move(digest).finish();
    e.file_size = bytes.size();
    e.required = true;
    e.enabled = true;
    e.source = "generated";
    e.license = "MIT";
    write_all(game / "mods" / e.file_name, bytes);
    manifest.mods.push_back(std::move(e));
  }
  state.server_pack.replace({.manifest = manifest, .refusal = std::nullopt});

  // The player's jars, with the metadata of real mods.
  const auto fixtures = fixture_texts();
  for (int i = 0; i < users && !fixtures.empty(); ++i) {
    if (!write_mod_jar(game / "mods" / fmt::format("player-{:02}.jar", i), fixtures[i % fixtures.size()])) {
      std::fprintf(stderr, "could not write a player jar\n");
      return 1;
    }
  }
  for (int i = 0; i < kJavaRuntimes; ++i) install_slow_java(tmp / "jvm" / fmt::format("jdk-{}", i));
  write_all(game / "versions" / "1.21.1" / "1.21.1.json", "{}");
  // The loader's real profile with every library it names, which the snapshot checks.
  const auto profile = test::read_file(KYV_LOADER_PROFILE);
  write_all(game / "versions" / "neoforge-21.1.238" / "neoforge-21.1.238.json", profile);
  for (const auto& library : minecraft::profile_libraries(nlohmann::json::parse(profile))) {
    write_all(game / "libraries" / library.path, "jar");
  }

  // An installed game is not brand new: its files are older than a time stamp's granularity.
  std::this_thread::sleep_for(std::max(mods::ModFileCache::kSettleMargin, java::ProbeCache::kSettleMargin) +
                              std::chrono::milliseconds(200));

  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    auto snapshot = lib::build_snapshot(state);
    times.push_back(seconds_since(start));
    if (!snapshot || snapshot->launch_state != "ready" || snapshot->java.size() != kJavaRuntimes) {
      std::fprintf(stderr, "snapshot %d is not the expected one: %s\n", i,
                   snapshot ? snapshot->launch_state.c_str() : snapshot.error().message.c_str());
      return 1;
    }
  }

  const auto reference_start = Clock::now();
  const int status = bench::run_program(
      {"sh", "-c", fmt::format("sha256sum '{}'/packmod*.jar > /dev/null", (game / "mods").string())});
  const double reference = seconds_since(reference_start);
  if (status != 0) {
    std::fprintf(stderr, "sha256sum failed\n");
    return 1;
  }

  const double median = median_of(std::vector<double>(times.begin() + 1, times.end()));
  std::printf("first snapshot            %8.3f s\n", times.front());
  std::printf("median of the other %-3d   %8.3f s\n", rounds - 1, median);
  std::printf("sha256sum over %d jars    %8.3f s\n", kPackMods, reference);
  // The same work: the first snapshot reads and hashes every pack jar, as sha256sum does (and
  // probes the Java runtimes besides).
  std::printf("ratio first / sha256sum   %8.3f (same work; target <= 1.0)\n", times.front() / reference);
  // Later snapshots only compare file identities with the first one's.
  std::printf("ratio median / sha256sum  %8.3f (identities against a full hash; target <= 0.1)\n", median / reference);

  if (many > 0 && !bench_many_jars(tmp / "many", manifest, many, static_cast<std::size_t>(many_kb) * 1024, rounds)) {
    return 1;
  }
  return 0;
}
