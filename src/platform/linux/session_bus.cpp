/*
 * Turns GDBus's asynchronous operations into blocking ones that a timer can cut off.
 * SessionBusCall::ConnectTo first has State::Connect open a private connection, then goes through
 * Call to ask the bus whether the wanted name has an owner; Call fails at once while there is no
 * connection. Connecting and calling both wait in RunStep, which iterates the main context held in
 * State until the result arrives. Errors are reduced to a Status, and their message texts are
 * dropped.
 */
#include "platform/linux/session_bus.h"

namespace platform::session_bus {
namespace {

constexpr char kBusService[] = "org.freedesktop.DBus";
constexpr char kBusPath[] = "/org/freedesktop/DBus";
constexpr char kBusInterface[] = "org.freedesktop.DBus";

// An address of this kind would start a new bus just for the call; the services
// called here are only ever on the bus the user's session already has.
constexpr char kAutolaunchPrefix[] = "autolaunch:";

// Frees the GError on whichever path leaves the scope. GLib wants the pointer to be null when a
// call receives its address, so a holder may serve a second call only if the first one succeeded,
// as in Connect.
struct ErrorHolder {
  GError* error = nullptr;
  ErrorHolder() = default;
  ErrorHolder(const ErrorHolder&) = delete;
  ErrorHolder& operator=(const ErrorHolder&) = delete;
  ~ErrorHolder() {
    if (error != nullptr) g_error_free(error);
  }
};

template <typename T>
struct Unref {
  void operator()(T* object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, Unref<T>>;

// GIO lends the result only for the length of the callback, hence the extra reference, which
// RunStep hands to its caller. Filling the slot is also what ends RunStep's loop.
void StoreResult(GObject*, GAsyncResult* result, gpointer slot) {
  *static_cast<GAsyncResult**>(slot) = G_ASYNC_RESULT(g_object_ref(result));
}

gboolean CancelStep(gpointer cancellable) {
  g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
  return G_SOURCE_REMOVE;
}

// Runs one asynchronous GIO operation to its end on `context`, cancelling it
// once `timeout_ms` has passed. GIO completes a cancelled operation too, so the
// wait always ends. `start` receives the cancellable, callback and slot.
template <typename Start>
GObjectPtr<GAsyncResult> RunStep(GMainContext* context, GCancellable* cancellable, int timeout_ms, Start start) {
  // GIO delivers a completion to the context that was the thread's default when the operation
  // began. Without this push the callback would go to another context and the loop below would
  // never see it.
  g_main_context_push_thread_default(context);
  GAsyncResult* result = nullptr;
  start(cancellable, &StoreResult, &result);
  GSource* timer = g_timeout_source_new(static_cast<guint>(timeout_ms));
  g_source_set_callback(timer, &CancelStep, cancellable, nullptr);
  g_source_attach(timer, context);
  while (result == nullptr) g_main_context_iteration(context, TRUE);
  // Needed whether or not the timer fired: the context outlives this step, and a tick left on it
  // would cancel a cancellable the caller has already released.
  g_source_destroy(timer);
  g_source_unref(timer);
  g_main_context_pop_thread_default(context);
  return GObjectPtr<GAsyncResult>(result);
}

// The step's timer is what cancels, so a cancelled cancellable means time-out whatever the error
// says. Call also gives GDBus the same limit, and either one may expire first; both ends map to
// kTimedOut.
Status StatusOfError(const GError* error, GCancellable* cancellable) {
  if (g_cancellable_is_cancelled(cancellable) || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY)) {
    return Status::kTimedOut;
  }
  // Calls are sent without auto-start, so a name nobody owns is answered with one of these errors.
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
    return Status::kNotOwned;
  }
  return Status::kCallFailed;
}

}  // namespace

// `connection` stays null until an attempt succeeds and is then kept until destruction.
struct SessionBusCall::State {
  int timeout_ms;
  GMainContext* context = g_main_context_new();
  GDBusConnection* connection = nullptr;

