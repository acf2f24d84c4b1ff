#pragma once
// Another application to drag files from: a small GTK window offering a text/uri-list, as a
// file manager does. Its loop runs only while the test pumps it.
#include <gtk/gtk.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace kyv::test {

class DragSource {
 public:
  // A window of `width` x `height` at the top left corner of the screen.
  DragSource(std::vector<std::string> uris, int width, int height) : uris_(std::move(uris)) {
    gtk_init_check(nullptr, nullptr);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
    gtk_window_move(GTK_WINDOW(window_), 0, 0);
    GtkWidget* area = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window_), area);
    GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(area, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    g_signal_connect(area, "drag-data-get", G_CALLBACK(on_data_get), this);
    gtk_widget_show_all(window_);
    pump(std::chrono::milliseconds(300));
  }
  DragSource(const DragSource&) = delete;
  DragSource& operator=(const DragSource&) = delete;
  ~DragSource() {
    gtk_widget_destroy(window_);
    pump(std::chrono::milliseconds(50));
  }

  // Lets the window answer the display for a while.
  static void pump(std::chrono::milliseconds span) {
    const auto deadline = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < deadline) {
      while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  static void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer self) {
    const auto& uris = static_cast<DragSource*>(self)->uris_;
    std::vector<gchar*> list;
    for (const auto& uri : uris) list.push_back(const_cast<gchar*>(uri.c_str()));
    list.push_back(nullptr);
    gtk_selection_data_set_uris(data, list.data());
  }

  std::vector<std::string> uris_;
  GtkWidget* window_ = nullptr;
};

}  // namespace kyv::test
