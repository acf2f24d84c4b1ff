#include "launcher/argument_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <random>

#include <fmt/format.h>

#include "common/files.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file is locked at once after it is made; one unlocked this young may be in that moment.
constexpr auto kMakingGrace = 2s;

// Whether the open file was last written before `grace` ago.
bool older_than(int fd, std::chrono::seconds grace) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return st.st_mtim.tv_sec + grace.count() < now.tv_sec;
}

}  // namespace

std::string argument_file_text(const std::vector<std::string>& arguments) {
  std::string text;
  for (const auto& argument : arguments) {
    text += '"';
    for (char c : argument) {
      switch (c) {
        case '\\':
          text += "\\\\";
          break;
        case '"':
          text += "\\\"";
          break;
        case '\n':
          text += "\\n";
          break;
        case '\r':
          text += "\\r";
          break;
        case '\t':
          text += "\\t";
          break;
        case '\f':
          text += "\\f";
          break;
        default:
          text += c;
      }
    }
    text += "\"\n";
  }
  return text;
}

Result<ArgumentFile> ArgumentFile::create(const fs::path& folder, const std::vector<std::string>& arguments,
                                          std::string_view step) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  const auto text = argument_file_text(arguments);
  for (int attempt = 0;; ++attempt) {
    auto path = folder / fmt::format("{}{:016x}.txt", kArgumentFilePrefix, random());
    // Created new (never through an existing file or link) and readable by the user alone.
    common::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) {
      if (errno == EEXIST && attempt < 8) continue;
      return fail(error::io_error(step, {errno, std::system_category()}));
    }
    // Held until the file is removed: the mark of a file in use.
    (void)::flock(fd.get(), LOCK_EX | LOCK_NB);
    const int written_to = fd.get();
    ArgumentFile file(std::move(path), std::move(fd));
    if (auto ec = common::write_all(written_to, text)) return fail(error::io_error(step, ec));
    return file;
  }
}

ArgumentFile::~ArgumentFile() {
  if (path_.empty()) return;
  // Removed while still locked, so no other launcher can find it unlocked first.
  std::error_code ignored;
  fs::remove(path_, ignored);
}

std::size_t remove_stale_argument_files(const fs::path& folder) {
  std::size_t removed = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (!name.starts_with(kArgumentFilePrefix) || !name.ends_with(".txt")) continue;
    const common::UniqueFd fd(::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid() || !older_than(fd.get(), kMakingGrace)) continue;
    // Locked: a launcher is starting the game with it.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    std::error_code gone;
    if (fs::remove(it->path(), gone)) ++removed;
  }
  return removed;
}

}  // namespace kyv::launcher
