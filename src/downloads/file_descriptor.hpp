#pragma once
// An owned POSIX file descriptor: closed when it goes out of scope.
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace kyv::downloads {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Closes and reports the result (a delayed write error can surface here).
  [[nodiscard]] std::error_code close() {
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return {errno, std::system_category()};
    return {};
  }

 private:
  int fd_ = -1;
};

[[nodiscard]] inline std::error_code last_system_error() { return {errno, std::system_category()}; }

}  // namespace kyv::downloads
