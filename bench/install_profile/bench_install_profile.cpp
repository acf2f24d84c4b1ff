// A whole install_profile from local HTTPS fakes: the game version's files shaped like 1.21.1
// (bench/install's mirror), the loader's installer run by a fake Java that writes the loader
// profile, and the server's pack of the built-in manifest's 75 mods (about 300 MB). Each
// install_profile runs in a launcher process started afresh (the system's roots plus the test
// CA), at the player's default of 4 downloads and at 8, against the floor of the same fetch
// (h2load) and against `curl --parallel 8` plus sha1sum/sha256sum x8; then install_profile runs
// over the complete folder (the first right after its install, one that writes the record of
// verified files anew, the repeat over the recorded folder) against sha1sum/sha256sum x8 over the
// same files and a bare stat of each by 8 threads. Prints times, peak memory and the ratios with
// their targets.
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
#include "ample_space.hpp"
#include "config/app_config.hpp"
#include "downloads/verified_record.hpp"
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
#include "pinned_loader.hpp"
#include "platform/os.hpp"
#include "reference.hpp"
#include "settings/user_settings.hpp"
#include "test_ca.hpp"

namespace {

namespace fs = std::filesystem;
using kyv::bench::MirrorFile;

struct Settings {
  double scale = 1.0;       // every file's size is multiplied by this
  std::size_t objects = 0;  // distinct asset objects kept; 0 keeps all
  double pack_mb = 300;     // the pack's mods together, before scaling
  int rounds = 3;
};

bool parse_args(int argc, char** argv, Settings& s) {
  using kyv::bench::Flag;
  return kyv::bench::parse_flags(argc, argv, Flag{"--scale", &s.scale}, Flag{"--objects", &s.objects},
                                 Flag{"--pack-mb", &s.pack_mb}, Flag{"--rounds", &s.rounds}) &&
         s.scale > 0 && s.pack_mb > 0 && s.rounds > 0;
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
  fs::path java;
  int downloads = kyv::bench::kDefaultDownloads;
  fs::path ca_file;
  std::vector<std::string> connect_to;

  // A launcher started afresh: nothing known about the files, connections cold.
  [[nodiscard]] std::shared_ptr<kyv::lib::AppState> start() const {
    kyv::lib::StartOptions options;
    options.environment = kyv::platform::Environment({{"XDG_DATA_HOME", data.string()}, {"HOME", data.string()}});
    options.downloader.extra_ca_file = ca_file;
    options.downloader.connect_to = connect_to;
    // Only the fake Java: probing the machine's own runtimes would time the machine, not the install.
    // An empty environment and no runtime folders.
    options.java_search = kyv::java::JavaSearch{};
    // The bench times the install, not the machine's disk, which may be nearly full.
    options.free_space = kyv::test::ample_space();
    auto state = kyv::lib::init_app_state(options);
    if (!state) {
      std::fprintf(stderr, "start: %s\n", state.error().text().c_str());
      return nullptr;
    }
    const auto set = (*state)->settings.update([&](kyv::settings::UserSettings& s) {
      s.java_path = java.string();
      s.parallel_downloads = static_cast<std::uint64_t>(downloads);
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

  // The arguments of a process in the role below.
  [[nodiscard]] std::vector<std::string> arguments(std::string_view role) const {
    std::vector<std::string> args = {
        kyv::bench::own_program().string(), std::string(role), data.string(), java.string(),
        std::to_string(downloads),          ca_file.string()};
    args.insert(args.end(), connect_to.begin(), connect_to.end());
    return args;
  }
};

constexpr std::string_view kInstallRole = "--install";

// The launcher's side, in a process of its own so its time and memory are its own:
// "--install <data folder> <java> <downloads> <extra CA file> <connect-to entry>...".
int install_process(int argc, char** argv) {
  if (argc < 6) return 2;
  Launcher launcher{argv[2], argv[3], std::stoi(argv[4]), argv[5], {}};
  for (int i = 6; i < argc; ++i) launcher.connect_to.emplace_back(argv[i]);
  const auto state = launcher.start();
  if (!state) return 1;
  const auto command = kyv::bench::Clock::now();
  const auto answer = kyv::lib::install_profile_command(*state);
  if (!answer) {
    std::fprintf(stderr, "install: %s %s\n", answer.error().code.c_str(), answer.error().detail.value_or("").c_str());
    return 1;
  }
  kyv::bench::print_own_figures(command);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && argv[1] == kInstallRole) return install_process(argc, argv);
  Settings settings;
  if (!parse_args(argc, argv, settings)) {
    std::fprintf(stderr, "usage: bench_install_profile [--scale F] [--objects N] [--pack-mb M] [--rounds R]\n");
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
  Launcher launcher{work / "data", java.executable(), kyv::bench::kDefaultDownloads, kyv::test::test_pki().ca_file,
                    server.connect_to_all()};
  const auto game = launcher.game();
  // The launcher runs only the installer whose digest its configuration pins.
  kyv::test::pin_loader_installer(launcher.data / std::string(kyv::platform::kDataFolderName), installer.sha256);

  // The game's files (the version manifest is read, never stored), the installer, the mods.
  std::vector<MirrorFile> all = mirror->files;
  all.push_back(installer);
  all.insert(all.end(), mods->begin(), mods->end());
  std::vector<MirrorFile> stored(mirror->files.begin(), mirror->files.end() - 1);
  stored.push_back(installer);
  stored.insert(stored.end(), mods->begin(), mods->end());
  std::uint64_t pack_bytes = 0;
  for (const auto& file : *mods) pack_bytes += file.size;

  auto rounds = kyv::bench::write_install_rounds(server, work, game, all, stored);
  // Every start builds the application state, whose digests always keep their record.
  rounds.without_record = false;

  std::printf(
      "game shaped like 1.21.1: %zu files (%zu libraries, %zu asset objects), %.1f MB; installer %.1f MB; "
      "pack of %zu mods (%zu fetched here), %.1f MB\n",
      mirror->files.size(), mirror->libraries, mirror->objects, mirror->bytes / 1e6, installer.size / 1e6,
      pack.mods.size(), mods->size(), pack_bytes / 1e6);
  std::fflush(stdout);

  const auto record =
      launcher.data / std::string(kyv::platform::kDataFolderName) / std::string(kyv::downloads::kVerifiedRecordName);
  const auto install = [&](int downloads, kyv::bench::RecordUse use) {
    std::error_code ec;
    if (use == kyv::bench::RecordUse::fresh) fs::remove(record, ec);
    launcher.downloads = downloads;
    return kyv::bench::run_measured(launcher.arguments(kInstallRole), work / "install.out");
  };
  constexpr std::string_view checker = "sha1sum/sha256sum";
  const auto times = kyv::bench::time_install_rounds(rounds, install, settings.rounds, checker);
  const auto checks = times ? kyv::bench::time_check_rounds(rounds, install, settings.rounds, checker) : std::nullopt;
  kyv::bench::remove_folder(work);
  if (!checks) {
    std::fprintf(stderr, "a round failed\n");
    return 1;
  }
  kyv::bench::print_install_figures(*times, settings.rounds, "install_profile", checker);
  kyv::bench::print_check_figures(*checks, settings.rounds, stored.size(), "install_profile", checker);
  return 0;
}
