// The real program in a real window: an Xvfb display and a private session bus
// (tests/support/desktop-session.sh), driven through WebKitWebDriver and watched through X11.
#include <glib.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "drag_source.hpp"
#include "kyv/deployment.hpp"
#include "launcher_desktop.hpp"
#include "models/install_state.hpp"
#include "platform/os.hpp"
#include "real_pointer.hpp"
#include "settings/user_settings.hpp"
#include "shell/content_policy.hpp"
#include "shell/page_assets.hpp"
#include "shell/page_resolver.hpp"

namespace kyv::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

TEST_F(LauncherDesktop, MainWindowHasItsTitleSizeMinimumAndPosition) {
  open_session();
  const pid_t launcher = launcher_under(driver_->pid());
  ASSERT_NE(launcher, 0);
  const auto window = x11_.window_of(launcher);
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(x11_.title(*window), "KYV TALMA Launcher");
  EXPECT_EQ(x11_.size(*window), (std::pair{1280, 780}));
  EXPECT_EQ(x11_.minimum_size(*window), (std::pair{640, 480}));
  const int screen = DefaultScreen(x11_.get());
  EXPECT_EQ(x11_.position(*window),
            (std::pair{(DisplayWidth(x11_.get(), screen) - 1280) / 2, (DisplayHeight(x11_.get(), screen) - 780) / 2}));
  EXPECT_EQ(session_->title(), "KYV TALMA Launcher");
  EXPECT_EQ(session_->url(), "kyv://localhost/");

  // The built-in 32 x 32 icon: transparent rounded corners, an opaque picture in the middle.
  const auto icon = x11_.icon(*window);
  ASSERT_EQ(icon.size(), 2u + 32 * 32);
  EXPECT_EQ(icon[0], 32u);
  EXPECT_EQ(icon[1], 32u);
  const auto alpha = [&icon](int x, int y) { return (icon[2 + static_cast<std::size_t>(y * 32 + x)] >> 24) & 0xff; };
  EXPECT_EQ(alpha(0, 0), 0u);
  EXPECT_EQ(alpha(16, 16), 255u);
  EXPECT_EQ(alpha(16, 1), 255u);
}

TEST_F(LauncherDesktop, PageIsServedFromMemoryUnderItsPolicy) {
  open_session();
  const std::string nonce = session_->execute("return document.querySelector('style[nonce]').nonce;");
  EXPECT_FALSE(nonce.empty());
  EXPECT_NE(nonce, shell::kStyleNoncePlaceholder);

  // The header the document came with, exactly: the embedded scripts' hashes and this load's nonce.
  const shell::PageAssets& page = shell::embedded_page_assets();
  std::vector<std::string_view> hashes(page.script_hashes.begin(), page.script_hashes.end());
  for (auto hash : page.inline_hashes_of("/index.html")) hashes.push_back(hash);
  const std::string expected_policy =
      shell::policy_header(shell::page_policy(deployment::server_web_host), hashes, nonce);

  // An inline script without a hash does not run; the violation report carries the policy.
  const json inline_script = session_->execute_async(R"JS(
    const done = arguments[0];
    const seen = [];
    document.addEventListener('securitypolicyviolation', (e) => seen.push({ directive: e.effectiveDirective, policy: e.originalPolicy }));
    let finished = false;
    const finish = () => { if (!finished) { finished = true; done({ ran: window.__inlineRan, seen }); } };
    // The report is an event of its own: answer a moment after it (a second report would come
    // with it), or after a long wait without one.
    document.addEventListener('securitypolicyviolation', () => setTimeout(finish, 200));
    window.__inlineRan = false;
    const script = document.createElement('script');
    script.textContent = 'window.__inlineRan = true;';
    document.head.appendChild(script);
    setTimeout(finish, 10000);)JS");
  EXPECT_EQ(inline_script["ran"], false);
  ASSERT_EQ(inline_script["seen"].size(), 1u) << inline_script.dump();
  EXPECT_EQ(inline_script["seen"][0]["directive"], "script-src-elem");
  EXPECT_EQ(inline_script["seen"][0]["policy"], expected_policy);

  // With a nonce in style-src, 'unsafe-inline' no longer lets a style element in; the nonce does.
  const json styles = session_->execute(R"JS(
    const probe = document.createElement('div');
    probe.id = 'kyv-probe';
    document.body.appendChild(probe);
    const plain = document.createElement('style');
    plain.textContent = '#kyv-probe { color: rgb(1, 2, 3); }';
    document.head.appendChild(plain);
    const withoutNonce = getComputedStyle(probe).color;
    const signed = document.createElement('style');
    signed.nonce = arguments[0];
    signed.textContent = '#kyv-probe { color: rgb(4, 5, 6); }';
    document.head.appendChild(signed);
    return { withoutNonce, withNonce: getComputedStyle(probe).color };)JS",
                                        json::array({nonce}));
  EXPECT_NE(styles["withoutNonce"], "rgb(1, 2, 3)");
  EXPECT_EQ(styles["withNonce"], "rgb(4, 5, 6)");

  // The page's modules ran (WebKit runs a module only when it comes as JavaScript), and every
  // script file of the table loads as one.
  EXPECT_EQ(session_->execute("return document.getElementById('root').childElementCount > 0;"), true);
  json scripts = json::array();
  for (const auto& file : page.files) {
    if (file.path.ends_with(".js")) scripts.push_back(std::string(file.path));
  }
  ASSERT_FALSE(scripts.empty());
  const json imported =
      session_->execute_async(settle("Promise.all(arguments[0].map((path) => import(path))).then((all) => all.length)"),
                              json::array({scripts}));
  EXPECT_EQ(imported, json({{"ok", true}, {"value", scripts.size()}}));
  // The page connects to nothing but the server's web origin, not even to its own files.
  const json own_fetch = session_->execute_async(settle("fetch(arguments[0])"), json::array({scripts[0]}));
  EXPECT_EQ(own_fetch["ok"], false);

  // Every load gets a fresh nonce.
  session_->execute("location.reload();");
  ASSERT_TRUE(session_->wait_until(std::string("return document.readyState === 'complete' && "
                                               "!!document.querySelector('style[nonce]') && "
                                               "document.querySelector('style[nonce]').nonce !== '") +
                                   nonce + "';"));
}

