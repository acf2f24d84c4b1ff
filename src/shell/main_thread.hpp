#pragma once
// The one way work reaches the main thread, where every GTK/WebKit call and every answer to the
// page must run.
#include <functional>

namespace kyv::shell {

// Runs `work` on the thread that owns the default main context: at once when called there,
// else from that thread's loop. The closure is owned until it has run (or the loop is gone).
void post_to_main(std::function<void()> work);

}  // namespace kyv::shell
