#include "platform/secret_store.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <mutex>
#include <string>

namespace platform {
namespace {

// The program's own schema: its secrets are told apart by their "name" alone.
const SecretSchema* Schema() {
  static const SecretSchema schema = {
      "net.tarvik.PhotoScreenSaver",
      SECRET_SCHEMA_NONE,
      {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// An address of this kind would start a new bus just for the call; a secret store
// is only ever on the bus the user's session already has.
constexpr char kAutolaunchPrefix[] = "autolaunch:";

constexpr char kServiceName[] = "org.freedesktop.secrets";

bool HasSessionBus() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  if (address == nullptr) return false;
  const bool usable = !g_str_has_prefix(address, kAutolaunchPrefix);
  g_free(address);
  return usable;
}

// The store holds text: valid UTF-8 without a 0 byte, kept exactly.
bool IsSecretText(std::string_view value) {
  return g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr) != FALSE &&
         value.find('\0') == std::string_view::npos;
}

void StoreResult(GObject*, GAsyncResult* result, gpointer slot) {
  *static_cast<GAsyncResult**>(slot) = G_ASYNC_RESULT(g_object_ref(result));
}

gboolean CancelCall(gpointer cancellable) {
  g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
  return G_SOURCE_REMOVE;
}

// One call to the Secret Service at a time, on a main context of this file's own so
// that nothing of GTK's or of another caller is dispatched while it waits.
std::mutex call_mutex;

GMainContext* CallContext() {
  static GMainContext* const context = g_main_context_new();
  return context;
}

// What a finished call answered: `error` (owned) or none.
struct Outcome {
  GAsyncResult* result = nullptr;
  GError* error = nullptr;
  bool cancelled = false;

  Outcome() = default;
  Outcome(const Outcome&) = delete;
  Outcome& operator=(const Outcome&) = delete;
  ~Outcome() {
    if (result != nullptr) g_object_unref(result);
    if (error != nullptr) g_error_free(error);
  }

  // No bus, nobody owning the service's name, a service that could not be started,
  // that did not answer in time or whose collection stays locked: unavailable. An
  // error the service itself answered with: failed.
  [[nodiscard]] SecretStatus FailureStatus() const {
    if (cancelled || error == nullptr) return SecretStatus::unavailable;
    if (error->domain == G_IO_ERROR) {
      // Connecting failed, the connection closed, or the wait ran out; a remote
      // error without a GLib code of its own is the service's answer.
      return error->code == G_IO_ERROR_DBUS_ERROR ? SecretStatus::failed : SecretStatus::unavailable;
    }
    if (error->domain == G_DBUS_ERROR) {
      switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_REPLY:
        case G_DBUS_ERROR_TIMEOUT:
        case G_DBUS_ERROR_TIMED_OUT:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_ACCESS_DENIED:
          return SecretStatus::unavailable;
        default:
          return error->code >= G_DBUS_ERROR_SPAWN_EXEC_FAILED && error->code <= G_DBUS_ERROR_SPAWN_NO_MEMORY
                     ? SecretStatus::unavailable
                     : SecretStatus::failed;
      }
    }
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return SecretStatus::unavailable;
    return SecretStatus::failed;
  }
};

// One use of the store: its calls run one after the other on this file's context
// and share one time bound.
class Session {
 public:
  Session() : lock_(call_mutex), deadline_(g_get_monotonic_time() + gint64{kSecretStoreTimeoutMs} * 1000) {}

  // Runs one asynchronous libsecret call to its end, cancelling it once the time
  // bound has passed (a cancelled call completes too, so the wait ends), then
  // hands its result to `finish`.
  template <typename Start, typename Finish>
  void Run(Outcome& outcome, Start start, Finish finish) {
    GMainContext* context = CallContext();
    g_main_context_push_thread_default(context);
    GCancellable* cancellable = g_cancellable_new();
    const gint64 left_ms = std::max<gint64>(0, (deadline_ - g_get_monotonic_time()) / 1000);
    if (left_ms == 0) g_cancellable_cancel(cancellable);
    start(cancellable, &StoreResult, &outcome.result);
    GSource* timer = g_timeout_source_new(static_cast<guint>(left_ms));
    g_source_set_callback(timer, &CancelCall, cancellable, nullptr);
    g_source_attach(timer, context);
    while (outcome.result == nullptr) g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    finish(outcome.result, &outcome.error);
    outcome.cancelled = g_cancellable_is_cancelled(cancellable) != FALSE;
    g_object_unref(cancellable);
    g_main_context_pop_thread_default(context);
  }

