// Runs one modpack update against a local HTTPS fake, the way the launcher would (holding the game
// folder's lock), for a test that kills it or runs a second launcher beside it:
// update_driver [--kill-before-move=N] [--fail-move-to=NAME] [--pause-before-move=N:FOLDER]
// [--mods-elsewhere] <game folder> <manifest file> <CA file> <connect-to>...
// --kill-before-move: the driver kills itself (SIGKILL) just before its Nth file move (counted
// from 1, the restore's moves, the removals of originals a copy across drives replaced and of the
// update's journal too); --fail-move-to: moves to a file of that name fail as on a full disk;
// --pause-before-move: before its Nth move the driver makes FOLDER/paused and waits until FOLDER/go
// exists; --mods-elsewhere: "mods" answers renames in or out as a folder on another drive does
// (EXDEV).
// Exit 0 on success, 1 with the error on standard error otherwise.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

#include "manifests/manifest.hpp"
#include "updater/game_folder_lock.hpp"
#include "updater/modpack_update.hpp"

namespace {

constexpr std::string_view kKillFlag = "--kill-before-move=";
constexpr std::string_view kFailFlag = "--fail-move-to=";
constexpr std::string_view kPauseFlag = "--pause-before-move=";
constexpr std::string_view kElsewhereFlag = "--mods-elsewhere";

bool in_mods(const std::filesystem::path& game, const std::filesystem::path& path) {
  return path.parent_path() == game / "mods";
}

// Says it has paused, then waits (a minute at most) to be let go on.
void pause_here(const std::filesystem::path& folder) {
  std::ofstream(folder / "paused").put('\n');
  for (int i = 0; i < 6000 && !std::filesystem::exists(folder / "go"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
}  // namespace

int main(int argc, char** argv) {
  using namespace kyv;
  int kill_before = 0;
  int pause_before = 0;
  std::filesystem::path pause_folder;
  std::string fail_to;
  bool mods_elsewhere = false;
  int first = 1;
  for (; first < argc && std::string_view(argv[first]).starts_with("--"); ++first) {
    const std::string_view flag = argv[first];
    if (flag.starts_with(kKillFlag)) kill_before = std::stoi(std::string(flag.substr(kKillFlag.size())));
    if (flag.starts_with(kFailFlag)) fail_to = flag.substr(kFailFlag.size());
    if (flag.starts_with(kPauseFlag)) {
      const auto value = std::string(flag.substr(kPauseFlag.size()));
      pause_before = std::stoi(value.substr(0, value.find(':')));
      pause_folder = value.substr(value.find(':') + 1);
    }
    if (flag == kElsewhereFlag) mods_elsewhere = true;
  }
  if (argc - first < 3) {
    std::fprintf(stderr,
                 "usage: update_driver [--kill-before-move=N] [--fail-move-to=NAME] [--pause-before-move=N:FOLDER] "
                 "[--mods-elsewhere] <game> <manifest> <ca> <connect-to>...\n");
    return 2;
  }
  const std::filesystem::path game = argv[first];
  std::ifstream in(argv[first + 1]);
  std::stringstream text;
  text << in.rdbuf();
  auto manifest = manifests::parse_modpack_manifest(text.str());
  if (!manifest) {
    std::fprintf(stderr, "manifest: %s\n", manifest.error().text().c_str());
    return 2;
  }
  downloads::DownloaderOptions options;
  options.extra_ca_file = argv[first + 2];
  for (int i = first + 3; i < argc; ++i) options.connect_to.emplace_back(argv[i]);
  options.retry_wait = [](std::chrono::milliseconds) {};
  auto downloader = downloads::Downloader::create(std::move(options));
  if (!downloader) return 2;

  updater::UpdateSystem system;
  int moves = 0;
  system.rename = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
    ++moves;
    if (moves == kill_before) std::raise(SIGKILL);
    if (moves == pause_before) pause_here(pause_folder);
    if (!fail_to.empty() && to.filename() == fail_to) return std::make_error_code(std::errc::no_space_on_device);
    if (mods_elsewhere && in_mods(game, from) != in_mods(game, to)) {
      return std::make_error_code(std::errc::cross_device_link);
    }
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    return ec;
  };
  system.remove = [&, remove = system.remove](const std::filesystem::path& path) {
    if (++moves == kill_before) std::raise(SIGKILL);
    return remove(path);
  };
  const auto folder = updater::GameFolderLock::acquire(game);
  if (!folder) {
    std::fprintf(stderr, "%s: %s\n", folder.error().code.c_str(), folder.error().detail.value_or("").c_str());
    return 1;
  }
  models::QuietOperation quiet;
  const auto result = updater::apply_modpack_update(game, *manifest, *downloader, quiet, system);
  if (!result) {
    std::fprintf(stderr, "%s: %s\n", result.error().code.c_str(), result.error().detail.value_or("").c_str());
    return 1;
  }
  return 0;
}
