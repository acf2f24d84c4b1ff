#pragma once
// Inside the window shell: the state its GTK/WebKit callbacks share, and the small functions
// each file of the shell offers the others. Everything here runs on the main thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string_view>

#include "models/command_reply.hpp"
#include "shell/app_context.hpp"
#include "shell/drop_tracker.hpp"
#include "shell/shell_call.hpp"
#include "shell/window_shell.hpp"

// The bridge needs script message handlers with a reply and evaluate_javascript.
#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "WebKitGTK 2.40 or later is required"
#endif

namespace kyv::shell {

// Debug builds may load the page from the development server and open the web inspector;
// release builds never do.
#ifdef KYV_DEV_SERVER_ALLOWED
inline constexpr bool kDeveloperBuild = true;
#else
inline constexpr bool kDeveloperBuild = false;
#endif

// Builds with the test suites let WebKitWebDriver drive the window ("--automation"); the program
// a player gets refuses the switch like any unknown option.
#ifdef KYV_AUTOMATION_ALLOWED
inline constexpr bool kAutomationAllowed = true;
#else
inline constexpr bool kAutomationAllowed = false;
#endif

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct ShellState {
  ShellState(const AppContext& context_, ShellOptions options_, models::CommandHandler handler_)
      : context(context_), options(std::move(options_)), handler(std::move(handler_)) {}

  const AppContext& context;
  ShellOptions options;
  models::CommandHandler handler;
  GtkApplication* app = nullptr;
  GObjectPtr<WebKitWebContext> web_context;
  GtkWidget* window = nullptr;    // owned by GTK; nullptr once destroyed
  WebKitWebView* view = nullptr;  // child of window
  DropTracker drops;
  std::string bridge_token;  // marks the main frame's calls (bridge_script)
  guint pending_leave = 0;   // idle source of a deferred drag leave
};

// web_view.cpp
void setup_web_context(ShellState& shell);
[[nodiscard]] WebKitWebView* create_web_view(ShellState& shell);
[[nodiscard]] bool navigation_allowed(const ShellState& shell, std::string_view uri);
[[nodiscard]] std::string start_address(const ShellState& shell);

// page_scheme.cpp
void register_page_scheme(ShellState& shell);

// bridge.cpp
void connect_bridge(ShellState& shell, WebKitUserContentManager* content);

// drop_events.cpp
void connect_drop_events(ShellState& shell);

// dialogs.cpp
void show_open_file_dialog(GtkWindow* parent, const OpenFileCall& call, models::CommandResponder reply);
void show_confirm_dialog(GtkWindow* parent, const ConfirmCall& call, std::string_view default_title,
                         models::CommandResponder reply);
// Asks the player before the page may open the microphone (the settings page lists devices).
void ask_microphone_permission(GtkWindow* parent, WebKitPermissionRequest* request);

}  // namespace kyv::shell