TEST_F(LauncherDesktop, CommandRoundTripThroughTheBridge) {
  open_session();
  const json bridge = session_->execute(
      "const shell = window.__KYV_SHELL__;"
      "window.__KYV_SHELL__ = null;"
      "return { frozen: Object.isFrozen(shell), kept: window.__KYV_SHELL__ === shell,"
      "         keys: Object.keys(shell).sort() };");
  EXPECT_EQ(bridge["frozen"], true);
  EXPECT_EQ(bridge["kept"], true);
  EXPECT_EQ(bridge["keys"], json({"confirm", "invoke", "onDrop", "openFileDialog", "openUrl", "version"}));

  const json version = session_->execute_async(settle("window.__KYV_SHELL__.version()"));
  EXPECT_EQ(version, json({{"ok", true}, {"value", "0.3.5"}}));

  // Through the bridge to the core's dispatcher and back: the idle progress record of a fresh start.
  const json idle = models::serialize_install_state(models::InstallState::idle());
  const json answer = session_->execute_async(settle("window.__KYV_SHELL__.invoke('install_state')"));
  EXPECT_EQ(answer, json({{"ok", true}, {"value", idle}}));

  // A command that fails answers its LauncherError object (there is no such jar to add).
  const json failed =
      session_->execute_async(settle("window.__KYV_SHELL__.invoke('add_user_mod', { path: '/nonexistent/x.jar' })"));
  ASSERT_EQ(failed["ok"], false) << failed.dump();
  EXPECT_EQ(failed["type"], "object");
  EXPECT_TRUE(failed["error"].contains("code") && failed["error"].contains("message") &&
              failed["error"].contains("retryable"))
      << failed.dump();

  // Many calls at once all come back, each to its own promise.
  const json many = session_->execute_async(
      settle("Promise.all(Array.from({ length: 200 }, () => window.__KYV_SHELL__.invoke('install_state')))"
             ".then((all) => all.filter((state) => state.stage === arguments[0]).length)"),
      json::array({idle["stage"]}));
  EXPECT_EQ(many["value"], 200);
}

TEST_F(LauncherDesktop, RealPageBootsIntoTheLauncherViewWithTheSnapshot) {
  open_session();
  // The splash and the boot screen give way to the frame once bootstrap has answered; the frame
  // then shows what the snapshot carries (the configured game profile), and no error.
  ASSERT_TRUE(
      session_->wait_until("return !document.getElementById('boot') &&"
                           "  !document.querySelector('.boot-screen') &&"
                           "  !!document.querySelector('.app-shell .sidebar') &&"
                           "  !!document.querySelector('.app-shell .content');"))
      << "the frame did not replace the boot screen";
  ASSERT_TRUE(
      session_->wait_until("const t = document.querySelector('.topbar strong'); return !!t && t.textContent === "
                           "'Minecraft 1.21.1 / NeoForge 21.1.238';"))
      << session_->execute("const t = document.querySelector('.topbar strong'); return t ? t.textContent : null;");
  EXPECT_EQ(session_->execute("const n = document.querySelector('.error-notice'); return n ? n.textContent : null;"),
            nullptr);
  EXPECT_EQ(session_->execute("return document.querySelectorAll('.app-shell nav a').length;"), 6);
  // The same snapshot straight from the core: the launch state of a fresh data folder.
  const json snapshot = session_->execute_async(settle("window.__KYV_SHELL__.invoke('refresh_snapshot')"));
  ASSERT_EQ(snapshot["ok"], true) << snapshot.dump();
  EXPECT_EQ(snapshot["value"]["launchState"], "install");
  EXPECT_EQ(snapshot["value"]["modpack"]["packName"], "KYV TALMA");
}

TEST_F(LauncherDesktop, EveryPageShowsInTheRealWindowWithItsOwnFonts) {
  open_session();
  ASSERT_TRUE(
      session_->wait_until("return !document.getElementById('boot') && !!document.querySelector('.app-shell nav');"));

  // The fonts come from the program's own files, under its policy, not from the machine.
  const json fonts = session_->execute_async(
      "const done = arguments[arguments.length - 1];"
      "Promise.all([document.fonts.load('400 16px Inter', 'Кириллица Latin'),"
      "             document.fonts.load('700 27px \"JetBrains Mono\"', '0123456789')])"
      "  .then(() => done([...document.fonts].filter((face) => face.status === 'loaded')"
      "                     .map((face) => face.family.replaceAll('\"', '')).sort()),"
      "        (error) => done(String(error)));");
  EXPECT_EQ(fonts, json::array({"Inter", "Inter", "JetBrains Mono"})) << fonts.dump();

  // Each page at the window's first size and at its smallest, as a player sees it: the content
  // area never scrolls sideways.
  const std::pair<const char*, const char*> pages[] = {
      {"/install", "install"}, {"/mods", "mods"},         {"/account", "account"},
      {"/logs", "logs"},       {"/settings", "settings"}, {"/", "home"},
  };
  const auto window = x11_.window_of(launcher_under(driver_->pid()));
  ASSERT_TRUE(window.has_value());
  for (const auto& [width, height] : {std::pair{1280, 780}, std::pair{1000, 650}}) {
    ASSERT_TRUE(x11_.resize(*window, width, height));
    ASSERT_TRUE(session_->wait_until("return innerWidth === arguments[0] && innerHeight === arguments[1];",
                                     std::chrono::seconds(10), json::array({width, height})))
        << session_->execute("return [innerWidth, innerHeight];");
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    for (const auto& [path, name] : pages) {
      SCOPED_TRACE(std::string(path) + " at " + size);
      ASSERT_TRUE(show_page(path)) << "the page did not show";
      EXPECT_EQ(session_->execute("const content = document.querySelector('.content');"
                                  "return content.scrollWidth - content.clientWidth;"),
                0);
      save_screenshot(std::string(name) + "-" + size);
    }
  }
}

// The window's pixels, as the screen shows them once what was just laid out has been drawn.
struct WindowPixels {
  int width = 0;
  std::vector<unsigned char> rgb;

  // WCAG relative luminance of the pixel at (x, y).
  [[nodiscard]] double luminance(int x, int y) const {
    const auto channel = [](unsigned char value) {
      const double c = value / 255.0;
      return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const std::size_t at =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
    return 0.2126 * channel(rgb[at]) + 0.7152 * channel(rgb[at + 1]) + 0.0722 * channel(rgb[at + 2]);
  }
  [[nodiscard]] bool red(int x, int y) const {
    const std::size_t at =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
    return rgb[at] > 200 && rgb[at + 1] < 60 && rgb[at + 2] < 60;
  }
};

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};

double contrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

class HomeHero : public LauncherDesktop {
 protected:
  WindowPixels shot(Window window) { return {x11_.size(window).first, x11_.rgb(window)}; }
  // The window once a change of the page has reached the screen: the X server shows a new frame
  // some time after the page has drawn it, so the picture is taken once it differs from `before`
  // and has then stood still a moment.
  WindowPixels shot_after_change(Window window, const WindowPixels& before) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    WindowPixels now = shot(window);
    while (now.rgb == before.rgb && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
      now = shot(window);
    }
    std::this_thread::sleep_for(300ms);
    return shot(window);
  }
  // A shot once `shown` holds of the window's pixels (or after 20 s), taken 300 ms after the first
  // that shows it, so the repaint has ended.
  WindowPixels shot_when(Window window, const std::function<bool(const WindowPixels&)>& shown) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!shown(shot(window)) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(300ms);
    return shot(window);
  }
  Box box_of(const std::string& selector) {
    const json box = session_->execute(
        "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
        "return [Math.floor(r.left), Math.floor(r.top), Math.ceil(r.width), Math.ceil(r.height)];",
        json::array({selector}));
    return {box[0], box[1], box[2], box[3]};
  }
  // A rule added through the style sheet's own interface (the page's policy does not govern it);
  // answers its place, for `remove_rule`.
  int add_rule(const std::string& rule) {
    return session_->execute(
        "const sheet = [...document.styleSheets].find((s) => s.href?.includes('/assets/'));"
        "return sheet.insertRule(arguments[0], sheet.cssRules.length);",
        json::array({rule}));
  }
  void remove_rule(int index) {
    session_->execute("[...document.styleSheets].find((s) => s.href?.includes('/assets/')).deleteRule(arguments[0]);",
                      json::array({index}));
  }

  // Pixels of the outlined word drawn inside its letters (2 px clear of their edges), found by
  // filling the letters red for a moment; and how many such inner pixels were looked at.
  std::pair<int, int> lines_inside_the_outlined_word(Window window) {
    const Box word = box_of(".hero-copy h1 em");
    const WindowPixels outlined = shot(window);
    const int rule = add_rule(".hero-copy h1 em { color: #f00 !important; -webkit-text-stroke: 0 !important; }");
    // Until the word shows red: on a loaded machine another repaint can come first.
    const WindowPixels filled = shot_when(window, [&word](const WindowPixels& pixels) {
      for (int y = word.y; y < word.y + word.height; ++y) {
        for (int x = word.x; x < word.x + word.width; ++x) {
          if (pixels.red(x, y)) return true;
        }
      }
      return false;
    });
    remove_rule(rule);
    (void)shot_after_change(window, filled);
    const auto inside = [&](int x, int y) {
      for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
          if (!filled.red(x + dx, y + dy)) return false;
        }
      }
      return true;
    };
    int looked = 0, lines = 0;
    for (int y = word.y + 2; y < word.y + word.height - 2; ++y) {
      for (int x = word.x + 2; x < word.x + word.width - 2; ++x) {
        if (!inside(x, y)) continue;
        ++looked;
        if (outlined.luminance(x, y) > 0.02) ++lines;
      }
    }
    return {lines, looked};
  }

  // How many separate shapes the lit pixels in `box` form (neighbours by side or corner).
  static int shapes_in(const WindowPixels& pixels, const Box& box) {
    const auto lit = [&](int x, int y) {
      return x >= box.x && y >= box.y && x < box.x + box.width && y < box.y + box.height && x < pixels.width &&
             y < static_cast<int>(pixels.rgb.size() / 3) / pixels.width && pixels.luminance(x, y) > 0.02;
    };
    std::vector<bool> seen(static_cast<std::size_t>(box.width) * static_cast<std::size_t>(box.height));
    const auto mark = [&](int x, int y) {
      const auto at = static_cast<std::size_t>(y - box.y) * static_cast<std::size_t>(box.width) +
                      static_cast<std::size_t>(x - box.x);
      if (seen[at]) return false;
      seen[at] = true;
      return true;
    };
    int shapes = 0;
    for (int y = box.y; y < box.y + box.height; ++y) {
      for (int x = box.x; x < box.x + box.width; ++x) {
        if (!lit(x, y) || !mark(x, y)) continue;
        ++shapes;
        std::vector<std::pair<int, int>> stack{{x, y}};
        while (!stack.empty()) {
          const auto [px, py] = stack.back();
          stack.pop_back();
          for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
              if (lit(px + dx, py + dy) && mark(px + dx, py + dy)) stack.emplace_back(px + dx, py + dy);
            }
          }
        }
      }
    }
    return shapes;
  }

  // The neighbours in the outlined word whose outlines run into each other: drawn in the word's
  // place and style, two letters that do not touch make as many shapes as each of them alone.
  std::vector<std::string> touching_letters_of_the_outlined_word(Window window) {
    const int hidden = add_rule(".hero-copy h1 { color: transparent !important; }");
    WindowPixels last = shot_after_change(window, shot(window));
    const auto word =
        session_->execute("return document.querySelector('.hero-copy h1 em').textContent;").get<std::string>();
    const auto shapes_of = [&](const std::string& text) {
      session_->execute("document.querySelector('.hero-copy h1 em').textContent = arguments[0];", json::array({text}));
      last = shot_after_change(window, last);
      Box box = box_of(".hero-copy h1 em");
      box = {box.x - 4, box.y - 4, box.width + 8, box.height + 8};
      return shapes_in(last, box);
    };
    std::map<char, int> alone;
    for (const char letter : word) {
      if (!alone.contains(letter)) alone[letter] = shapes_of(std::string(1, letter));
    }
    std::vector<std::string> touching;
    for (std::size_t at = 0; at + 1 < word.size(); ++at) {
      const std::string pair = word.substr(at, 2);
      if (shapes_of(pair) != alone[pair[0]] + alone[pair[1]]) touching.push_back(pair);
    }
    session_->execute("document.querySelector('.hero-copy h1 em').textContent = arguments[0];", json::array({word}));
    remove_rule(hidden);
    (void)shot_after_change(window, last);
    return touching;
  }

  // The parts of the hero, each with the least luminance of its own pixels: light text and
  // labels on the dark panel, and the face of the light button (its dark icon is left out).
  struct Part {
    std::string selector;
    double content = 0.04;
  };

  // Per part, the pixels of the content itself that the edge shadow darkens. The shadow takes up
  // to half the light at the panel's edges, down to nothing 80 px in; a part drawn again from one
  // frame to the next may differ by a few levels where its edges are smoothed, which is not
  // counted.
  std::vector<std::string> shaded_content(Window window, const std::vector<Part>& parts) {
    static constexpr double kShadowed = 1.25;
    const WindowPixels shaded = shot(window);
    const int rule = add_rule(".hero-panel::after { display: none !important; }");
    const WindowPixels bare = shot_after_change(window, shaded);
    remove_rule(rule);
    (void)shot_after_change(window, bare);
    std::vector<std::string> found;
    for (const auto& [selector, content] : parts) {
      const Box part = box_of(selector);
      int darkened = 0;
      // A part that starts between two pixels shares its edge pixels with the ground beside it.
      for (int y = part.y + 1; y < part.y + part.height - 1; ++y) {
        for (int x = part.x + 1; x < part.x + part.width - 1; ++x) {
          const double without = bare.luminance(x, y), with_shadow = shaded.luminance(x, y);
          if (without > content && with_shadow < without && contrast(without, with_shadow) > kShadowed) ++darkened;
        }
      }
      if (darkened > 0) found.push_back(selector + ": " + std::to_string(darkened));
    }
    return found;
  }
};

