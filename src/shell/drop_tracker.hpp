#pragma once
// Turns the web view's drag-and-drop signals into the page's drop events. WebKit gives the page
// drop events without files; the shell takes the paths from the drag data (which arrives during
// the first motion) and hands the page enter / over / leave / drop with them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kyv::shell {

struct DropEvent {
  std::string type;  // "enter", "over", "leave", "drop"
  std::vector<std::string> paths;

  friend bool operator==(const DropEvent&, const DropEvent&) = default;
};

// Local paths of the file:// entries of a text/uri-list (comments and other schemes skipped).
[[nodiscard]] std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

// One drag at a time, identified by an opaque id (the drag context).
class DropTracker {
 public:
  using DragId = std::uintptr_t;

  // Drag data arrived; the first arrival of a drag enters it.
  [[nodiscard]] std::optional<DropEvent> data(DragId drag, std::vector<std::string> paths);
  // The pointer moved over the view.
  [[nodiscard]] std::optional<DropEvent> motion(DragId drag);
  // The drag left the view (GTK also reports a leave right before a drop: callers defer this
  // one and drop it when the drop follows).
  [[nodiscard]] std::optional<DropEvent> leave();
  // The files were dropped on the view.
  [[nodiscard]] std::optional<DropEvent> drop(DragId drag);

 private:
  std::optional<DragId> drag_;     // the drag whose paths are known
  bool inside_ = false;            // between enter and leave
  std::optional<DragId> dropped_;  // data WebKit fetches again after the drop enters nothing (until a motion)
  std::vector<std::string> paths_;
};

}  // namespace kyv::shell
