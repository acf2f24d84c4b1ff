#pragma once
// A disk that takes no more, for the test process: while a FileSizeLimit lives, files this process
// writes may grow to `bytes` at most, and a write past that fails with EFBIG (setrlimit
// RLIMIT_FSIZE; SIGXFSZ, which would end the process, is ignored meanwhile). Other threads of the
// test process meet the same limit: hold it only around the one step that must fail.
#include <signal.h>
#include <sys/resource.h>

namespace kyv::test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    previous_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = before_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    ::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit before_{};
  sighandler_t previous_ = SIG_DFL;
};

}  // namespace kyv::test