// Home's hero at 1000 x 650, its first size's width and a full-HD screen: the
// edge shadow lies under the text, the button and the scene's labels, and the outlined word
// shows its letters' outline alone, no letter's outline running into its neighbour's, as WebKit
// draws it.
TEST_F(HomeHero, TextAndButtonUnshadedAndTheOutlinedWordClean) {
  open_session();
  const auto window = x11_.window_of(launcher_under(driver_->pid()));
  ASSERT_TRUE(window.has_value());
  for (const auto& [width, height] : {std::pair{1000, 650}, std::pair{1280, 800}, std::pair{1920, 1080}}) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    SCOPED_TRACE(size);
    // Placed where the whole window is on the screen, as a maximised one is.
    XMoveWindow(x11_.get(), *window, 0, 0);
    ASSERT_TRUE(x11_.resize(*window, width, height));
    ASSERT_TRUE(session_->wait_until("return innerWidth === arguments[0] && innerHeight === arguments[1];", 60s,
                                     json::array({width, height})))
        << session_->execute("return [innerWidth, innerHeight];");
    ASSERT_TRUE(show_page("/"));
    save_screenshot("home-" + size);
    // The scene stands still while the pixels are compared.
    session_->execute("document.documentElement.dataset.motion = 'paused';");
    std::this_thread::sleep_for(300ms);
    const auto [lines, looked] = lines_inside_the_outlined_word(*window);
    EXPECT_GT(looked, 1000);
    EXPECT_EQ(lines, 0);
    EXPECT_EQ(touching_letters_of_the_outlined_word(*window), std::vector<std::string>{});
    EXPECT_EQ(shaded_content(*window, {{".hero-copy .eyebrow"},
                                       {".hero-copy h1"},
                                       {".hero-copy > p"},
                                       {".launch-button", 0.5},
                                       {".scene-coordinate"},
                                       {".scene-label"}}),
              std::vector<std::string>{});
    session_->execute("delete document.documentElement.dataset.motion;");
  }
}

// The interface sounds' audio context in WebKit, after a player's real clicks: a running context
// keeps the web process busy even when silent, so it rests after a first press on text that plays
// nothing (WebKit starts the context that press made on its own), runs for a blip and rests after
// it; with the hum on it runs only while the window is shown and focused, and with the sounds off
// it rests. Its state is the context's own, and its clock, which stands still only while it rests.
TEST_F(LauncherDesktop, AudioContextRunsOnlyWhileSomethingCanBeHeard) {
  open_session();
  const auto window = x11_.window_of(launcher_under(driver_->pid()));
  ASSERT_TRUE(window.has_value());
  // Every context the page makes, kept where the test can read it.
  session_->execute(
      "window.__kyvAudio = []; const Made = window.AudioContext;"
      "window.AudioContext = class extends Made {"
      "  constructor(options) { super(options); window.__kyvAudio.push(this); } };");
  const std::string states = "return window.__kyvAudio.map((context) => context.state).join();";
  const auto rests_as = [&](const std::string& wanted) {
    return session_->wait_until("return window.__kyvAudio.map((context) => context.state).join() === arguments[0];",
                                10s, json::array({wanted}));
  };
  const auto toggle_and_save = [&](const std::string& caption) {
    click_found(
        "return [...document.querySelectorAll('label.toggle-row')].find((row) => row.textContent === arguments[0]);",
        json::array({caption}));
    click_found("return document.querySelector('.settings-actions .primary-button');");
    ASSERT_TRUE(session_->wait_until(
        "return document.querySelector('.save-feedback')?.textContent === 'Настройки сохранены';", 15s));
  };

  const auto clock = [&] { return session_->execute("return window.__kyvAudio[0].currentTime;").get<double>(); };
  const auto clock_stands_still = [&] {
    const double before = clock();
    std::this_thread::sleep_for(1s);
    return clock() == before;
  };

  // The first press, on the top bar's text.
  ASSERT_TRUE(press_pointer_on(*session_, x11_, *window, ".topbar > div > strong"));
  ASSERT_EQ(session_->execute("return window.__kyvAudio.length;"), 1);
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(rests_as("suspended")) << session_->execute(states);
  EXPECT_TRUE(clock_stands_still());
  {
    const Window away = x11_.cover_and_take_focus();
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(rests_as("suspended")) << session_->execute(states);
    EXPECT_TRUE(clock_stands_still());
    XDestroyWindow(x11_.get(), away);
    XSync(x11_.get(), False);
  }

  // A link: the click is heard (the context's clock runs for its blip), then the context rests.
  const double before_link = clock();
  ASSERT_TRUE(press_pointer_on(*session_, x11_, *window, "nav a[href=\"/install\"]"));
  EXPECT_TRUE(
      session_->wait_until("return window.__kyvAudio[0].currentTime > arguments[0];", 60s, json::array({before_link})));
  EXPECT_TRUE(rests_as("suspended")) << session_->execute(states);
  EXPECT_TRUE(clock_stands_still());

  // The hum on: running while the window is watched, resting while it is unfocused or hidden.
  ASSERT_TRUE(show_page("/settings"));
  toggle_and_save("Тихий фоновый гул лаунчера");
  EXPECT_TRUE(rests_as("running")) << session_->execute(states);
  const Window cover = x11_.cover_and_take_focus();
  EXPECT_TRUE(rests_as("suspended")) << session_->execute(states);
  XDestroyWindow(x11_.get(), cover);
  XSync(x11_.get(), False);
  x11_.focus(*window);
  EXPECT_TRUE(rests_as("running")) << session_->execute(states);
  XUnmapWindow(x11_.get(), *window);
  XSync(x11_.get(), False);
  EXPECT_TRUE(rests_as("suspended")) << session_->execute(states);
  XMapWindow(x11_.get(), *window);
  XSync(x11_.get(), False);
  x11_.focus(*window);
  EXPECT_TRUE(rests_as("running")) << session_->execute(states);

  // The sounds off: nothing is left to hear.
  toggle_and_save("Звуки интерфейса");
  EXPECT_TRUE(rests_as("suspended")) << session_->execute(states);
  EXPECT_EQ(session_->execute("return window.__kyvAudio.length;"), 1);
}

