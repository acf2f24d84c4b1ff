// A whole install_profile from local HTTPS fakes: the game version's files shaped like 1.21.1
// (bench/install's mirror), the loader's installer run by a fake Java that writes the loader
// profile, and the server's pack of the built-in manifest's 75 mods (about 300 MB). Timed from an
// empty game folder against `curl --parallel --parallel-max 8` plus sha1sum/sha256sum fetching and
// checking the same files; then a second install_profile over the complete folder, by a launcher
// started afresh, against one sha1sum/sha256sum pass over the same files. Prints both ratios, and
// the time of one more install in the same session, whose files were all checked already.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../../tests/java/java_fakes.hpp"
#include "config/app_config.hpp"
#include "fake_java.hpp"
#include "flags.hpp"
#include "game_mirror.hpp"
#include "https_fake.hpp"
#include "install_rounds.hpp"
#include "kyv/deployment.hpp"
#include "lib/app_state.hpp"
#include "lib/operation_commands.hpp"
#include "manifests/builtin_manifest.hpp"
#include "manifests/manifest_sources.hpp"
#include "mirror.hpp"
#include "mods/required_mods.hpp"
#include "platform/os.hpp"
#include "reference.hpp"
#include "settings/user_settings.hpp"
#include "test_ca.hpp"

namespace {

namespace fs = std::filesystem;
using kyv::bench::Clock;
using kyv::bench::MirrorFile;

struct Settings {
  double scale = 1.0;       // every file's size is multiplied by this
  std::size_t objects = 0;  // distinct asset objects kept; 0 keeps all
  double pack_mb = 300;     // the pack's mods together, before scaling
  int parallel = 8;
  int rounds = 3;
};

bool parse_args(int argc, char** argv, Settings& s) {
  using kyv::bench::Flag;
  return kyv::bench::parse_flags(argc, argv, Flag{"--scale", &s.scale}, Flag{"--objects", &s.objects},
                                 Flag{"--pack-mb", &s.pack_mb}, Flag{"--parallel", &s.parallel},
                                 Flag{"--rounds", &s.rounds}) &&
         s.scale > 0 && s.pack_mb > 0 && s.parallel > 0 && s.parallel <= 8 && s.rounds > 0;
}

constexpr std::string_view kLoaderVersion = "21.1.238";
// About the size of the published installer.
constexpr double kInstallerBytes = 7.5e6;

// The loader's installer and its checksum file, at the addresses the configuration names.
MirrorFile publish_loader(kyv::test::HttpsFake& server, const kyv::config::AppConfig& config, double scale,
                          std::mt19937_64& random) {
  const auto name = fmt::format("neoforge-{}-installer.jar", kLoaderVersion);
  const auto url = fmt::format("{}/{}/{}", config.endpoints.neo_forge_maven_base, kLoaderVersion, name);
  const auto size = static_cast<std::size_t>(std::max<double>(1, std::llround(kInstallerBytes * scale)));
  auto file = kyv::bench::publish_sha256(server, url, fs::path(".launcher/installers") / name,
                                         kyv::bench::random_bytes(size, random));
  server.serve(url + ".sha256", file.sha256 + "  " + name + "\n");
  return file;
}

// The fake routes requests by their decoded path: "+" in a file name arrives as "%2B".
std::string served_path(std::string url) {
  for (auto at = url.find("%2B"); at != std::string::npos; at = url.find("%2B", at)) url.replace(at, 3, "+");
  return url;
}

// The built-in manifest's mods with generated jars of varied sizes (`bytes` together) behind
// them, served from the server's web host, and the manifest itself at the configured address.
std::optional<std::vector<MirrorFile>> publish_pack(kyv::test::HttpsFake& server, const kyv::config::AppConfig& config,
                                                    double bytes, std::mt19937_64& random,
                                                    kyv::manifests::ModpackManifest& pack) {
  auto manifest = kyv::manifests::local_manifest();
  if (!manifest || !config.manifest_url) return std::nullopt;
  pack = std::move(*manifest);
  const double mean = bytes / static_cast<double>(pack.mods.size());
  std::uniform_real_distribution<double> spread(0.2, 1.8);
  std::vector<MirrorFile> files;
  for (auto& entry : pack.mods) {
    const auto size = static_cast<std::size_t>(std::max<double>(1, std::llround(mean * spread(random))));
    auto content = kyv::bench::random_bytes(size, random);
    entry.sha256 = kyv::bench::sha256_of(content);
    entry.file_size = content.size();
    if (!kyv::mods::applicable_here(entry)) continue;
    // A first install puts a mod that starts switched off straight into "disabled-mods".
    const bool disabled = entry.toggleable && !entry.default_enabled;
    auto file =
        kyv::bench::publish_sha256(server, served_path(*entry.download_url),
                                   fs::path(disabled ? "disabled-mods" : "mods") / entry.file_name, std::move(content));
    file.url = *entry.download_url;
    files.push_back(std::move(file));
  }
  server.serve(*config.manifest_url, kyv::manifests::serialize_manifest_pretty(pack));
  return files;
}

struct Launcher {
  fs::path data;
  const kyv::test::HttpsFake& server;
  fs::path java;
  int parallel = 8;

