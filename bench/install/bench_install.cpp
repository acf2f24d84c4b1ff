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

void remove_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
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
  const auto out = work / "reference";
  fs::create_directories(work / "fetch");
  fs::create_directories(work / "tree");
  const auto reference_lists = kyv::bench::write_reference_lists(mirror->files, out, work / "fetch");
  // The same files as the installation leaves them (the manifest is read, never stored).
  std::vector<MirrorFile> stored(mirror->files.begin(), mirror->files.end() - 1);
  const auto tree_lists = kyv::bench::write_reference_lists(stored, game, work / "tree");

  std::printf("mirror shaped like 1.21.1: %zu files (%zu libraries, %zu asset objects), %.1f MB, %d in parallel\n",
              mirror->files.size(), mirror->libraries, mirror->objects, mirror->bytes / 1e6, settings.parallel);

  std::vector<double> install_times, reference_times, second_times, sha1sum_times;
  bool ok = true;
  // Round 0 warms the page cache, the server and both sides; it is not counted. The sides
  // alternate so neither always runs on a cache the other has just filled.
  for (int round = 0; round <= settings.rounds && ok; ++round) {
    remove_folder(game);
    const auto installed = install_round(server, *config, game, settings.parallel);
    remove_folder(out);
    const auto reference =
        installed ? kyv::bench::curl_then_sha1sum(server, reference_lists, out, settings.parallel) : std::nullopt;
    ok = installed && reference;
    if (!ok || round == 0) continue;
    install_times.push_back(*installed);
    reference_times.push_back(reference->total());
    std::printf("round %d: install %.3f s, reference %.3f s (curl %.3f s + sha1sum %.3f s)\n", round, *installed,
                reference->total(), reference->fetch, reference->check);
  }
  remove_folder(out);
  // Over the complete tree the last round left: every file is verified, none fetched.
  for (int round = 0; round <= settings.rounds && ok; ++round) {
    const auto again = install_round(server, *config, game, settings.parallel);
    const auto check = again ? kyv::bench::sha1sum_check(tree_lists.checklist, game) : std::nullopt;
    ok = again && check;
    if (!ok || round == 0) continue;
    second_times.push_back(*again);
    sha1sum_times.push_back(*check);
    std::printf("round %d: second install %.3f s, sha1sum %.3f s\n", round, *again, *check);
  }
  remove_folder(work);
  if (!ok) {
    std::fprintf(stderr, "a round failed\n");
    return 1;
  }

  using kyv::bench::median;
  const double install = median(install_times), reference = median(reference_times);
  const double second = median(second_times), sha1sum = median(sha1sum_times);
  std::printf("first install (8 at a time, verified):      %.3f s (median of %d)\n", install, settings.rounds);
  std::printf("reference (curl --parallel + sha1sum):      %.3f s\n", reference);
  std::printf("ratio first install/reference: %.2f (target at most 1.10)\n", install / reference);
  std::printf("second install (nothing to fetch):          %.3f s (median of %d)\n", second, settings.rounds);
  std::printf("one sha1sum pass over the same files:       %.3f s\n", sha1sum);
  std::printf("ratio second install/sha1sum: %.2f (target at most 0.50)\n", second / sha1sum);
  return 0;
}