TEST_F(LauncherDesktop, SceneStandsStillWhileNobodySeesIt) {
  open_session();
  ASSERT_TRUE(show_page("/"));
  const auto window = x11_.window_of(launcher_under(driver_->pid()));
  ASSERT_TRUE(window.has_value());
  // The play states of the scene's animations, and whether the page counts as seen.
  const std::string scene =
      "return [...new Set(document.getAnimations()"
      "  .filter((a) => a.effect?.target?.closest?.('.safe-scene')).map((a) => a.playState))].join()"
      "  + ' ' + document.visibilityState";
  x11_.focus(*window);
  ASSERT_TRUE(session_->wait_until(scene + " === 'running visible';")) << session_->execute(scene + ";");

  // Another window takes the focus: everything stops; back in front, it moves again.
  const Window cover = x11_.cover_and_take_focus();
  EXPECT_TRUE(session_->wait_until(scene + " === 'paused visible';")) << session_->execute(scene + ";");
  XDestroyWindow(x11_.get(), cover);
  XSync(x11_.get(), False);
  x11_.focus(*window);
  EXPECT_TRUE(session_->wait_until(scene + " === 'running visible';")) << session_->execute(scene + ";");

  // Minimised (a window manager unmaps the window).
  XUnmapWindow(x11_.get(), *window);
  XSync(x11_.get(), False);
  EXPECT_TRUE(session_->wait_until(scene + " === 'paused hidden';")) << session_->execute(scene + ";");
  XMapWindow(x11_.get(), *window);
  XSync(x11_.get(), False);
  x11_.focus(*window);
  EXPECT_TRUE(session_->wait_until(scene + " === 'running visible';")) << session_->execute(scene + ";");
}

TEST_F(LauncherDesktop, RefusedShellCallsRejectWithPlainText) {
  open_session();
  struct Refused {
    const char* call;
    const char* text;
  };
  const Refused cases[] = {
      {"window.__KYV_SHELL__.invoke('save_settings', 'settings')",
       "invalid args for command `save_settings`: expected a JSON object"},
      // The core's own refusals: arguments it cannot decode, a name it does not know.
      {"window.__KYV_SHELL__.invoke('set_mod_enabled', { id: 'jei', enabled: 'true' })",
       "invalid args `enabled` for command `set_mod_enabled`"},
      {"window.__KYV_SHELL__.invoke('Bootstrap')", "command Bootstrap not found"},
      {"window.__KYV_SHELL__.openUrl('http://www.microsoft.com/link')", "only https is opened"},
      {"window.__KYV_SHELL__.openUrl('https://www.microsoft.com.evil.example/')", "the host is not allowed"},
      {"window.__KYV_SHELL__.openUrl('https://user@www.xbox.com/live')", "user name or password"},
      {"window.__KYV_SHELL__.openFileDialog({ filters: [{ name: 'all', extensions: ['*'] }] })", "an extension must"},
      // The handler hears only the bridge of the main frame: a message posted past it is refused.
      {"window.webkit.messageHandlers.kyvShell.postMessage({ kind: 'setSize', width: 200, height: 200 })"
       ".then((answer) => { const reply = JSON.parse(answer); if (reply.ok) return reply.value; throw reply.error; })",
       "only accepted from the launcher's main frame"},
      // Arguments JSON cannot hold are refused by the bridge at once instead of never settling.
      {"window.__KYV_SHELL__.invoke('add_user_mod', { path: () => '/x.jar' })", "a function cannot be sent"},
      {"window.__KYV_SHELL__.invoke('add_user_mod', { path: Symbol('x') })", "a symbol cannot be sent"},
      {"window.__KYV_SHELL__.invoke('add_user_mod', { path: document.body })", "only plain objects"},
      {"window.__KYV_SHELL__.invoke('add_user_mod', { path: 10n })", "a bigint cannot be sent"},
      {"(() => { const a = {}; a.self = a; return window.__KYV_SHELL__.invoke('add_user_mod', a); })()",
       "the call cannot be sent"},
  };
  for (const auto& [call, text] : cases) {
    SCOPED_TRACE(call);
    const json answer = session_->execute_async(settle(call));
    ASSERT_EQ(answer["ok"], false) << answer.dump();
    ASSERT_EQ(answer["type"], "string") << answer.dump();
    EXPECT_NE(answer["error"].get<std::string>().find(text), std::string::npos) << answer.dump();
  }
  // Nesting far beyond the reader's cap: refused by the engine's serialiser or by the core, and
  // the page's process lives on.
  const json deep =
      session_->execute_async(settle("(() => { let v = 1; for (let i = 0; i < 30000; ++i) v = [v];"
                                     "  return window.__KYV_SHELL__.invoke('save_settings', { settings: v }); })()"));
  ASSERT_EQ(deep["ok"], false) << deep.dump().substr(0, 200);
  ASSERT_EQ(deep["type"], "string");
  const std::string why = deep["error"];
  EXPECT_TRUE(why.find("the call cannot be sent") != std::string::npos ||
              why.find("nested deeper than the launcher reads") != std::string::npos)
      << why;
  EXPECT_EQ(session_->execute_async(settle("window.__KYV_SHELL__.version()")),
            json({{"ok", true}, {"value", "0.3.5"}}));

  const pid_t launcher = launcher_under(driver_->pid());
  const auto window = x11_.window_of(launcher);
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(x11_.size(*window), (std::pair{1280, 780}));
}