  // A launcher started afresh: nothing known about the files, connections cold.
  [[nodiscard]] std::shared_ptr<kyv::lib::AppState> start() const {
    kyv::lib::StartOptions options;
    options.environment = kyv::platform::Environment({{"XDG_DATA_HOME", data.string()}, {"HOME", data.string()}});
    options.downloader.extra_ca_file = kyv::test::test_pki().ca_file;
    options.downloader.connect_to = server.connect_to_all();
    // Only the fake Java: probing the machine's own runtimes would time the machine, not the install.
    // An empty environment and no runtime folders.
    options.java_search = kyv::java::JavaSearch{};
    auto state = kyv::lib::init_app_state(options);
    if (!state) {
      std::fprintf(stderr, "start: %s\n", state.error().text().c_str());
      return nullptr;
    }
    const auto set = (*state)->settings.update([&](kyv::settings::UserSettings& s) {
      s.java_path = java.string();
      s.parallel_downloads = static_cast<std::uint64_t>(parallel);
    });
    if (!set) {
      std::fprintf(stderr, "settings: %s\n", set.error().text().c_str());
      return nullptr;
    }
    return std::move(*state);
  }

  [[nodiscard]] fs::path game() const {
    return data / std::string(kyv::platform::kDataFolderName) / std::string(kyv::settings::kDefaultInstanceFolder);
  }
};

// One install_profile; seconds, or none on failure.
std::optional<double> install(kyv::lib::AppState& state) {
  const auto start = Clock::now();
  const auto answer = kyv::lib::install_profile_command(state);
  const double seconds = kyv::bench::seconds_since(start);
  if (!answer) {
    std::fprintf(stderr, "install: %s %s\n", answer.error().code.c_str(), answer.error().detail.value_or("").c_str());
    return std::nullopt;
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  if (!parse_args(argc, argv, settings)) {
    std::fprintf(stderr,
                 "usage: bench_install_profile [--scale F] [--objects N] [--pack-mb M] [--parallel P (1-8)] "
                 "[--rounds R]\n");
    return 2;
  }
  const auto config = kyv::config::parse_app_config(kyv::config::builtin_config_text());
  if (!config) return 1;
  kyv::test::HttpsFake server;
  auto mirror = kyv::bench::publish_game_mirror(server, *config, {settings.scale, settings.objects});
  std::mt19937_64 random(2111);
  const auto installer = publish_loader(server, *config, settings.scale, random);
  kyv::manifests::ModpackManifest pack;
  const auto mods = publish_pack(server, *config, settings.pack_mb * 1e6 * settings.scale, random, pack);
  if (!mirror || !mods) {
    std::fprintf(stderr, "cannot read the published version file or the built-in manifest\n");
    return 1;
  }
  const auto work = kyv::bench::make_work_folder("kyv-bench-install-profile");
  if (work.empty()) return 1;

  // The loader's installer run: a Java that answers the probe and writes the loader's profile.
  auto java_options = kyv::java::testing::runtime("21.0.5", "amd64");
  java_options.script = fmt::format(
      "if [ \"$1\" = \"-jar\" ]; then mkdir -p \"$4/versions/neoforge-{0}\" && printf '%s' "
      "'{{\"mainClass\":\"cpw.mods.bootstraplauncher.BootstrapLauncher\",\"libraries\":[]}}' > "
      "\"$4/versions/neoforge-{0}/neoforge-{0}.json\"; fi",
      kLoaderVersion);
  const kyv::test::FakeJava java(work / "jdk", java_options);
  const Launcher launcher{work / "data", server, java.executable(), settings.parallel};
  const auto game = launcher.game();

  // The game's files (the version manifest is read, never stored), the installer, the mods.
  std::vector<MirrorFile> all = mirror->files;
  all.push_back(installer);
  all.insert(all.end(), mods->begin(), mods->end());
  std::vector<MirrorFile> stored(mirror->files.begin(), mirror->files.end() - 1);
  stored.push_back(installer);
  stored.insert(stored.end(), mods->begin(), mods->end());
  std::uint64_t pack_bytes = 0;
  for (const auto& file : *mods) pack_bytes += file.size;

  const auto rounds = kyv::bench::write_install_rounds(server, work, game, all, stored);

  std::printf(
      "game shaped like 1.21.1: %zu files (%zu libraries, %zu asset objects), %.1f MB; installer %.1f MB; "
      "pack of %zu mods (%zu fetched here), %.1f MB; %d in parallel\n",
      mirror->files.size(), mirror->libraries, mirror->objects, mirror->bytes / 1e6, installer.size / 1e6,
      pack.mods.size(), mods->size(), pack_bytes / 1e6, settings.parallel);

  // Each install by a launcher started afresh; the last one is kept for one more install.
  std::shared_ptr<kyv::lib::AppState> last;
  const auto fresh_install = [&]() -> std::optional<double> {
    last = launcher.start();
    return last ? install(*last) : std::nullopt;
  };
  const auto times =
      kyv::bench::time_install_rounds(rounds, fresh_install, settings.parallel, settings.rounds, "sha1sum/sha256sum");
  // One more install by the last launcher, whose files were all checked already.
  std::optional<double> repeat;
  if (times) repeat = install(*last);
  kyv::bench::remove_folder(work);
  if (!repeat) {
    std::fprintf(stderr, "a round failed\n");
    return 1;
  }

  using kyv::bench::median;
  const double first = median(times->first), reference = median(times->reference);
  const double second = median(times->second), pass = median(times->pass);
  std::printf("first install_profile (verified):              %.3f s (median of %d)\n", first, settings.rounds);
  std::printf("reference (curl --parallel + sha1sum/sha256sum): %.3f s\n", reference);
  std::printf("ratio first install/reference: %.2f (target at most 1.10)\n", first / reference);
  std::printf("second install_profile (new launcher start):   %.3f s (median of %d)\n", second, settings.rounds);
  std::printf("one sha1sum/sha256sum pass over the same files:  %.3f s\n", pass);
  std::printf("ratio second install/one hashing pass: %.2f (target at most 0.50)\n", second / pass);
  std::printf("one more install in the same session:          %.3f s (ratio %.2f)\n", *repeat, *repeat / pass);
  return 0;
}
