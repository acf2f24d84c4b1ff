#pragma once
// Locks the login keyring over D-Bus, as a screen lock or the keyring's own menu does: its entries
// stay, and reading one needs the unlock prompt again. Locking itself asks nobody.
#include <gio/gio.h>

#include <string>

namespace kyv::test {

// Locks the login collection of the Secret Service on `bus`; empty when it is locked, else the
// bus's message.
inline std::string lock_login_keyring(GDBusConnection* bus) {
  const char* collections[] = {"/org/freedesktop/secrets/collection/login"};
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
      g_variant_new("(@ao)", g_variant_new_objv(collections, 1)), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (reply == nullptr) {
    std::string message = error->message;
    g_error_free(error);
    return message;
  }
  g_variant_unref(reply);
  return {};
}

}  // namespace kyv::test