  explicit State(int timeout) : timeout_ms(timeout) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  ~State() {
    if (connection != nullptr) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      // The connection announces its closing on the context it was made on;
      // dispatch that here so nothing there keeps the connection alive.
      g_main_context_push_thread_default(context);
      // FALSE keeps the iteration from blocking, so the loop ends as soon as nothing more is
      // ready.
      while (g_main_context_iteration(context, FALSE)) {
      }
      g_main_context_pop_thread_default(context);
      g_object_unref(connection);
    }
    g_main_context_unref(context);
  }

  // Only success is remembered: a failed attempt leaves `connection` null and the next call starts
  // afresh.
  Status Connect() {
    if (connection != nullptr) return Status::kOk;
    ErrorHolder error;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error.error);
    if (address == nullptr) return Status::kNoBus;
    if (g_str_has_prefix(address, kAutolaunchPrefix)) {
      g_free(address);
      return Status::kNoBus;
    }
    GObjectPtr<GCancellable> cancellable(g_cancellable_new());
    auto result = RunStep(context, cancellable.get(), timeout_ms,
                          [&](GCancellable* cancel, GAsyncReadyCallback done, gpointer slot) {
                            // The message-bus flag makes GDBus send the Hello message, which a bus
                            // requires before any other call.
                            g_dbus_connection_new_for_address(
                                address,
                                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                nullptr, cancel, done, slot);
                          });
    g_free(address);
    connection = g_dbus_connection_new_for_address_finish(result.get(), &error.error);
    if (connection == nullptr) return g_cancellable_is_cancelled(cancellable.get()) ? Status::kTimedOut : Status::kNoBus;
    return Status::kOk;
  }
};

SessionBusCall::SessionBusCall(int step_timeout_ms) : state_(std::make_unique<State>(step_timeout_ms)) {}

SessionBusCall::~SessionBusCall() = default;

bool SessionBusCall::Connected() const { return state_->connection != nullptr; }

// kNotOwned leaves the connection open, so Connected() is true afterwards although the name was
// not found.
Status SessionBusCall::ConnectTo(const char* name) {
  if (const Status connected = state_->Connect(); connected != Status::kOk) return connected;
  Status status = Status::kOk;
  VariantPtr reply = Call(kBusService, kBusPath, kBusInterface, "NameHasOwner", g_variant_new("(s)", name),
                          G_VARIANT_TYPE("(b)"), status);
  if (!reply) return status;
  gboolean owned = FALSE;
  // The "(b)" format writes a gboolean, which is as wide as an int; a C++ bool here would be
  // overrun.
  g_variant_get(reply.get(), "(b)", &owned);
  return owned ? Status::kOk : Status::kNotOwned;
}

VariantPtr SessionBusCall::Call(const char* service, const char* path, const char* interface, const char* method,
                                GVariant* parameters, const GVariantType* reply_type, Status& status) {
  if (state_->connection == nullptr) {
    // Nobody else will consume a floating value on this path. Sinking it and then dropping the
    // reference frees it, while a value the caller holds a reference to survives.
    if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
    status = Status::kCallFailed;
    return nullptr;
  }
  GObjectPtr<GCancellable> cancellable(g_cancellable_new());
  auto result = RunStep(state_->context, cancellable.get(), state_->timeout_ms,
                        [&](GCancellable* cancel, GAsyncReadyCallback done, gpointer slot) {
                          g_dbus_connection_call(state_->connection, service, path, interface, method, parameters,
                                                 reply_type, G_DBUS_CALL_FLAGS_NO_AUTO_START, state_->timeout_ms,
                                                 cancel, done, slot);
                        });
  ErrorHolder error;
  VariantPtr reply(g_dbus_connection_call_finish(state_->connection, result.get(), &error.error));
  status = reply ? Status::kOk : StatusOfError(error.error, cancellable.get());
  return reply;
}

}  // namespace platform::session_bus
