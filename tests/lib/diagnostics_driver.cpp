// Runs one export_diagnostics the way the launcher does, as a second launcher or one a test kills
// half-way: diagnostics_driver <data home> <unix seconds> [unreadable <file>]
// The data home stands in for XDG_DATA_HOME; the clock stands still at the given second. With
// "unreadable", the file cannot be read during the export, whoever runs it: for root (the file's
// mode stops nobody) it is a view of this process's memory from address 0, bound over the file in
// a mount namespace of the driver's own, which fails every read. Prints the answer on standard
// output; exit 0 on success, 1 with the error on standard error otherwise, 2 when it cannot run.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/app_state.hpp"
#include "lib/diagnostics_commands.hpp"

namespace {

bool make_unreadable(const char* file) {
  if (::geteuid() != 0) return ::chmod(file, 0) == 0;
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("/proc/self/mem", file, nullptr, MS_BIND, nullptr) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kyv;
  if (argc != 3 && !(argc == 5 && std::string(argv[3]) == "unreadable")) {
    std::fprintf(stderr, "usage: diagnostics_driver <data home> <unix seconds> [unreadable <file>]\n");
    return 2;
  }
  if (argc == 5 && !make_unreadable(argv[4])) {
    std::fprintf(stderr, "cannot make %s unreadable: %s\n", argv[4], std::strerror(errno));
    return 2;
  }
  lib::StartOptions start;
  start.environment = platform::Environment({{"XDG_DATA_HOME", argv[1]}, {"HOME", argv[1]}});
  const std::chrono::system_clock::time_point now{std::chrono::seconds(std::stoll(argv[2]))};
  start.clocks.system = [now] { return now; };
  start.java_search = java::JavaSearch{};
  auto state = lib::init_app_state(start);
  if (!state) {
    std::fprintf(stderr, "start: %s\n", state.error().text().c_str());
    return 2;
  }
  const auto answer = lib::export_diagnostics_command(**state);
  if (!answer) {
    std::fprintf(stderr, "%s: %s %s\n", answer.error().code.c_str(), answer.error().message.c_str(),
                 answer.error().detail.value_or("").c_str());
    return 1;
  }
  std::printf("%s\n", answer->dump().c_str());
  return 0;
}
