// Installation of the game version from a local HTTPS mirror shaped like 1.21.1 (the published
// metadata's libraries and client, the real asset index's object count and sizes, all with
// generated content and matching digests), with eight downloads at a time, against
// `curl --parallel --parallel-max 8` plus `sha1sum` fetching and checking the same files; then a
// second installation over the complete tree (nothing to fetch) against one sha1sum pass over
// the same files. Prints both ratios.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "config/app_config.hpp"
#include "flags.hpp"
#include "game_mirror.hpp"
#include "https_fake.hpp"
#include "install_rounds.hpp"
#include "minecraft/vanilla_install.hpp"
#include "mirror.hpp"
#include "reference.hpp"
#include "test_ca.hpp"

namespace {

namespace fs = std::filesystem;
using kyv::bench::Clock;
using kyv::bench::MirrorFile;

struct Settings {
  double scale = 1.0;       // every file's size is multiplied by this
  std::size_t objects = 0;  // distinct asset objects kept; 0 keeps all
  int parallel = 8;
  int rounds = 3;
};

bool parse_args(int argc, char** argv, Settings& s) {
  using kyv::bench::Flag;
  return kyv::bench::parse_flags(argc, argv, Flag{"--scale", &s.scale}, Flag{"--objects", &s.objects},
                                 Flag{"--parallel", &s.parallel}, Flag{"--rounds", &s.rounds}) &&
         s.scale > 0 && s.parallel > 0 && s.rounds > 0;
}

// One installation with a new client (cold, as curl starts cold); seconds, or none on failure.
std::optional<double> install_round(const kyv::test::HttpsFake& server, const kyv::config::AppConfig& config,
                                    const fs::path& game, int parallel) {
  kyv::downloads::DownloaderOptions options;
  options.extra_ca_file = kyv::test::test_pki().ca_file;
  options.connect_to = server.connect_to_all();
  auto downloader = kyv::downloads::Downloader::create(nullptr, options);
  if (!downloader) return std::nullopt;
  const kyv::minecraft::InstallTarget install{game, static_cast<std::uint32_t>(parallel)};
  kyv::models::QuietOperation quiet;
  const auto start = Clock::now();
  const auto installed = kyv::minecraft::install_minecraft(*downloader, config, install, quiet);
  const double seconds = kyv::bench::seconds_since(start);
  if (!installed) {
    std::fprintf(stderr, "install: %s %s\n", installed.error().code.c_str(),
                 installed.error().detail.value_or("").c_str());
    return std::nullopt;
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  if (!parse_args(argc, argv, settings)) {
    std::fprintf(stderr, "usage: bench_install [--scale F] [--objects N] [--parallel P] [--rounds R]\n");
    return 2;
  }
  const auto config = kyv::config::parse_app_config(kyv::config::builtin_config_text());
  if (!config) return 1;
  kyv::test::HttpsFake server;
  const auto mirror = kyv::bench::publish_game_mirror(server, *config, {settings.scale, settings.objects});
  if (!mirror) {
    std::fprintf(stderr, "cannot read the published version file\n");
    return 1;
  }
  const auto work = kyv::bench::make_work_folder("kyv-bench-install");
  if (work.empty()) return 1;
  const auto game = work / "game";
  // The same files as the installation leaves them (the manifest is read, never stored).
  const std::vector<MirrorFile> stored(mirror->files.begin(), mirror->files.end() - 1);
  const auto rounds = kyv::bench::write_install_rounds(server, work, game, mirror->files, stored);

  std::printf("mirror shaped like 1.21.1: %zu files (%zu libraries, %zu asset objects), %.1f MB, %d in parallel\n",
              mirror->files.size(), mirror->libraries, mirror->objects, mirror->bytes / 1e6, settings.parallel);

  const auto times = kyv::bench::time_install_rounds(
      rounds, [&] { return install_round(server, *config, game, settings.parallel); }, settings.parallel,
      settings.rounds, "sha1sum");
  kyv::bench::remove_folder(work);
  if (!times) {
    std::fprintf(stderr, "a round failed\n");
    return 1;
  }

  using kyv::bench::median;
  const double install = median(times->first), reference = median(times->reference);
  const double second = median(times->second), sha1sum = median(times->pass);
  std::printf("first install (8 at a time, verified):      %.3f s (median of %d)\n", install, settings.rounds);
  std::printf("reference (curl --parallel + sha1sum):      %.3f s\n", reference);
  std::printf("ratio first install/reference: %.2f (target at most 1.10)\n", install / reference);
  std::printf("second install (nothing to fetch):          %.3f s (median of %d)\n", second, settings.rounds);
  std::printf("one sha1sum pass over the same files:       %.3f s\n", sha1sum);
  std::printf("ratio second install/sha1sum: %.2f (target at most 0.50)\n", second / sha1sum);
  return 0;
}
