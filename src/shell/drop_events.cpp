// Files dragged onto the view reach the page as drop events with their paths. The handlers only
// watch: WebKit's own drag handling runs after them (they return FALSE).
#include <string>

#include "shell/bridge_script.hpp"
#include "shell/gtk_shell.hpp"

namespace kyv::shell {
namespace {

// The context's address serves as the drag id, so all signals of one drag share it.
DropTracker::DragId drag_id(GdkDragContext* context) { return reinterpret_cast<DropTracker::DragId>(context); }

// An empty optional from the tracker means nothing goes to the page, and nothing is sent once the
// view is gone. The script's result is not awaited.
void send(ShellState& shell, const std::optional<DropEvent>& event) {
  if (!event || shell.view == nullptr) return;
  const std::string script = drop_event_script(event->type, event->paths);
  webkit_web_view_evaluate_javascript(shell.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void cancel_pending_leave(ShellState& shell) {
  // Zero means no deferred leave is waiting.
  if (shell.pending_leave != 0) {
    g_source_remove(shell.pending_leave);
    shell.pending_leave = 0;
  }
}

void on_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                      gpointer user_data) {
  auto& shell = *static_cast<ShellState*>(user_data);
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return;
  std::string list;
  // The URIs are joined with CRLF into a text/uri-list, the form paths_from_uri_list reads.
  for (gchar** uri = uris; *uri != nullptr; ++uri) list += std::string(*uri) + "\r\n";
  g_strfreev(uris);
  send(shell, shell.drops.data(drag_id(context), paths_from_uri_list(list)));
}

gboolean on_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer user_data) {
  auto& shell = *static_cast<ShellState*>(user_data);
  // Motion means the drag is still over the view, so a leave still waiting from an earlier turn is
  // dropped.
  cancel_pending_leave(shell);
  send(shell, shell.drops.motion(drag_id(context)));
  return FALSE;
}

gboolean send_deferred_leave(gpointer user_data) {
  auto& shell = *static_cast<ShellState*>(user_data);
  // Cleared first: returning G_SOURCE_REMOVE ends the source, and its id must not be removed a
  // second time.
  shell.pending_leave = 0;
  send(shell, shell.drops.leave());
  return G_SOURCE_REMOVE;
}

// GTK reports a leave right before every drop: wait one turn of the loop to tell them apart.
void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer user_data) {
  auto& shell = *static_cast<ShellState*>(user_data);
  cancel_pending_leave(shell);
  // If a drop arrives before the loop's next idle turn, on_drop cancels this, and the page sees
  // the drop instead of a leave.
  shell.pending_leave = g_idle_add(send_deferred_leave, &shell);
}

gboolean on_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer user_data) {
  auto& shell = *static_cast<ShellState*>(user_data);
  cancel_pending_leave(shell);
  send(shell, shell.drops.drop(drag_id(context)));
  return FALSE;
}

// The idle source holds &shell, so it is removed when the view goes.
void on_view_destroy(GtkWidget*, gpointer user_data) { cancel_pending_leave(*static_cast<ShellState*>(user_data)); }

}  // namespace

// shell.view must already be set. Every handler keeps &shell, so the ShellState must outlive the
// view.
void connect_drop_events(ShellState& shell) {
  GtkWidget* view = GTK_WIDGET(shell.view);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data_received), &shell);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), &shell);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), &shell);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), &shell);
  g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroy), &shell);
}

}  // namespace kyv::shell
