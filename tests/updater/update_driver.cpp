// Runs one modpack update against a local HTTPS fake, the way the launcher would, for a test that
// kills it at a random moment: update_driver <game folder> <manifest file> <CA file> <connect-to>...
// Exit 0 on success, 1 with the error on standard error otherwise.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "manifests/manifest.hpp"
#include "updater/modpack_update.hpp"

int main(int argc, char** argv) {
  using namespace kyv;
  if (argc < 4) {
    std::fprintf(stderr, "usage: update_driver <game> <manifest> <ca> <connect-to>...\n");
    return 2;
  }
  std::ifstream in(argv[2]);
  std::stringstream text;
  text << in.rdbuf();
  auto manifest = manifests::parse_modpack_manifest(text.str());
  if (!manifest) {
    std::fprintf(stderr, "manifest: %s\n", manifest.error().text().c_str());
    return 2;
  }
  downloads::DownloaderOptions options;
  options.extra_ca_file = argv[3];
  for (int i = 4; i < argc; ++i) options.connect_to.emplace_back(argv[i]);
  options.retry_wait = [](std::chrono::milliseconds) {};
  auto downloader = downloads::Downloader::create(std::make_shared<std::atomic<bool>>(false), std::move(options));
  if (!downloader) return 2;
  models::QuietOperation quiet;
  const auto result = updater::apply_modpack_update(argv[1], *manifest, *downloader, quiet);
  if (!result) {
    std::fprintf(stderr, "%s: %s\n", result.error().code.c_str(), result.error().detail.value_or("").c_str());
    return 1;
  }
  return 0;
}
