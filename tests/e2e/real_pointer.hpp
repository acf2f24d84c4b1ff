#pragma once
// A player's click: the pointer moved onto an element of the page and pressed and released
// through the X server (XTest), so the page sees the pointer events a mouse makes, marked as the
// user's own. (A script's click() fires no pointer event at all, and the driver's own click is
// the driver's.)
#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "webdriver.hpp"
#include "x11_windows.hpp"

namespace kyv::test {

// Presses the pointer on the middle of the element `selector` finds in the launcher's `window`,
// then rests it on the top bar. True once the page has seen the press as the user's own, and
// false when nothing there could be pressed: as a player would, it first waits until nothing
// covers the element's middle (the start-up splash stays over the page until its first frame).
inline bool press_pointer_on(WebDriverSession& session, const X11Display& x11, Window window,
                             const std::string& selector) {
  x11.focus(window);
  if (!session.wait_until("const e = document.querySelector(arguments[0]); if (!e) return false;"
                          "const r = e.getBoundingClientRect();"
                          "const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
                          "return !!hit && (hit === e || e.contains(hit));",
                          std::chrono::seconds(15), nlohmann::json::array({selector}))) {
    return false;
  }
  session.execute(
      "window.__kyvPressed = false;"
      "addEventListener('pointerdown', (event) => { window.__kyvPressed = event.isTrusted; },"
      "  { capture: true, once: true });");
  const nlohmann::json at = session.execute(
      "const middle = (element) => { const r = element.getBoundingClientRect();"
      "  return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; };"
      "return [middle(document.querySelector(arguments[0])), [middle(document.querySelector('.topbar'))[0], 12]];",
      nlohmann::json::array({selector}));
  const auto [left, top] = x11.position(window);
  x11.move_pointer(left + at[0][0].get<int>(), top + at[0][1].get<int>());
  x11.button(true);
  x11.button(false);
  x11.move_pointer(left + at[1][0].get<int>(), top + at[1][1].get<int>());
  return session.wait_until("return window.__kyvPressed === true;", std::chrono::seconds(60));
}

}  // namespace kyv::test
