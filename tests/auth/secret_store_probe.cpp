// Tries each credential operation on the system's store and prints one line per operation:
// its name, then "ok" or the error's code and detail, separated by tabs.
#include <fmt/format.h>

#include "auth/credentials.hpp"

namespace {

template <class T>
void report(std::string_view operation, const kyv::Result<T>& result) {
  if (result) {
    fmt::print("{}\tok\n", operation);
  } else {
    fmt::print("{}\t{}\t{}\n", operation, result.error().code, result.error().detail.value_or(""));
  }
}

}  // namespace

int main() {
  using namespace kyv::auth;
  const auto store = kyv::platform::system_secret_store();
  report("entry", secret_entry(*store, kSessionEntry));
  report("set", secret_set(*store, kSessionEntry, "probe-secret"));
  report("get", secret_get(*store, kSessionEntry));
  report("delete", secret_delete(*store, kSessionEntry));
  return 0;
}
