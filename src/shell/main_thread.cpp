#include "shell/main_thread.hpp"

#include <glib.h>

#include <memory>

namespace kyv::shell {
namespace {

using Work = std::function<void()>;

gboolean run_once(gpointer data) {
  (*static_cast<Work*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) { std::unique_ptr<Work>(static_cast<Work*>(data)); }

}  // namespace

void post_to_main(std::function<void()> work) {
  GMainContext* context = g_main_context_default();
  // g_main_context_invoke would also run the work on a calling thread that merely manages to
  // acquire the context (before the loop runs or after it ended): GTK must never see that thread.
  if (g_main_context_is_owner(context)) {
    work();
    return;
  }
  auto owned = std::make_unique<Work>(std::move(work));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_once, owned.release(), destroy);
  g_source_attach(source, context);
  g_source_unref(source);
}

}  // namespace kyv::shell
