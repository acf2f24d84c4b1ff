#include "shell/window_shell.hpp"

#include <glib-unix.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "error/error_codes.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/render_policy.hpp"
#include "shell/shell_options.hpp"

namespace kyv::shell {
namespace {

LauncherError shell_error(std::string_view what) { return listed_error("WINDOW_SHELL_FAILED").with_detail_str(what); }

void set_window_icon(GtkWindow* window, std::span<const unsigned char> png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return;
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, icon);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

// Painted before the page's first frame, so the window never flashes white.
void set_window_background(GtkWidget* window, const Rgba& color) {
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rules = fmt::format("window {{ background-color: rgba({}, {}, {}, {:.3f}); }}", color.red,
                                        color.green, color.blue, color.alpha / 255.0);
  gtk_css_provider_load_from_data(css, rules.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto& shell = *static_cast<ShellState*>(data);
  shell.window = nullptr;
  shell.view = nullptr;
}

// The work area of the primary screen (of the first when none is primary), in the desktop's
// logical pixels; none known leaves the window its own size.
WorkArea primary_work_area() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return {};
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return {};
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return {area.width, area.height};
}

void create_main_window(ShellState& shell) {
  const WindowSettings& settings = shell.context.window;
  GtkWidget* window = gtk_application_window_new(shell.app);
  gtk_widget_set_name(window, settings.label.c_str());
  gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
  const auto [width, height] = opening_size(settings, primary_work_area());
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  GdkGeometry hints{};
  hints.min_width = settings.min_width;
  hints.min_height = settings.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  set_window_background(window, settings.background);
  set_window_icon(GTK_WINDOW(window), shell.context.window_icon_png);
  shell.window = window;
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), &shell);

  WebKitWebView* view = create_web_view(shell);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  const std::string address = start_address(shell);
  webkit_web_view_load_uri(view, address.c_str());
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));
}

// A later start of the program asked for the window: bring "main" forward, if it exists.
void single_instance_focus(const ShellState& shell) {
  for (GList* item = gtk_application_get_windows(shell.app); item != nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    if (shell.context.window.label == gtk_widget_get_name(GTK_WIDGET(window))) {
      gtk_widget_show(GTK_WIDGET(window));
      gtk_window_present(window);
      return;
    }
  }
}

// Only the first instance gets here: the web context exists once per running launcher.
void on_startup(GApplication*, gpointer data) { setup_web_context(*static_cast<ShellState*>(data)); }

void on_activate(GApplication*, gpointer data) {
  auto& shell = *static_cast<ShellState*>(data);
  if (shell.window != nullptr) {
    single_instance_focus(shell);
  } else {
    create_main_window(shell);
  }
}

gboolean on_sigterm(gpointer data) {
  auto& shell = *static_cast<ShellState*>(data);
  if (shell.window != nullptr) {
    gtk_widget_destroy(shell.window);  // the application ends with its last window
  } else {
    g_application_quit(G_APPLICATION(shell.app));
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

std::expected<ShellOptions, std::string> take_shell_options(int& argc, char**& argv) {
  // Before GTK starts: otherwise the WM class and WebKit's data folders take the binary's name.
  const std::string program(kProgramName);
  g_set_prgname(program.c_str());
  // The locale stays the program's own until the launcher's state is built (adopt_user_locale).
  gtk_disable_setlocale();
  gtk_parse_args(&argc, &argv);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  auto options = parse_shell_options(args, kAutomationAllowed);
  // WebKit opens a remote inspector for every page when these name an address, whatever the
  // view's settings say. Release builds keep only what WebKitWebDriver needs to drive an
  // automation run.
  if (options && !kDeveloperBuild) {
    g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    if (!options->automation) g_unsetenv("WEBKIT_INSPECTOR_SERVER");
  }
  // WebKit reads these switches when its processes start. Unlike the view's acceleration policy
  // the first keeps the web process from setting up software OpenGL for compositing (about
  // 20 MiB and a few tenths of a second less, bench/startup.sh). With no compositing the second
  // has nothing to carry, and leaving it out saves this process its set-up (about 4.5 MiB,
  // bench/startup.sh). Still single-threaded here; a player's own choice of any switch stays.
  if (options && choose_rendering("/dev/dri", options->automation) == Rendering::without_compositing &&
      g_getenv("WEBKIT_FORCE_COMPOSITING_MODE") == nullptr) {
    g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  }
  return options;
}

Result<void> open_display() {
  // Left to try every backend, GDK ends with Broadway, a display in a web browser, whose socket
  // lies in XDG_RUNTIME_DIR; without that variable GLib creates the cache folder in its stead. A
  // desktop is Wayland or X11, tried in GDK's own order; GDK_BACKEND, when set, still decides.
  if (g_getenv("GDK_BACKEND") == nullptr) gdk_set_allowed_backends("wayland,x11");
  if (gtk_init_check(nullptr, nullptr) == FALSE) return fail(shell_error("cannot open the display"));
  return {};
}

void adopt_user_locale() {
  (void)std::setlocale(LC_ALL, "");
  // GTK may have started in the program's own locale (open_display): its text direction is the
  // user's, as GTK itself would have chosen it.
  gtk_widget_set_default_direction(gtk_get_locale_direction());
}

Result<int> run_shell(const AppContext& context, const ShellOptions& options, models::CommandHandler handler) {
  // Without a display GTK would abort later on (open_display has normally found it already).
  if (auto display = open_display(); !display) return fail(display.error());
  g_set_application_name(context.identity.product_name.c_str());

  ShellState shell(context, options, std::move(handler));
  const auto flags = options.automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS;
  GObjectPtr<GtkApplication> app(gtk_application_new(context.identity.identifier.c_str(), flags));
  shell.app = app.get();
  g_signal_connect(app.get(), "startup", G_CALLBACK(on_startup), &shell);
  g_signal_connect(app.get(), "activate", G_CALLBACK(on_activate), &shell);

  GError* error = nullptr;
  if (g_application_register(G_APPLICATION(app.get()), nullptr, &error) == FALSE) {
    const std::string why = error != nullptr ? error->message : "registration failed";
    g_clear_error(&error);
    return fail(shell_error(why));
  }
  if (!options.automation && g_application_get_dbus_connection(G_APPLICATION(app.get())) == nullptr) {
    (void)std::fprintf(stderr,
                       "kyv-talma-launcher: no session bus: a second start will not find this window and will run "
                       "beside it\n");
  }
  const guint sigterm = g_unix_signal_add(SIGTERM, on_sigterm, &shell);
  const int status = g_application_run(G_APPLICATION(app.get()), 0, nullptr);
  g_source_remove(sigterm);
  // Callbacks of the window and the view point at `shell`: end them while it lives.
  if (shell.window != nullptr) gtk_widget_destroy(shell.window);
  return status;
}

}  // namespace kyv::shell
