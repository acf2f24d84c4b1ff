#include "launcher_install.hpp"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "downloads/digest_cache.hpp"
#include "minecraft/vanilla_install.hpp"
#include "reference.hpp"
#include "test_ca.hpp"

namespace kyv::bench {
namespace {

// Stands for "no record" on the command line.
constexpr std::string_view kNoRecord = "-";

}  // namespace

InstallRound install_round(const test::HttpsFake& server, const std::filesystem::path& game,
                           const std::filesystem::path& record, const std::filesystem::path& output) {
  return [&server, game, record, output](int downloads, RecordUse use) {
    std::error_code ec;
    if (use == RecordUse::fresh) std::filesystem::remove(record, ec);
    std::vector<std::string> args = {own_program().string(),
                                     std::string(kInstallRole),
                                     game.string(),
                                     use == RecordUse::none ? std::string(kNoRecord) : record.string(),
                                     std::to_string(downloads),
                                     test::test_pki().ca_file.string()};
    for (const auto& entry : server.connect_to_all()) args.push_back(entry);
    return run_measured(args, output);
  };
}

// "--install <game folder> <record file or -> <downloads> <extra CA file> <connect-to entry>...".
int install_role(int argc, char** argv) {
  if (argc < 6) return 2;
  // Everything from here is the install's: the trust store, the record's reading, the save.
  const auto command = Clock::now();
  const auto config = config::parse_app_config(config::builtin_config_text());
  if (!config) return 1;
  downloads::DownloaderOptions options;
  options.extra_ca_file = argv[5];
  for (int i = 6; i < argc; ++i) options.connect_to.emplace_back(argv[i]);
  auto downloader = downloads::Downloader::create(options);
  if (!downloader) return 1;
  std::unique_ptr<downloads::DigestCache> digests;
  if (argv[3] != kNoRecord) {
    digests = std::make_unique<downloads::DigestCache>(downloads::DigestCache::RecordOptions{
        .file = argv[3], .warn = [](std::string_view line) {
          std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
        }});
  }
  const minecraft::InstallTarget install{.game_folder = argv[2],
                                         .parallel_downloads = static_cast<std::uint32_t>(std::stoul(argv[4])),
                                         .digests = digests.get()};
  models::QuietOperation quiet;
  const auto installed = minecraft::install_minecraft(*downloader, *config, install, quiet);
  if (!installed) {
    std::fprintf(stderr, "install: %s %s\n", installed.error().code.c_str(),
                 installed.error().detail.value_or("").c_str());
    return 1;
  }
  // As an operation of the launcher ends: the record is written on the cache's own thread, and
  // the process waits for it as it ends (in its time and its peak, not in the command's time).
  if (digests) digests->save_soon();
  const double command_seconds = seconds_since(command);
  if (digests) digests->finish_saving();
  print_own_figures(command_seconds);
  if (digests) std::printf("fresh-readings %llu\n", static_cast<unsigned long long>(digests->fresh_readings()));
  return 0;
}

}  // namespace kyv::bench
