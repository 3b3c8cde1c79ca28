// Whether the user's session is locked, from the session manager (logind) on the
// system bus: the same question under every Linux window system.

#include <gio/gio.h>
#include <unistd.h>

#include <memory>

#include "platform/window_system.h"

namespace platform {
namespace {

// The longest a question to the session manager may take; a missing one costs no more.
constexpr int kSessionCallTimeoutMs = 1000;

struct ObjectDeleter {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantDeleter {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using Variant = std::unique_ptr<GVariant, VariantDeleter>;

// One call to the session manager; null (and no trace) when it fails.
Variant CallLogin(GDBusConnection* bus, const char* path, const char* interface,
                  const char* method, GVariant* args, const GVariantType* reply_type) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.login1", path, interface, method, args, reply_type,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kSessionCallTimeoutMs, nullptr, &error);
  g_clear_error(&error);
  return Variant(reply);
}

}  // namespace

bool IsWorkstationLocked() {
  GError* error = nullptr;
  std::unique_ptr<GDBusConnection, ObjectDeleter> bus(
      g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error));
  g_clear_error(&error);
  if (!bus) return false;
  Variant session = CallLogin(bus.get(), "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                              "GetSessionByPID", g_variant_new("(u)", static_cast<guint32>(getpid())),
                              G_VARIANT_TYPE("(o)"));
  if (!session) return false;
  const gchar* path = nullptr;
  g_variant_get(session.get(), "(&o)", &path);
  Variant property = CallLogin(bus.get(), path, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.freedesktop.login1.Session", "LockedHint"),
                               G_VARIANT_TYPE("(v)"));
  if (!property) return false;
  GVariant* value = nullptr;
  g_variant_get(property.get(), "(v)", &value);
  Variant owned(value);
  return g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
}

}  // namespace platform
