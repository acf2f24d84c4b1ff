#include "launcher/game_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "common/files.hpp"
#include "error/error_codes.hpp"
#include "json/json.hpp"
#include "manifests/manifest_sources.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kStartStep = "запустить Minecraft";
// A look holds the lock for a moment; a claim waits that long, not for a game.
constexpr auto kLookGrace = 2s;
constexpr auto kLookPoll = 10ms;
// A record is a line of JSON; anything longer is not one.
constexpr std::size_t kMaxRecordBytes = 4096;

std::error_code lock_errno() { return {errno, std::system_category()}; }

// The game's record in the lock file.
struct GameRecord {
  std::int32_t pid = 0;
  std::uint64_t start_ticks = 0;
  std::string boot_id;
};

auto describe(json::tag<GameRecord>) {
  using namespace json;
  return record<GameRecord>("GameRecord", required("pid", &GameRecord::pid),
                            required("startTicks", &GameRecord::start_ticks), required("bootId", &GameRecord::boot_id));
}

std::optional<processes::ProcessIdentity> read_record(int fd) {
  std::string text(kMaxRecordBytes, '\0');
  ssize_t n = 0;
  do {
    n = ::pread(fd, text.data(), text.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0 || static_cast<std::size_t>(n) == text.size()) return std::nullopt;
  text.resize(static_cast<std::size_t>(n));
  auto record = json::read<GameRecord>(text);
  if (!record || record->pid <= 0) return std::nullopt;
  return processes::ProcessIdentity{record->pid, record->start_ticks, record->boot_id};
}

// flock, again after a signal.
int flock_again(int fd, int operation) {
  int done = 0;
  while ((done = ::flock(fd, operation)) != 0 && errno == EINTR) {
  }
  return done;
}

}  // namespace

Result<FolderGame> look_for_game(const fs::path& game_folder, std::string_view step) {
  const common::UniqueFd game(::open(game_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // No folder, no game; and no launch ever starts one through a link in place of ".launcher".
  const auto nothing_there = [](int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; };
  if (!game.valid()) {
    if (nothing_there(errno)) return FolderGame{};
    return fail(error::io_error(step, lock_errno()));
  }
  const common::UniqueFd launcher(::openat(game.get(), std::string(manifests::kLauncherFolder).c_str(),
                                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!launcher.valid()) {
    if (nothing_there(errno)) return FolderGame{};
    return fail(error::io_error(step, lock_errno()));
  }
  // Non-blocking, so a FIFO put in its place cannot hold the open.
  const common::UniqueFd file(
      ::openat(launcher.get(), std::string(kGameLockName).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) {
    if (nothing_there(errno)) return FolderGame{};
    return fail(error::io_error(step, lock_errno()));
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return fail(error::io_error(step, lock_errno()));
  if (!S_ISREG(st.st_mode)) return FolderGame{};
  // Shared: two looks at once both succeed; only the game's own (exclusive) lock refuses it.
  if (flock_again(file.get(), LOCK_SH | LOCK_NB) == 0) return FolderGame{};
  if (errno != EWOULDBLOCK) return fail(error::io_error(step, lock_errno()));
  return FolderGame{.running = true, .process = read_record(file.get())};
}

Result<GameClaim> GameClaim::take(const fs::path& game_folder) {
  auto game = common::open_folder(game_folder);
  if (!game) return fail(error::io_error(kStartStep, game.error()));
  auto launcher = common::open_inner_folder(game->get(), std::string(manifests::kLauncherFolder));
  if (!launcher) return fail(error::io_error(kStartStep, launcher.error()));
  common::UniqueFd file(::openat(launcher->get(), std::string(kGameLockName).c_str(),
                                 O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
  if (!file.valid()) return fail(error::io_error(kStartStep, lock_errno()));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return fail(error::io_error(kStartStep, lock_errno()));
  if (!S_ISREG(st.st_mode)) {
    return fail(error::io_error(kStartStep, common::make_error_code(common::FileError::not_regular_file)));
  }
  const auto deadline = std::chrono::steady_clock::now() + kLookGrace;
  while (flock_again(file.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return fail(error::io_error(kStartStep, lock_errno()));
    if (std::chrono::steady_clock::now() >= deadline) return fail(listed_error("GAME_ALREADY_RUNNING"));
    std::this_thread::sleep_for(kLookPoll);
  }
  return GameClaim(std::move(file));
}

void GameClaim::hand_over(pid_t game) {
  if (const auto identity = processes::process_identity(game)) {
    const GameRecord record{identity->pid, identity->start_ticks, identity->boot_id};
    if (auto text = json::write_compact(record)) {
      // Written in place: the record belongs to this lock and means nothing once the lock has
      // gone (a reboot ends both), so it needs no rename and no flush. Overwritten first and cut
      // after, so a reader never meets an empty file.
      if (::pwrite(file_.get(), text->data(), text->size(), 0) == static_cast<ssize_t>(text->size())) {
        (void)!::ftruncate(file_.get(), static_cast<off_t>(text->size()));
      }
    }
  }
  file_.reset();
}

}  // namespace kyv::launcher
