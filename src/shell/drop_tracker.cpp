/*
 * Parses dropped URI lists into local paths and tracks one drag at a time. data records a drag's
 * paths and enters it on the first arrival. motion enters or reports over for that drag. leave
 * ends the inside state, and drop hands the paths over and clears them. dropped_ holds a finished
 * drag's id and swallows the data fetched for it again, until a motion shows a new drag with that
 * same id.
 */
#include "shell/drop_tracker.hpp"

#include <glib.h>

#include <utility>

namespace kyv::shell {

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> paths;
  while (!uri_list.empty()) {
    const auto end = uri_list.find_first_of("\r\n");
    std::string line(uri_list.substr(0, end));
    // With no line break left, the whole rest is used up so the loop ends; "a\r\nb" leaves an
    // empty line between "\r" and "\n", which the next check skips.
    uri_list.remove_prefix(end == std::string_view::npos ? uri_list.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(line.c_str(), &host, nullptr);
    // A file on another machine has no local path.
    if (path != nullptr && (host == nullptr || g_str_equal(host, "localhost"))) paths.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  return paths;
}

std::optional<DropEvent> DropTracker::data(DragId drag, std::vector<std::string> paths) {
  // Data fetched again for a dropped drag enters nothing and leaves paths_ as the drop emptied it.
  if (dropped_ == drag) return std::nullopt;
  if (drag_ != drag) {
    drag_ = drag;
    inside_ = false;
  }
  paths_ = std::move(paths);
  if (inside_) return std::nullopt;
  inside_ = true;
  return DropEvent{"enter", paths_};
}

std::optional<DropEvent> DropTracker::motion(DragId drag) {
  // No motion follows a drop: this is a new drag whose context took the dropped one's address.
  if (dropped_ == drag) dropped_.reset();
  if (drag_ != drag) return std::nullopt;
  if (!inside_) {
    inside_ = true;
    return DropEvent{"enter", paths_};
  }
  return DropEvent{"over", paths_};
}

std::optional<DropEvent> DropTracker::leave() {
  if (!inside_) return std::nullopt;
  inside_ = false;
  return DropEvent{"leave", {}};
}

std::optional<DropEvent> DropTracker::drop(DragId drag) {
  if (drag_ != drag) return std::nullopt;
  dropped_ = drag;
  drag_.reset();
  inside_ = false;
  return DropEvent{"drop", std::exchange(paths_, {})};
}

}  // namespace kyv::shell