TEST_F(LauncherDesktop, AFrameOfThePageCannotReachTheShell) {
  open_session();
  // A frame of the page's own origin gets WebKit's message handlers, but no bridge and no token.
  const json answer = session_->execute_async(R"JS(
    const done = arguments[0];
    const frame = document.createElement('iframe');
    frame.src = '/index.html';
    frame.onload = () => {
      const handler = frame.contentWindow.webkit.messageHandlers.kyvShell;
      const settle = (p) => p.then((a) => ({ answer: a }), (e) => ({ error: String(e) }));
      Promise.all([
        settle(handler.postMessage({ kind: 'version' })),
        settle(handler.postMessage('0\n{"kind":"version"}')),
        settle(handler.postMessage('{"kind":"version"}')),
      ]).then((all) => done({ hasBridge: !!frame.contentWindow.__KYV_SHELL__, all }));
    };
    document.body.appendChild(frame);)JS");
  EXPECT_EQ(answer["hasBridge"], false);
  ASSERT_EQ(answer["all"].size(), 3u) << answer.dump();
  for (const auto& each : answer["all"]) {
    ASSERT_TRUE(each.contains("answer")) << each.dump();
    const json reply = json::parse(each["answer"].get<std::string>());
    EXPECT_EQ(reply, json({{"ok", false}, {"error", "shell calls are only accepted from the launcher's main frame"}}));
  }
}

TEST_F(LauncherDesktop, RightClickOpensNoMenu) {
#ifndef NDEBUG
  GTEST_SKIP() << "debug builds keep WebKit's menu (it leads to the inspector)";
#endif
  open_session();
  const pid_t launcher = launcher_under(driver_->pid());
  ASSERT_NE(launcher, 0);
  const auto window = x11_.window_of(launcher);
  ASSERT_TRUE(window.has_value());
  session_->execute(
      "window.__contextMenus = 0;"
      "document.addEventListener('contextmenu', () => { window.__contextMenus += 1; });");
  const auto before = x11_.viewable_windows_of(launcher);
  x11_.focus(*window);
  const auto [x, y] = x11_.position(*window);
  x11_.move_pointer(x + 640, y + 390);
  x11_.button(true, 3);
  x11_.button(false, 3);
  // The click reached the page; then WebKit's own menu (Back, Forward, Reload) must not show.
  ASSERT_TRUE(session_->wait_until("return window.__contextMenus === 1;"));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(x11_.viewable_windows_of(launcher), before);
  x11_.press(XK_Escape);
}

TEST_F(LauncherDesktop, NavigationOffTheOriginIsRefused) {
  httplib::Server outside;
  std::atomic<int> requests{0};
  outside.Get(".*", [&requests](const httplib::Request&, httplib::Response& response) {
    ++requests;
    response.set_content("<html><script>window.__KYV_SHELL__</script></html>", "text/html");
  });
  const int port = outside.bind_to_any_port("127.0.0.1");
  std::thread server([&outside] { outside.listen_after_bind(); });
  const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";

  open_session();
  session_->execute("window.__marker = 42;");
  // By the page itself: a location change, a new window, a frame, a form.
  session_->execute(R"JS(
    const target = arguments[0];
    window.open(target + 'popup');
    const frame = document.createElement('iframe');
    frame.src = target + 'frame';
    document.body.appendChild(frame);
    const form = document.createElement('form');
    form.action = target + 'form';
    form.method = 'get';
    document.body.appendChild(form);
    form.submit();
    location.href = target + 'page';)JS",
                    json::array({address}));
  // By the driver, as a user typing an address would (the load it waits for never comes).
  const json timeouts = {{"pageLoad", 2000}};
  session_->command("POST", "/timeouts", &timeouts);
  const json navigate = {{"url", address + "driver"}};
  EXPECT_THROW(session_->command("POST", "/url", &navigate), WebDriverError);
  std::this_thread::sleep_for(1s);

  EXPECT_EQ(session_->url(), "kyv://localhost/");
  EXPECT_EQ(session_->execute("return window.__marker;"), 42);
  EXPECT_EQ(session_->execute_async(settle("window.__KYV_SHELL__.version()"))["value"], "0.3.5");
  EXPECT_EQ(requests.load(), 0);
  outside.stop();
  server.join();
}

TEST_F(LauncherDesktop, SecondStartPresentsTheRunningWindowAndExits) {
  ChildProcess first({kProgram}, env_);
  const auto window = x11_.window_of(first.pid());
  ASSERT_TRUE(window.has_value()) << "the first start shows no window";

  // Another application covers the launcher and takes the focus.
  const Window cover = x11_.cover_and_take_focus();
  ASSERT_EQ(x11_.focused_toplevel(), cover);
  ASSERT_TRUE(x11_.above(cover, *window));

  ChildProcess second({kProgram}, env_);
  EXPECT_EQ(second.wait_for_exit(20s), 0);
  // It handed over before its own start-up: the shared log holds the first start's line alone.
  std::ifstream log(data_folder() / "logs" / "launcher.log");
  int starts = 0;
  for (std::string line; std::getline(log, line);) starts += line.find(" initialized") != std::string::npos ? 1 : 0;
  EXPECT_EQ(starts, 1) << "the second start ran the launcher's start-up";
  bool presented = false;
  for (const auto deadline = std::chrono::steady_clock::now() + 20s;
       !presented && std::chrono::steady_clock::now() < deadline;) {
    presented = x11_.focused_toplevel() == *window && x11_.above(*window, cover);
    if (!presented) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(presented) << "the running window was not raised and focused";
  EXPECT_FALSE(first.wait_for_exit(0ms).has_value()) << "the first instance ended";

  // Started with its automation flag, the program runs beside the first instead of handing over.
  open_session();
  const pid_t automated = launcher_under(driver_->pid());
  ASSERT_NE(automated, 0);
  EXPECT_NE(automated, first.pid());
  EXPECT_TRUE(x11_.window_of(automated).has_value());
  session_.reset();
  driver_.reset();

  // SIGTERM ends the first instance cleanly.
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait_for_exit(15s), 0);
  XDestroyWindow(x11_.get(), cover);
  XSync(x11_.get(), False);
}

