// The WebKit side of the shell: the web context (scheme, sandbox, automation) and the one view,
// locked to the page's origin.
#include <cstdio>
#include <string>

#include "shell/bridge_script.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/page_resolver.hpp"

namespace kyv::shell {
namespace {

// The development server counts only in developer builds. In other builds a set `dev_server` is
// ignored, so the page always comes from its own origin.
bool uses_dev_server(const ShellState& shell) { return kDeveloperBuild && shell.options.dev_server; }

// Only the page's own origin may ever be shown: no foreign document reaches the bridge, and a
// file dropped onto the view (which WebKit turns into a file:// navigation) goes nowhere.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  // `data` is the ShellState given when the signal was connected. run_shell destroys the window
  // while that state still lives.
  const auto& shell = *static_cast<const ShellState*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // A request with no URI is ignored like a foreign one.
      if (uri != nullptr && navigation_allowed(shell, uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      // TRUE tells WebKit the decision is made. The default branch returns FALSE, leaving response
      // and other decisions to WebKit's own handling.
      return TRUE;
    }
    // New-window requests are always ignored, so the page never opens a second view.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

// A dead web process leaves the view blank; the page starts over (its state lives in the core).
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  // An end the API asked for is deliberate and is not reloaded. Any other reason but a crash is
  // reported as the memory limit.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  (void)std::fprintf(stderr, "kyv-talma-launcher: the page's web process ended (%s); reloading\n",
                     reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "memory limit");
  webkit_web_view_reload(view);
}

// The page may list microphones (after asking the player); every other permission is refused.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  // The device-info permission only lets the page list devices, so it is granted without asking.
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    webkit_permission_request_allow(request);
    return TRUE;
  }
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // Only a request for audio alone goes to the player. One that also wants a camera or the
    // display falls through and is denied.
    if (webkit_user_media_permission_is_for_audio_device(media) &&
        !webkit_user_media_permission_is_for_video_device(media) &&
        !webkit_user_media_permission_is_for_display_device(media)) {
      ask_microphone_permission(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))), request);
      return TRUE;
    }
  }
  // Returning TRUE after denying keeps WebKit from applying its own default to the request.
  webkit_permission_request_deny(request);
  return TRUE;
}

// Returning TRUE suppresses the menu entirely.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) { return TRUE; }

// WebDriver ends a session by closing the view: close the window with it.
void on_view_close(WebKitWebView*, gpointer data) {
  auto& shell = *static_cast<ShellState*>(data);
  // The window's destroy handler clears `shell.window` and `shell.view`.
  if (shell.window != nullptr) gtk_widget_destroy(shell.window);
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto& shell = *static_cast<ShellState*>(data);
  // With no view yet, activating the application makes on_activate create the main window, which
  // sets `shell.view` for WebDriver.
  if (shell.view == nullptr) g_application_activate(G_APPLICATION(shell.app));
  return shell.view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto& shell = *static_cast<ShellState*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell.context.identity.product_name.c_str());
  const auto& version = shell.context.identity.version_parts;
  // Indexes 0 to 2, so `version_parts` must hold at least three parts.
  webkit_application_info_set_version(info, version[0], version[1], version[2]);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), &shell);
}

}  // namespace

std::string start_address(const ShellState& shell) {
  // Without the server this is the page origin with a trailing "/". With it, it is `dev_url`
  // exactly as configured.
  return uses_dev_server(shell) ? shell.context.dev_url : std::string(kPageOrigin) + "/";
}

bool navigation_allowed(const ShellState& shell, std::string_view uri) {
  if (on_page_origin(uri)) return true;
  // The development server's addresses are matched by prefix against `dev_url`.
  return uses_dev_server(shell) && uri.starts_with(shell.context.dev_url);
}

void setup_web_context(ShellState& shell) {
  shell.web_context.reset(webkit_web_context_new());
  WebKitWebContext* context = shell.web_context.get();
  // Before the first web process starts.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  // The page scheme is registered before it is marked secure and CORS-enabled. All of this happens
  // before any view exists.
  register_page_scheme(shell);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  const std::string scheme(kPageScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  if (shell.options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &shell);
  }
}

WebKitWebView* create_web_view(ShellState& shell) {
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  // The allow list is a null-terminated array of URI patterns. Without the development server its
  // second entry is nullptr, so the list ends after the page pattern.
  const std::string page_pattern = std::string(kPageOrigin) + "/*";
  const std::string dev_pattern = shell.context.dev_url + "*";
  const char* allow[] = {page_pattern.c_str(), uses_dev_server(shell) ? dev_pattern.c_str() : nullptr, nullptr};
  // Each new view gets a new token. It is kept on `shell` so posted messages can be matched
  // against the token the bridge script carries.
  shell.bridge_token = new_bridge_token();
  const std::string source = bridge_script(shell.bridge_token);
  // Injecting into the top frame only, at document start, makes the bridge exist before any page
  // script runs, and never inside subframes.
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content.get(), script);
  webkit_user_script_unref(script);
  // The extra script runs at document end, after the bridge, under the same allow list.
  if (!shell.options.page_script.empty()) {
    WebKitUserScript* extra =
        webkit_user_script_new(shell.options.page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, allow, nullptr);
    webkit_user_content_manager_add_script(content.get(), extra);
    webkit_user_script_unref(extra);
  }
  // The bridge's handlers are attached to the content manager before the view is built from it.
  connect_bridge(shell, content.get());

  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), kDeveloperBuild);
  // Media streams must be on for the microphone requests handled in on_permission_request to arise
  // at all.
  webkit_settings_set_enable_media_stream(settings.get(), TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);

  // The web context and automation flag are construct-only properties, so they are set here. The
  // local pointers for content and settings drop their own references when the function ends.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,                                               //
                                            "web-context", shell.web_context.get(),                             //
                                            "user-content-manager", content.get(),                              //
                                            "settings", settings.get(),                                         //
                                            "is-controlled-by-automation", gboolean{shell.options.automation},  //
                                            nullptr));
  const auto& bg = shell.context.window.background;
  // Channels are 0 to 255 scaled to 0 to 1. For example, red 128 becomes about 0.502 and alpha 255
  // becomes 1.0.
  const GdkRGBA background{bg.red / 255.0, bg.green / 255.0, bg.blue / 255.0, bg.alpha / 255.0};
  webkit_web_view_set_background_color(view, &background);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &shell);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), &shell);
  // The close handler is connected only in automation runs.
  if (shell.options.automation) g_signal_connect(view, "close", G_CALLBACK(on_view_close), &shell);
  // WebKit's own menu offers Back, Forward and Reload, which would restart the page in the middle
  // of an operation. Text fields keep copy and paste through the keyboard.
  if (!kDeveloperBuild) g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  // Storing the view here lets on_automation_create_view return it to WebDriver.
  shell.view = view;
  connect_drop_events(shell);
  return view;
}

}  // namespace kyv::shell
