/*
 * Starts a POSIX thread with the requested stack size, runs the work on it and blocks until it
 * finishes, reporting any failure to set up or start the thread as THREAD_START_FAILED.
 */
#include "error/error_codes.hpp"
#include "platform/thread.hpp"

#include <pthread.h>

#include <system_error>

namespace kyv::platform {
namespace {

void* run(void* data) {
  (*static_cast<std::function<void()>*>(data))();
  return nullptr;
}

LauncherError start_failed(int code) {
  return listed_error("THREAD_START_FAILED").with_detail_io(std::error_code(code, std::generic_category()));
}

}  // namespace

Result<void> run_on_thread(std::size_t stack_bytes, std::function<void()> work) {
  pthread_attr_t attributes;
  if (const int rc = pthread_attr_init(&attributes); rc != 0) return fail(start_failed(rc));
  int rc = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread{};
  // The thread gets the address of the local `work`, which stays alive until the join below
  // returns.
  if (rc == 0) rc = pthread_create(&thread, &attributes, run, &work);
  pthread_attr_destroy(&attributes);
  if (rc != 0) return fail(start_failed(rc));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace kyv::platform