TEST_F(LauncherDesktop, ConfirmDialogAnswersThePlayersChoice) {
  open_session();
  const pid_t launcher = launcher_under(driver_->pid());
  ASSERT_NE(launcher, 0);
  struct Choice {
    std::vector<KeySym> modifiers;
    KeySym key;
    bool answer;
  };
  // "_Yes" by its mnemonic; Escape closes the dialog, which is no.
  for (const Choice& choice : {Choice{{XK_Alt_L}, XK_y, true}, Choice{{}, XK_Escape, false}}) {
    SCOPED_TRACE(choice.answer);
    session_->execute(
        "window.__answer = 'pending';"
        "window.__KYV_SHELL__.confirm('Удалить пользовательский мод «JEI»?', { title: 'Проверка', kind: 'warning' })"
        "  .then((answer) => { window.__answer = answer; }, (error) => { window.__answer = String(error); });");
    const auto dialog = x11_.window_titled(launcher, "Проверка");
    ASSERT_TRUE(dialog.has_value()) << "no confirmation dialog";
    x11_.focus(*dialog);
    x11_.press(choice.key, choice.modifiers);
    ASSERT_TRUE(session_->wait_until("return window.__answer !== 'pending';"));
    EXPECT_EQ(session_->execute("return window.__answer;"), choice.answer);
  }
}

TEST_F(LauncherDesktop, FileDialogAnswersThePickedPathOrNull) {
  const fs::path mods = folder_.path() / "Mods";
  fs::create_directories(mods);
  write_file(mods / "Better Mod.jar", "PK");
  open_session();
  const pid_t launcher = launcher_under(driver_->pid());
  ASSERT_NE(launcher, 0);
  const auto open_dialog = [&] {
    session_->execute(
        "window.__picked = 'pending';"
        "window.__KYV_SHELL__.openFileDialog({ title: 'Выбор мода', filters: [{ name: 'Minecraft mod', extensions: "
        "['jar'] }] }).then((path) => { window.__picked = path; }, (error) => { window.__picked = 'error: ' + error; "
        "});");
    const auto dialog = x11_.window_titled(launcher, "Выбор мода");
    if (dialog) x11_.focus(*dialog);
    return dialog.has_value();
  };
  ASSERT_TRUE(open_dialog()) << "no file dialog";
  const std::string picked = (mods / "Better Mod.jar").string();
  const bool answered =
      choose_in_file_dialog(picked, [&] { return session_->wait_until("return window.__picked !== 'pending';", 5s); });
  ASSERT_TRUE(answered) << "the dialog did not answer";
  EXPECT_EQ(session_->execute("return window.__picked;"), picked);

  ASSERT_TRUE(open_dialog()) << "no file dialog";
  x11_.press(XK_Escape);
  ASSERT_TRUE(session_->wait_until("return window.__picked !== 'pending';"));
  EXPECT_EQ(session_->execute("return window.__picked;"), nullptr);
}

// A file dragged from another application reaches the page as drop events with its path; the
// view itself never opens the file.
TEST_F(LauncherDesktop, DroppedFilesReachThePageAsEventsAndNeverNavigate) {
  const fs::path downloads = folder_.path() / "Загрузки";
  fs::create_directories(downloads);
  write_file(downloads / "my mod.jar", "PK");
  write_file(downloads / "notes.txt", "text");
  gchar* jar_uri = g_filename_to_uri((downloads / "my mod.jar").c_str(), nullptr, nullptr);
  gchar* txt_uri = g_filename_to_uri((downloads / "notes.txt").c_str(), nullptr, nullptr);
  DragSource source({jar_uri, txt_uri}, 240, 120);
  g_free(jar_uri);
  g_free(txt_uri);

  open_session();
  session_->execute(
      "window.__marker = 42; window.__drops = [];"
      "window.__KYV_SHELL__.onDrop((event) => window.__drops.push(event));");
  const pid_t launcher = launcher_under(driver_->pid());
  const auto window = x11_.window_of(launcher);
  ASSERT_TRUE(window.has_value());
  const auto [left, top] = x11_.position(*window);
  // Press over the source, move onto the page and keep moving there until the page has seen the
  // drag pass over it (the drag data arrives on its own time), then move to the end point and
  // release there.
  const auto drag = [&](int to_x, int to_y, int end_x, int end_y, const std::string& settled) {
    x11_.move_pointer(120, 60);
    DragSource::pump(150ms);
    x11_.button(true);
    DragSource::pump(150ms);
    for (int step = 1; step <= 30; ++step) {
      x11_.move_pointer(120 + (to_x - 120) * step / 30, 60 + (to_y - 60) * step / 30);
      DragSource::pump(30ms);
    }
    for (int wiggle = 0; wiggle < 100; ++wiggle) {
      x11_.move_pointer(to_x + wiggle % 2 * 4, to_y);
      DragSource::pump(50ms);
      if (session_->execute("return window.__drops.some((event) => event.type === 'over');") == true) break;
    }
    for (int step = 1; step <= 10; ++step) {
      x11_.move_pointer(to_x + (end_x - to_x) * step / 10, to_y + (end_y - to_y) * step / 10);
      DragSource::pump(30ms);
    }
    DragSource::pump(300ms);
    x11_.button(false);
    DragSource::pump(1500ms);
    // A loaded machine may take longer to finish the drag.
    for (int i = 0; i < 100 && session_->execute(settled) != true; ++i) DragSource::pump(100ms);
  };
  const json expected_paths = {(downloads / "my mod.jar").string(), (downloads / "notes.txt").string()};

  // Over the page and out again, released over the source: no drop.
  drag(left + 640, top + 390, 120, 60, "return window.__drops.some((event) => event.type === 'leave');");
  json drops = session_->execute("return window.__drops;");
  ASSERT_GE(drops.size(), 3u) << drops.dump();
  EXPECT_EQ(drops.front(), json({{"type", "enter"}, {"paths", expected_paths}}));
  EXPECT_EQ(drops[1], json({{"type", "over"}, {"paths", expected_paths}}));
  EXPECT_EQ(drops.back(), json({{"type", "leave"}, {"paths", json::array()}}));

  // Over the page and released there: the drop carries the paths and ends the drag.
  session_->execute("window.__drops = [];");
  drag(left + 640, top + 390, left + 700, top + 400, "return window.__drops.some((event) => event.type === 'drop');");
  drops = session_->execute("return window.__drops;");
  ASSERT_GE(drops.size(), 3u) << drops.dump();
  EXPECT_EQ(drops.front()["type"], "enter");
  EXPECT_EQ(drops[drops.size() - 2]["type"], "over") << "a leave came before the drop";
  EXPECT_EQ(drops.back(), json({{"type", "drop"}, {"paths", expected_paths}}));

  EXPECT_EQ(session_->url(), "kyv://localhost/");
  EXPECT_EQ(session_->execute("return window.__marker;"), 42);
}

