// Installation of the game version from a local HTTPS mirror shaped like 1.21.1 (the published
// metadata's libraries and client, the real asset index's object count and sizes, all with
// generated content and matching digests), each by a launcher process started afresh (the
// system's roots plus the test CA, as a player's launcher trusts them), at the player's default
// of 4 downloads and at 8, against the floor of the same fetch (h2load) and against
// `curl --parallel 8` plus `sha1sum` x8; then installations over the complete folder, each by a
// launcher process started afresh: the first right after the install that filled it (with the
// record of verified files that install wrote), one that reads every file and writes the record,
// the same without any record, and one with the record the earlier ones left, against `sha1sum`
// x8 over the same files and a bare stat of each by 8 threads. Prints times, peak memory and the
// ratios with their targets.
// With --split K every asset object becomes K objects of a K-th of its size: K times the asset
// files for the same bytes.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"
#include "downloads/verified_record.hpp"
#include "flags.hpp"
#include "game_mirror.hpp"
#include "https_fake.hpp"
#include "install_rounds.hpp"
#include "launcher_install.hpp"
#include "mirror.hpp"
#include "reference.hpp"

namespace {

namespace fs = std::filesystem;
using kyv::bench::MirrorFile;

struct Settings {
  double scale = 1.0;       // every file's size is multiplied by this
  std::size_t objects = 0;  // distinct asset objects kept; 0 keeps all
  std::size_t split = 1;    // asset files per asset object
  int rounds = 3;
};

bool parse_args(int argc, char** argv, Settings& s) {
  using kyv::bench::Flag;
  return kyv::bench::parse_flags(argc, argv, Flag{"--scale", &s.scale}, Flag{"--objects", &s.objects},
                                 Flag{"--split", &s.split}, Flag{"--rounds", &s.rounds}) &&
         s.scale > 0 && s.split > 0 && s.rounds > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && argv[1] == kyv::bench::kInstallRole) return kyv::bench::install_role(argc, argv);
  Settings settings;
  if (!parse_args(argc, argv, settings)) {
    std::fprintf(stderr, "usage: bench_install [--scale F] [--objects N] [--split K] [--rounds R]\n");
    return 2;
  }
  const auto config = kyv::config::parse_app_config(kyv::config::builtin_config_text());
  if (!config) return 1;
  kyv::test::HttpsFake server;
  const auto mirror =
      kyv::bench::publish_game_mirror(server, *config, {settings.scale, settings.objects, settings.split});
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

  std::printf(
      "mirror shaped like 1.21.1: %zu files (%zu libraries, %zu asset objects, %zu per object of the real "
      "index), %.1f MB\n",
      mirror->files.size(), mirror->libraries, mirror->objects, settings.split, mirror->bytes / 1e6);
  std::fflush(stdout);

  const auto record = work / std::string(kyv::downloads::kVerifiedRecordName);
  const auto install = kyv::bench::install_round(server, game, record, work / "install.out");
  const auto times = kyv::bench::time_install_rounds(rounds, install, settings.rounds, "sha1sum");
  const auto checks = times ? kyv::bench::time_check_rounds(rounds, install, settings.rounds, "sha1sum") : std::nullopt;
  kyv::bench::remove_folder(work);
  if (!checks) {
    std::fprintf(stderr, "a round failed\n");
    return 1;
  }
  kyv::bench::print_install_figures(*times, settings.rounds, "install", "sha1sum");
  kyv::bench::print_check_figures(*checks, settings.rounds, stored.size(), "install", "sha1sum");
  return 0;
}
