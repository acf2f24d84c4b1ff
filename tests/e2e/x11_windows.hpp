#pragma once
// What the X server says about the launcher's window: title, size, size hints, focus and
// stacking. The desktop session has no window manager, so these are the client's own requests.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kyv::test {

class X11Display {
 public:
  // Windows come and go while we look (GTK's own helper windows among them): an error about a
  // window that has just gone is an answer, not a reason for Xlib's default handler to exit.
  X11Display() : display_(XOpenDisplay(nullptr)) {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~X11Display() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;

  [[nodiscard]] bool open() const { return display_ != nullptr; }
  [[nodiscard]] Display* get() const { return display_; }
  [[nodiscard]] Window root() const { return DefaultRootWindow(display_); }

  // Top-level windows, bottom of the stack first.
  std::vector<Window> stack() const {
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<Window> out;
    if (XQueryTree(display_, root(), &root_return, &parent, &children, &count) != 0) {
      out.assign(children, children + count);
      XFree(children);
    }
    return out;
  }

  std::optional<long> pid_of(Window window) const {
    const Atom property = XInternAtom(display_, "_NET_WM_PID", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<long> pid;
    if (XGetWindowProperty(display_, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success &&
        data != nullptr && items == 1) {
      pid = *reinterpret_cast<long*>(data);
    }
    if (data != nullptr) XFree(data);
    return pid;
  }

  bool viewable(Window window) const {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display_, window, &attributes) != 0 && attributes.map_state == IsViewable;
  }

  // The shown top-level window of a process, waiting up to `limit` for it to appear.
  std::optional<Window> window_of(long pid, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
      for (Window window : stack()) {
        if (pid_of(window) == pid && viewable(window)) return window;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
  }

  std::string title(Window window) const {
    const Atom property = XInternAtom(display_, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(display_, window, property, 0, 1024, False, utf8, &type, &format, &items, &after, &data) ==
            Success &&
        data != nullptr) {
      out.assign(reinterpret_cast<char*>(data), items);
    }
    if (data != nullptr) XFree(data);
    return out;
  }

  // WM_CLASS: the instance and the class name, as docks match them against menu entries.
  std::pair<std::string, std::string> wm_class(Window window) const {
    XClassHint hint{};
    std::pair<std::string, std::string> out;
    if (XGetClassHint(display_, window, &hint) != 0) {
      if (hint.res_name != nullptr) out.first = hint.res_name;
      if (hint.res_class != nullptr) out.second = hint.res_class;
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
    return out;
  }

  // The window's icon (_NET_WM_ICON): width, height, then ARGB pixels, rows from the top.
  std::vector<unsigned long> icon(Window window) const {
    const Atom property = XInternAtom(display_, "_NET_WM_ICON", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(display_, window, property, 0, 1 << 20, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success &&
        data != nullptr) {
      const auto* values = reinterpret_cast<unsigned long*>(data);  // format 32 comes as longs
      out.assign(values, values + items);
    }
    if (data != nullptr) XFree(data);
    return out;
  }

  std::pair<int, int> size(Window window) const {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, window, &attributes);
    return {attributes.width, attributes.height};
  }

  // What a player's dragging of the window's edge does (there is no window manager here): the
  // window takes the new size; true once the X server reports it.
  bool resize(Window window, int width, int height) const {
    XResizeWindow(display_, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(display_, False);
    for (int i = 0; i < 200; ++i) {
      if (size(window) == std::pair{width, height}) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::pair<int, int> position(Window window) const {
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window, root(), 0, 0, &x, &y, &child);
    return {x, y};
  }

  std::optional<std::pair<int, int>> minimum_size(Window window) const {
    XSizeHints hints{};
    long supplied = 0;
    if (XGetWMNormalHints(display_, window, &hints, &supplied) == 0 || (hints.flags & PMinSize) == 0) {
      return std::nullopt;
    }
    return std::pair{hints.min_width, hints.min_height};
  }

  // The top-level window holding the input focus (the focus may sit on one of its children).
  Window focused_toplevel() const {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    while (focus != 0 && focus != PointerRoot && focus != root()) {
      Window root_return = 0, parent = 0;
      Window* children = nullptr;
      unsigned count = 0;
      if (XQueryTree(display_, focus, &root_return, &parent, &children, &count) == 0) return 0;
      if (children != nullptr) XFree(children);
      if (parent == root()) return focus;
      focus = parent;
    }
    return 0;
  }

  // A window over the whole screen that takes the focus: what "another application" looks like.
  Window cover_and_take_focus() const {
    const int screen = DefaultScreen(display_);
    Window cover = XCreateSimpleWindow(display_, root(), 0, 0, DisplayWidth(display_, screen),
                                       DisplayHeight(display_, screen), 0, 0, 0);
    XMapRaised(display_, cover);
    XSync(display_, False);
    for (int i = 0; i < 100 && !viewable(cover); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    XSetInputFocus(display_, cover, RevertToParent, CurrentTime);
    XSync(display_, False);
    return cover;
  }

  // Share of the window's pixels brighter than its dark background: the page has painted.
  double painted_share(Window window) const {
    const auto [width, height] = size(window);
    XImage* image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (image == nullptr) return 0;
    long bright = 0, total = 0;
    for (int y = 0; y < height; y += 3) {
      for (int x = 0; x < width; x += 3) {
        const unsigned long pixel = XGetPixel(image, x, y);
        const unsigned long red = (pixel >> 16) & 0xff, green = (pixel >> 8) & 0xff, blue = pixel & 0xff;
        if (std::max({red, green, blue}) > 64) ++bright;
        ++total;
      }
    }
    XDestroyImage(image);
    return total == 0 ? 0 : static_cast<double>(bright) / static_cast<double>(total);
  }

  // The window's pixels as the screen shows them: rows of 8-bit red, green, blue.
  std::vector<unsigned char> rgb(Window window) const {
    const auto [width, height] = size(window);
    XImage* image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    std::vector<unsigned char> out;
    out.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        out.push_back(static_cast<unsigned char>((pixel >> 16) & 0xff));
        out.push_back(static_cast<unsigned char>((pixel >> 8) & 0xff));
        out.push_back(static_cast<unsigned char>(pixel & 0xff));
      }
    }
    XDestroyImage(image);
    return out;
  }

  // A shown top-level window of the process with this title (a dialog, for instance).
  std::optional<Window> window_titled(long pid, const std::string& wanted,
                                      std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
      for (Window window : stack()) {
        if (pid_of(window) == pid && viewable(window) && title(window) == wanted) return window;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
  }

  // Shown windows of the process (menus and other pop-ups included).
  std::vector<Window> viewable_windows_of(long pid) const {
    std::vector<Window> out;
    for (Window window : stack()) {
      if (pid_of(window) == pid && viewable(window)) out.push_back(window);
    }
    return out;
  }

  // What a window manager does when the user clicks a window: raise it and give it the focus.
  void focus(Window window) const {
    XRaiseWindow(display_, window);
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  // Real key presses (XTest), with Shift when the symbol needs it, and `modifiers` held.
  void press(KeySym symbol, const std::vector<KeySym>& modifiers = {}) const {
    const KeyCode code = XKeysymToKeycode(display_, symbol);
    std::vector<KeyCode> held;
    for (KeySym modifier : modifiers) held.push_back(XKeysymToKeycode(display_, modifier));
    if (XkbKeycodeToKeysym(display_, code, 0, 0) != symbol) held.push_back(XKeysymToKeycode(display_, XK_Shift_L));
    for (KeyCode key : held) XTestFakeKeyEvent(display_, key, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    for (auto key = held.rbegin(); key != held.rend(); ++key) XTestFakeKeyEvent(display_, *key, False, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // Types ASCII text key by key.
  void type(const std::string& text) const {
    for (char c : text) {
      KeySym symbol = static_cast<unsigned char>(c);  // Latin-1 key symbols equal their characters
      if (c == ' ') symbol = XK_space;
      press(symbol);
    }
  }

  void move_pointer(int x, int y) const {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
  }

  void button(bool down, unsigned which = 1) const {
    XTestFakeButtonEvent(display_, which, down ? True : False, CurrentTime);
    XSync(display_, False);
  }

  bool above(Window upper, Window lower) const {
    const auto windows = stack();
    std::ptrdiff_t upper_at = -1, lower_at = -1;
    for (std::size_t i = 0; i < windows.size(); ++i) {
      if (windows[i] == upper) upper_at = static_cast<std::ptrdiff_t>(i);
      if (windows[i] == lower) lower_at = static_cast<std::ptrdiff_t>(i);
    }
    return upper_at >= 0 && lower_at >= 0 && upper_at > lower_at;
  }

 private:
  Display* display_;
};

}  // namespace kyv::test