  // Whether a Secret Service runs on the session bus: unavailable when nobody owns
  // its name. The calls are then never made, so none starts a service on demand
  // (the bus would start one with no keyring open, which asks the user through a
  // prompt, or hangs).
  SecretStatus Reach() {
    GDBusConnection* bus = nullptr;
    Outcome connected;
    Run(
        connected, [](GCancellable* cancellable, GAsyncReadyCallback done,
                      gpointer slot) { g_bus_get(G_BUS_TYPE_SESSION, cancellable, done, slot); },
        [&](GAsyncResult* result, GError** error) { bus = g_bus_get_finish(result, error); });
    if (bus == nullptr) return SecretStatus::unavailable;
    GVariant* reply = nullptr;
    Outcome asked;
    Run(
        asked,
        [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
          g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "NameHasOwner", g_variant_new("(s)", kServiceName), G_VARIANT_TYPE("(b)"),
                                 G_DBUS_CALL_FLAGS_NO_AUTO_START, kSecretStoreTimeoutMs, cancellable, done, slot);
        },
        [&](GAsyncResult* result, GError** error) { reply = g_dbus_connection_call_finish(bus, result, error); });
    g_object_unref(bus);
    gboolean owned = FALSE;
    if (reply != nullptr) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    return owned != FALSE ? SecretStatus::ok : SecretStatus::unavailable;
  }

  // After a lookup or a clear that found nothing: notFound when the store holds no
  // secret of that name at all, unavailable when it holds one in a locked
  // collection that could not be opened (no prompt could be shown, or the user
  // dismissed it), or when the store stops answering.
  SecretStatus NothingFound(const std::string& key) {
    GList* found = nullptr;
    Outcome outcome;
    Run(
        outcome,
        [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
          secret_password_search(Schema(), SECRET_SEARCH_ALL, cancellable, done, slot, "name", key.c_str(), nullptr);
        },
        [&](GAsyncResult* result, GError** error) { found = secret_password_search_finish(result, error); });
    if (found != nullptr) {
      g_list_free_full(found, g_object_unref);
      return SecretStatus::unavailable;
    }
    return outcome.error == nullptr && !outcome.cancelled ? SecretStatus::notFound : outcome.FailureStatus();
  }

 private:
  std::lock_guard<std::mutex> lock_;
  gint64 deadline_;
};

}  // namespace

SecretStatus StoreSecret(std::string_view name, std::string_view value) noexcept {
  try {
    if (!IsSecretText(value) || !IsSecretText(name)) return SecretStatus::failed;
    if (!HasSessionBus()) return SecretStatus::unavailable;
    const std::string key(name);
    const std::string text(value);
    const std::string label = "PhotoScreenSaver: " + key;
    gboolean stored = FALSE;
    Session session;
    if (const SecretStatus reached = session.Reach(); reached != SecretStatus::ok) return reached;
    Outcome outcome;
    session.Run(
        outcome,
        [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
          secret_password_store(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), cancellable, done,
                                slot, "name", key.c_str(), nullptr);
        },
        [&](GAsyncResult* result, GError** error) { stored = secret_password_store_finish(result, error); });
    return stored != FALSE ? SecretStatus::ok : outcome.FailureStatus();
  } catch (...) {
    return SecretStatus::failed;
  }
}

SecretLookup LookupSecret(std::string_view name) noexcept {
  try {
    if (!IsSecretText(name)) return {SecretStatus::notFound, {}};
    if (!HasSessionBus()) return {SecretStatus::unavailable, {}};
    const std::string key(name);
    gchar* found = nullptr;
    Session session;
    if (const SecretStatus reached = session.Reach(); reached != SecretStatus::ok) return {reached, {}};
    Outcome outcome;
    session.Run(
        outcome,
        [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
          secret_password_lookup(Schema(), cancellable, done, slot, "name", key.c_str(), nullptr);
        },
        [&](GAsyncResult* result, GError** error) { found = secret_password_lookup_finish(result, error); });
    if (found == nullptr) {
      if (outcome.error == nullptr && !outcome.cancelled) return {session.NothingFound(key), {}};
      return {outcome.FailureStatus(), {}};
    }
    SecretLookup lookup{SecretStatus::ok, found};
    secret_password_free(found);
    return lookup;
  } catch (...) {
    return {SecretStatus::failed, {}};
  }
}

SecretStatus ClearSecret(std::string_view name) noexcept {
  try {
    if (!IsSecretText(name)) return SecretStatus::notFound;
    if (!HasSessionBus()) return SecretStatus::unavailable;
    const std::string key(name);
    gboolean removed = FALSE;
    Session session;
    if (const SecretStatus reached = session.Reach(); reached != SecretStatus::ok) return reached;
    Outcome outcome;
    session.Run(
        outcome,
        [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
          secret_password_clear(Schema(), cancellable, done, slot, "name", key.c_str(), nullptr);
        },
        [&](GAsyncResult* result, GError** error) { removed = secret_password_clear_finish(result, error); });
    if (removed != FALSE) return SecretStatus::ok;
    if (outcome.error == nullptr && !outcome.cancelled) return session.NothingFound(key);
    return outcome.FailureStatus();
  } catch (...) {
    return SecretStatus::failed;
  }
}

}  // namespace platform
