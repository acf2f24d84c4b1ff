#include "updater/game_folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "common/files.hpp"
#include "common/utf8.hpp"
#include "error/error_codes.hpp"
#include "manifests/manifest_sources.hpp"

namespace kyv::updater {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLockStep = "заблокировать папку игры";
// A holder lets go at the end of an operation; a short poll keeps the wait close to that moment.
constexpr std::chrono::milliseconds kPollInterval{25};

std::error_code last_error() { return {errno, std::system_category()}; }

fs::path lock_path(const fs::path& game_folder) {
  return game_folder / manifests::kLauncherFolder / kGameFolderLockName;
}

bool anything_at(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// The failed step with the place it failed at, so the player can find what stands in the way.
LauncherError refused(const fs::path& place, const std::error_code& ec) {
  return error::io_error(kLockStep, ec)
      .with_detail_str(fmt::format("{}: {}", common::lossy_utf8(place.native()), error::system_error_text(ec)));
}

// A link in place of ".launcher" is never followed: said as such, with what to do about it.
LauncherError linked_launcher_folder(const fs::path& launcher_folder) {
  return error::io_error(kLockStep, std::make_error_code(std::errc::too_many_symbolic_link_levels))
      .with_detail_str(fmt::format("{}: это ссылка, а лаунчер держит свою папку «{}» только внутри папки игры",
                                   common::lossy_utf8(launcher_folder.native()), manifests::kLauncherFolder))
      .with_recommendation(fmt::format(
          "Замените ссылку «{0}» обычной папкой: перенесите в папку игры то, на что она указывает, или удалите "
          "ссылку, и лаунчер создаст папку заново.",
          manifests::kLauncherFolder));
}

// The lock file, and the launcher's folder it lies in.
struct LockFile {
  common::UniqueFd folder;
  common::UniqueFd file;
};

Result<LockFile> open_lock_file(const fs::path& game_folder) {
  const auto launcher_folder = game_folder / manifests::kLauncherFolder;
  std::error_code ec;
  fs::create_directories(game_folder, ec);
  if (ec) return fail(refused(launcher_folder, ec));
  auto game = common::open_folder(game_folder);
  if (!game) return fail(refused(launcher_folder, game.error()));
  // The launcher's own folder is opened without following a link in its place, and the lock file
  // inside the folder opened: a link swapped in meanwhile can never put the lock elsewhere. Nor is
  // a link there used at all: the journal's reader refuses links inside it, so an update begun
  // through one could be neither finished nor undone.
  auto launcher = common::open_inner_folder(game->get(), std::string(manifests::kLauncherFolder));
  if (!launcher) {
    if (launcher.error() == std::errc::too_many_symbolic_link_levels)
      return fail(linked_launcher_folder(launcher_folder));
    return fail(refused(launcher_folder, launcher.error()));
  }
  const auto path = lock_path(game_folder);
  // Non-blocking, so a FIFO put in its place cannot hold the open.
  common::UniqueFd fd(::openat(launcher->get(), std::string(kGameFolderLockName).c_str(),
                               O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644));
  if (!fd.valid()) return fail(refused(path, last_error()));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(refused(path, last_error()));
  if (!S_ISREG(st.st_mode)) return fail(refused(path, common::make_error_code(common::FileError::not_regular_file)));
  return LockFile{std::move(*launcher), std::move(fd)};
}

// Whether the lock held is the one of the file its folder names now: a holder that made the game
// folder removes it again, file and all, and a waiter on the removed file must start over.
bool still_named(const LockFile& lock) {
  struct stat held {};
  struct stat named {};
  return ::fstat(lock.file.get(), &held) == 0 &&
         ::fstatat(lock.folder.get(), std::string(kGameFolderLockName).c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// `folder` holds `name` and nothing else.
bool holds_only(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec || it == fs::directory_iterator() || it->path().filename() != name) return false;
  it.increment(ec);
  return !ec && it == fs::directory_iterator();
}

LauncherError busy(const fs::path& game_folder) {
  return listed_error("GAME_FOLDER_BUSY")
      .with_detail_bytes(game_folder)
      .with_recommendation("Дождитесь, пока другое окно лаунчера закончит работу, или закройте его и повторите.")
      .with_retryable(true);
}

}  // namespace

GameFolderLock::GameFolderLock(fs::path game_folder, common::UniqueFd fd, bool made_folder)
    : game_folder_(std::move(game_folder)), fd_(std::move(fd)), made_folder_(made_folder) {}

GameFolderLock::~GameFolderLock() {
  if (!fd_.valid() || !made_folder_) return;
  // A game folder made for the lock alone (an install refused before it began, a launch without a
  // game) goes again, removed while still held.
  const auto launcher_folder = game_folder_ / manifests::kLauncherFolder;
  if (!holds_only(game_folder_, manifests::kLauncherFolder) || !holds_only(launcher_folder, kGameFolderLockName)) {
    return;
  }
  std::error_code ignored;
  if (fs::remove(lock_path(game_folder_), ignored)) {
    fs::remove(launcher_folder, ignored);
    fs::remove(game_folder_, ignored);
  }
}

Result<GameFolderLock> GameFolderLock::acquire(const fs::path& game_folder, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const bool made_folder = !anything_at(game_folder);
    auto lock = open_lock_file(game_folder);
    if (!lock) return fail(std::move(lock.error()));
    for (;;) {
      if (::flock(lock->file.get(), LOCK_EX | LOCK_NB) == 0) break;
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return fail(error::io_error(kLockStep, last_error()));
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return fail(busy(game_folder));
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPollInterval, deadline - now));
    }
    if (still_named(*lock)) return GameFolderLock(game_folder, std::move(lock->file), made_folder);
  }
}

}  // namespace kyv::updater
