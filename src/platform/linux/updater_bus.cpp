#include "platform/updater_bus.h"

#include <gio/gio.h>

#include <cstring>

namespace platform {
namespace {

constexpr char kBusService[] = "org.freedesktop.DBus";
constexpr char kBusPath[] = "/org/freedesktop/DBus";
constexpr char kBusInterface[] = "org.freedesktop.DBus";

// An address of this kind would start a new bus just for the call; an updater
// is only ever on the bus the user's session already has.
constexpr char kAutolaunchPrefix[] = "autolaunch:";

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

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

void StoreResult(GObject*, GAsyncResult* result, gpointer slot) {
  *static_cast<GAsyncResult**>(slot) = G_ASYNC_RESULT(g_object_ref(result));
}

gboolean CancelStep(gpointer cancellable) {
  g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
  return G_SOURCE_REMOVE;
}

// Runs one asynchronous GIO operation to its end on `context`, cancelling it
// once the step time-out has passed. GIO completes a cancelled operation too,
// so the wait always ends. `start` receives the cancellable, callback and slot.
template <typename Start>
GObjectPtr<GAsyncResult> RunStep(GMainContext* context, GCancellable* cancellable, Start start) {
  g_main_context_push_thread_default(context);
  GAsyncResult* result = nullptr;
  start(cancellable, &StoreResult, &result);
  GSource* timer = g_timeout_source_new(kUpdaterStepTimeoutMs);
  g_source_set_callback(timer, &CancelStep, cancellable, nullptr);
  g_source_attach(timer, context);
  while (result == nullptr) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  g_main_context_pop_thread_default(context);
  return GObjectPtr<GAsyncResult>(result);
}

UpdaterStatus StatusOfError(const GError* error, GCancellable* cancellable) {
  if (g_cancellable_is_cancelled(cancellable) || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY)) {
    return UpdaterStatus::kTimedOut;
  }
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
    return UpdaterStatus::kNotInstalled;
  }
  return UpdaterStatus::kCallFailed;
}

// D-Bus text is UTF-8 without NUL: the text ends at a NUL, bad sequences become U+FFFD.
GVariant* BusString(const std::string& text) {
  const size_t length = ::strnlen(text.c_str(), text.size());
  gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(length));
  GVariant* value = g_variant_new_string(valid);
  g_free(valid);
  return value;
}

GVariant* BusArguments(std::span<const UpdaterArgument> arguments) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_TUPLE);
  for (const UpdaterArgument& argument : arguments) {
    if (const auto* text = std::get_if<std::string>(&argument)) {
      g_variant_builder_add_value(&builder, BusString(*text));
    } else {
      g_variant_builder_add_value(&builder, g_variant_new_int32(std::get<std::int32_t>(argument)));
    }
  }
  return g_variant_builder_end(&builder);
}

}  // namespace

struct UpdaterObject::State {
  GMainContext* context = g_main_context_new();
  GDBusConnection* connection = nullptr;
  bool created = false;  // the updater's name had an owner

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  ~State() {
    if (connection != nullptr) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      // The connection announces its closing on the context it was made on;
      // dispatch that here so nothing there keeps the connection alive.
      g_main_context_push_thread_default(context);
      while (g_main_context_iteration(context, FALSE)) {
      }
      g_main_context_pop_thread_default(context);
      g_object_unref(connection);
    }
    g_main_context_unref(context);
  }

  // Calls a method and returns its reply; nothing (with `status` set) on failure.
  VariantPtr Call(const char* service, const char* path, const char* interface, const char* method,
                  GVariant* parameters, const GVariantType* replyType, UpdaterStatus& status) {
    GObjectPtr<GCancellable> cancellable(g_cancellable_new());
    auto result = RunStep(context, cancellable.get(), [&](GCancellable* cancel, GAsyncReadyCallback done, gpointer slot) {
      g_dbus_connection_call(connection, service, path, interface, method, parameters, replyType,
                             G_DBUS_CALL_FLAGS_NO_AUTO_START, kUpdaterStepTimeoutMs, cancel, done, slot);
    });
    ErrorHolder error;
    VariantPtr reply(g_dbus_connection_call_finish(connection, result.get(), &error.error));
    status = reply ? UpdaterStatus::kOk : StatusOfError(error.error, cancellable.get());
    return reply;
  }
};

UpdaterObject::UpdaterObject() : state_(std::make_unique<State>()) {}

UpdaterObject::~UpdaterObject() = default;

UpdaterStatus UpdaterObject::Create() {
  if (state_->created) return UpdaterStatus::kOk;
  if (state_->connection != nullptr) return UpdaterStatus::kNotInstalled;
  ErrorHolder error;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error.error);
  if (address == nullptr) return UpdaterStatus::kNoBus;
  const bool autolaunch = g_str_has_prefix(address, kAutolaunchPrefix);
  if (autolaunch) {
    g_free(address);
    return UpdaterStatus::kNoBus;
  }

  GObjectPtr<GCancellable> cancellable(g_cancellable_new());
  auto result = RunStep(state_->context, cancellable.get(),
                        [&](GCancellable* cancel, GAsyncReadyCallback done, gpointer slot) {
                          g_dbus_connection_new_for_address(
                              address,
                              static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                              nullptr, cancel, done, slot);
                        });
  g_free(address);
  GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result.get(), &error.error);
  if (connection == nullptr) {
    return g_cancellable_is_cancelled(cancellable.get()) ? UpdaterStatus::kTimedOut : UpdaterStatus::kNoBus;
  }
  state_->connection = connection;

  UpdaterStatus status = UpdaterStatus::kOk;
  VariantPtr reply = state_->Call(kBusService, kBusPath, kBusInterface, "NameHasOwner",
                                  g_variant_new("(s)", kUpdaterBusName), G_VARIANT_TYPE("(b)"), status);
  if (!reply) return status;
  gboolean owned = FALSE;
  g_variant_get(reply.get(), "(b)", &owned);
  state_->created = owned;
  return owned ? UpdaterStatus::kOk : UpdaterStatus::kNotInstalled;
}

UpdaterStatus UpdaterObject::Invoke(std::string_view method, std::span<const UpdaterArgument> arguments) {
  if (!state_->created) return UpdaterStatus::kCallFailed;
  const std::string name(method);
  if (!g_dbus_is_member_name(name.c_str())) return UpdaterStatus::kCallFailed;
  UpdaterStatus status = UpdaterStatus::kOk;
  VariantPtr reply = state_->Call(kUpdaterBusName, kUpdaterObjectPath, kUpdaterInterface, name.c_str(),
                                  BusArguments(arguments), nullptr, status);
  return status;
}

}  // namespace platform
