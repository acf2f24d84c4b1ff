#include "launcher/argument_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include <fmt/format.h>

#include "common/files.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;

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
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST && attempt < 8) continue;
      return fail(error::io_error(step, {errno, std::system_category()}));
    }
    ArgumentFile file(std::move(path));
    auto ec = common::write_all(fd, text);
    if (::close(fd) != 0 && !ec) ec = {errno, std::system_category()};
    if (ec) return fail(error::io_error(step, ec));
    return file;
  }
}

ArgumentFile::~ArgumentFile() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove(path_, ignored);
}

void remove_stale_argument_files(const fs::path& folder) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (name.starts_with(kArgumentFilePrefix) && name.ends_with(".txt")) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

}  // namespace kyv::launcher