// WebKit opens a remote inspector when its environment asks for one, whatever the view's
// settings say: an inspector server for its own client and an HTTP server listing the page. A
// release build opens neither; a debug build (the developer's) opens both.
TEST_F(LauncherDesktop, RemoteInspectorOnlyInDebugBuilds) {
  const auto listening = [](int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
  };
  for (const char* variable : {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"}) {
    SCOPED_TRACE(variable);
    const int port = free_local_port();
    auto vars = private_home(folder_.path());
    vars[variable] = "127.0.0.1:" + std::to_string(port);
    ChildProcess launcher({kProgram}, environment_with(vars));
    ASSERT_TRUE(x11_.window_of(launcher.pid()).has_value());
#ifdef NDEBUG
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(listening(port)) << "a release build opened a remote inspector";
#else
    bool open = listening(port);
    for (const auto deadline = std::chrono::steady_clock::now() + 20s;
         !open && std::chrono::steady_clock::now() < deadline; open = listening(port)) {
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(open);
#endif
  }
}

// (Without the driver: an automation session ends with the web process it drives.)
TEST_F(LauncherDesktop, PageComesBackWhenItsWebProcessDies) {
  ChildProcess launcher({kProgram}, env_);
  const auto window = x11_.window_of(launcher.pid());
  ASSERT_TRUE(window.has_value());
  const auto wait_painted = [&] {
    for (int i = 0; i < 300; ++i) {
      if (x11_.painted_share(*window) > 0.002) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  };
  const auto web_processes = [&] {
    std::vector<pid_t> found;
    for (pid_t pid : descendants_of(launcher.pid())) {
      if (command_name(pid).starts_with("WebKitWebProces")) found.push_back(pid);
    }
    return found;
  };
  ASSERT_TRUE(wait_painted()) << "the page never painted";
  const auto before = web_processes();
  ASSERT_EQ(before.size(), 1u);
  // The web process runs in WebKit's sandbox (bubblewrap).
  bool sandboxed = false;
  for (pid_t pid = parent_of(before[0]); pid > 1 && pid != launcher.pid(); pid = parent_of(pid)) {
    sandboxed = sandboxed || command_name(pid) == "bwrap";
  }
  EXPECT_TRUE(sandboxed) << "the web process runs outside the sandbox";
  ::kill(before[0], SIGKILL);
  // The view goes blank with its process; the reload paints the page again in a new one.
  bool replaced = false;
  for (int i = 0; i < 300 && !replaced; ++i) {
    const auto now = web_processes();
    replaced = now.size() == 1 && now[0] != before[0];
    if (!replaced) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(replaced) << "no new web process";
  EXPECT_TRUE(wait_painted()) << "the page did not come back";
  EXPECT_FALSE(launcher.wait_for_exit(0ms).has_value());
}

// The settings page through the real core: a changed field saved with the page's button reaches
// "settings.json" and the game's preference files; the reset button brings the defaults back.
TEST_F(LauncherDesktop, SettingsPageSavesAndResetsThroughTheCore) {
  open_session();
  ASSERT_TRUE(
      session_->wait_until("return !document.getElementById('boot') && !!document.querySelector('.app-shell nav');"));
  session_->execute("document.querySelector('nav a[href=\"/settings\"]').click();");
  ASSERT_TRUE(session_->wait_until(
      "return location.pathname === '/settings' && !!document.querySelector('.settings-actions');"));

  const fs::path data = folder_ / "data" / platform::kDataFolderName;
  const auto stored_width = [&]() -> std::optional<std::uint32_t> {
    std::ifstream in(data / settings::kSettingsFileName);
    if (!in) return std::nullopt;
    const json parsed = json::parse(in, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("width")) return std::nullopt;
    return parsed["width"].get<std::uint32_t>();
  };
  const auto wait_for_width = [&](std::uint32_t width) {
    for (int attempt = 0; attempt < 300 && stored_width() != width; ++attempt) std::this_thread::sleep_for(50ms);
    return stored_width() == width;
  };
  const auto element = [&](const std::string& xpath) {
    const json query = {{"using", "xpath"}, {"value", xpath}};
    return session_->command("POST", "/element", &query).begin()->get<std::string>();
  };
  const json none = json::object();
  ASSERT_FALSE(fs::exists(data / settings::kSettingsFileName));

  // Typed as a player types: the page's own form sees the keys.
  const std::string width = element("//label[span='Ширина']/input");
  session_->command("POST", "/element/" + width + "/click", &none);
  const json keys = {{"text",
                      "\uE010\uE003\uE003\uE003\uE003\uE003"
                      "1600"}};
  session_->command("POST", "/element/" + width + "/value", &keys);
  session_->command("POST", "/element/" + element("//button[contains(., 'Сохранить')]") + "/click", &none);
  ASSERT_TRUE(wait_for_width(1600)) << "settings.json width: " << stored_width().value_or(0);
  EXPECT_TRUE(session_->wait_until("return document.querySelector('.save-feedback').classList.contains('saved');"));
  EXPECT_TRUE(fs::is_regular_file(data / settings::kDefaultInstanceFolder / "config" / "cullleaves.json"));
  EXPECT_EQ(
      session_->execute_async(settle("window.__KYV_SHELL__.invoke('refresh_snapshot')"))["value"]["settings"]["width"],
      1600);

  session_->command("POST", "/element/" + element("//button[contains(., 'Сбросить')]") + "/click", &none);
  ASSERT_TRUE(wait_for_width(1280)) << "settings.json width: " << stored_width().value_or(0);
  EXPECT_EQ(session_->execute("const n = document.querySelector('.error-notice'); return n ? n.textContent : null;"),
            nullptr);
}

}  // namespace
}  // namespace kyv::test
