#include "platform/secret_store.h"

#include <libsecret/secret.h>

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

  [[nodiscard]] SecretStatus FailureStatus() const {
    if (cancelled || error == nullptr) return SecretStatus::unavailable;
    if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR) {
      // No bus, nobody owning the service's name, a service that could not be
      // started or that did not answer: no store answers.
      return SecretStatus::unavailable;
    }
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return SecretStatus::unavailable;
    return SecretStatus::failed;
  }
};

// Runs one asynchronous libsecret call to its end, cancelling it once the store's
// time bound has passed (a cancelled call completes too, so the wait ends), then
// hands its result to `finish`.
template <typename Start, typename Finish>
void RunCall(Outcome& outcome, Start start, Finish finish) {
  const std::lock_guard lock(call_mutex);
  GMainContext* context = CallContext();
  g_main_context_push_thread_default(context);
  GCancellable* cancellable = g_cancellable_new();
  start(cancellable, &StoreResult, &outcome.result);
  GSource* timer = g_timeout_source_new(static_cast<guint>(kSecretStoreTimeoutMs));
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

}  // namespace

SecretStatus StoreSecret(std::string_view name, std::string_view value) noexcept {
  try {
    if (!IsSecretText(value) || !IsSecretText(name)) return SecretStatus::failed;
    if (!HasSessionBus()) return SecretStatus::unavailable;
    const std::string key(name);
    const std::string text(value);
    const std::string label = "PhotoScreenSaver: " + key;
    gboolean stored = FALSE;
    Outcome outcome;
    RunCall(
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
    Outcome outcome;
    RunCall(
        outcome,
        [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
          secret_password_lookup(Schema(), cancellable, done, slot, "name", key.c_str(), nullptr);
        },
        [&](GAsyncResult* result, GError** error) { found = secret_password_lookup_finish(result, error); });
    if (found == nullptr) {
      if (outcome.error == nullptr && !outcome.cancelled) return {SecretStatus::notFound, {}};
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
    Outcome outcome;
    RunCall(
        outcome,
        [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
          secret_password_clear(Schema(), cancellable, done, slot, "name", key.c_str(), nullptr);
        },
        [&](GAsyncResult* result, GError** error) { removed = secret_password_clear_finish(result, error); });
    if (removed != FALSE) return SecretStatus::ok;
    if (outcome.error == nullptr && !outcome.cancelled) return SecretStatus::notFound;
    return outcome.FailureStatus();
  } catch (...) {
    return SecretStatus::failed;
  }
}

}  // namespace platform
