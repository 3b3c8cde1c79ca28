// Whether the user's session is locked, from the session manager (logind) on the
// system bus: the same question under every Linux window system, and the watch
// that follows its answer through the session's PropertiesChanged signal.

#include <gio/gio.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/session_lock.h"
#include "platform/window_system.h"

namespace platform {
namespace {

// The longest a question to the session manager may take; a missing one costs no more.
constexpr int kSessionCallTimeoutMs = 1000;

constexpr char kLoginService[] = "org.freedesktop.login1";
constexpr char kSessionInterface[] = "org.freedesktop.login1.Session";
constexpr char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";
constexpr char kLockedHint[] = "LockedHint";

// A private connection is closed before its last reference goes, or its socket
// could stay open as long as GDBus's worker holds it.
struct ConnectionCloser {
  void operator()(GDBusConnection* bus) const {
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
};
using Connection = std::unique_ptr<GDBusConnection, ConnectionCloser>;
struct VariantDeleter {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using Variant = std::unique_ptr<GVariant, VariantDeleter>;

// A connection of our own to the system bus; null when there is none. Unlike the
// shared one of g_bus_get, it does not end the process when the bus goes away.
Connection OpenSystemBus() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  g_clear_error(&error);
  if (address == nullptr) return nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_clear_error(&error);
  g_free(address);
  return Connection(bus);
}

// One call to the session manager; null (and no trace) when it fails.
Variant CallLogin(GDBusConnection* bus, const char* path, const char* interface,
                  const char* method, GVariant* args, const GVariantType* reply_type) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kLoginService, path, interface, method, args, reply_type,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kSessionCallTimeoutMs, nullptr, &error);
  g_clear_error(&error);
  return Variant(reply);
}

// The object of this process's session; nothing when it has none.
std::optional<std::string> SessionPath(GDBusConnection* bus) {
  Variant session = CallLogin(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                              "GetSessionByPID", g_variant_new("(u)", static_cast<guint32>(getpid())),
                              G_VARIANT_TYPE("(o)"));
  if (!session) return std::nullopt;
  const gchar* path = nullptr;
  g_variant_get(session.get(), "(&o)", &path);
  return std::string(path);
}

// The session's LockedHint; false when it cannot be read.
bool ReadLockedHint(GDBusConnection* bus, const std::string& session) {
  Variant property = CallLogin(bus, session.c_str(), kPropertiesInterface, "Get",
                               g_variant_new("(ss)", kSessionInterface, kLockedHint), G_VARIANT_TYPE("(v)"));
  if (!property) return false;
  GVariant* value = nullptr;
  g_variant_get(property.get(), "(v)", &value);
  Variant owned(value);
  return g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
}

void OnSessionPropertiesChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                GVariant* parameters, gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
  Variant changed(g_variant_get_child_value(parameters, 1));
  // logind sends the new value with the change.
  if (Variant value{g_variant_lookup_value(changed.get(), kLockedHint, G_VARIANT_TYPE_BOOLEAN)}) {
    (*static_cast<const std::function<void(bool)>*>(data))(g_variant_get_boolean(value.get()) != FALSE);
  }
}

class LoginLockWatch final : public SessionLockWatch {
 public:
  // The callback belongs to the subscription, which frees it once no signal can reach it.
  LoginLockWatch(Connection bus, const std::string& session, std::function<void(bool)> changed)
      : bus_(std::move(bus)) {
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_.get(), kLoginService, kPropertiesInterface, "PropertiesChanged", session.c_str(), kSessionInterface,
        G_DBUS_SIGNAL_FLAGS_NONE, &OnSessionPropertiesChanged, new std::function<void(bool)>(std::move(changed)),
        [](gpointer data) { delete static_cast<std::function<void(bool)>*>(data); });
  }
  ~LoginLockWatch() override { g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_); }
  LoginLockWatch(const LoginLockWatch&) = delete;
  LoginLockWatch& operator=(const LoginLockWatch&) = delete;

 private:
  Connection bus_;
  guint subscription_ = 0;
};

}  // namespace

bool IsWorkstationLocked() {
  Connection bus = OpenSystemBus();
  if (!bus) return false;
  std::optional<std::string> session = SessionPath(bus.get());
  return session && ReadLockedHint(bus.get(), *session);
}

std::unique_ptr<SessionLockWatch> WatchSessionLock(std::function<void(bool locked)> changed) {
  Connection bus = OpenSystemBus();
  if (!bus) return nullptr;
  std::optional<std::string> session = SessionPath(bus.get());
  if (!session) return nullptr;
  return std::make_unique<LoginLockWatch>(std::move(bus), *session, std::move(changed));
}

}  // namespace platform
