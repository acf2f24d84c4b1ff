#include <gtk/gtk.h>

#include <string>

#include "kyv/deployment.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/window_shell.hpp"

namespace kyv::shell {
namespace {

// A bus that does not answer at once is no bus to wait for: the start goes on as a first one.
constexpr int kBusCallTimeoutMs = 2000;

bool name_has_owner(GDBusConnection* bus, const char* name) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, &error);
  if (reply == nullptr) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned == TRUE;
}

}  // namespace

bool hand_over_to_running_launcher(const ShellOptions& options) {
  if (options.automation) return false;
  GError* error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  const std::string identifier(deployment::app_identifier);
  if (!name_has_owner(bus.get(), identifier.c_str())) return false;
  // As a launcher of the running instance only (it never becomes the primary itself, so GTK does
  // not start here): the running one presents its window.
  GObjectPtr<GtkApplication> app(gtk_application_new(identifier.c_str(), G_APPLICATION_IS_LAUNCHER));
  if (g_application_register(G_APPLICATION(app.get()), nullptr, &error) == FALSE) {
    g_clear_error(&error);
    return false;
  }
  g_application_activate(G_APPLICATION(app.get()));
  // The request leaves before this process ends.
  (void)g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
  return true;
}

}  // namespace kyv::shell
