/*
 * Sends method calls to the updater over the session bus and translates the outcome into
 * UpdaterStatus. Create must succeed before Invoke does anything; both share one SessionBusCall,
 * whose connection lasts as long as the UpdaterObject. Only success or failure is reported: the
 * content of a reply is dropped.
 */
#include "platform/updater_bus.h"

#include <gio/gio.h>

#include <cstring>

#include "platform/linux/session_bus.h"

namespace platform {
namespace {

using session_bus::Status;

UpdaterStatus UpdaterStatusOf(Status status) {
  switch (status) {
    case Status::kOk:
      return UpdaterStatus::kOk;
    case Status::kNoBus:
      return UpdaterStatus::kNoBus;
    case Status::kNotOwned:
      return UpdaterStatus::kNotInstalled;
    case Status::kTimedOut:
      return UpdaterStatus::kTimedOut;
    case Status::kCallFailed:
      break;
  }
  return UpdaterStatus::kCallFailed;
}

// D-Bus text is UTF-8 without NUL: the text ends at a NUL, bad sequences become U+FFFD.
GVariant* BusString(const std::string& text) {
  const size_t length = ::strnlen(text.c_str(), text.size());
  // Returns a new string even when nothing had to be replaced, so it must be freed here.
  gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(length));
  GVariant* value = g_variant_new_string(valid);
  g_free(valid);
  return value;
}

// Builds one tuple in argument order: the text "ab" and the number 7 give ("ab", 7) of type (si),
// and an empty span gives the empty tuple. The result is floating, and Call takes it over.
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
  session_bus::SessionBusCall bus{kUpdaterStepTimeoutMs};
  bool created = false;  // the updater's name had an owner
};

UpdaterObject::UpdaterObject() : state_(std::make_unique<State>()) {}

UpdaterObject::~UpdaterObject() = default;

UpdaterStatus UpdaterObject::Create() {
  if (state_->created) return UpdaterStatus::kOk;
  // Connected once and found no updater: it is not asked again.
  if (state_->bus.Connected()) return UpdaterStatus::kNotInstalled;
  const Status status = state_->bus.ConnectTo(kUpdaterBusName);
  // After a failed connection `created` stays false and Connected() too, so a later Create tries
  // again.
  state_->created = status == Status::kOk;
  return UpdaterStatusOf(status);
}

UpdaterStatus UpdaterObject::Invoke(std::string_view method, std::span<const UpdaterArgument> arguments) {
  if (!state_->created) return UpdaterStatus::kCallFailed;
  const std::string name(method);
  // GDBus rejects a malformed member name without ever running the callback, and the wait inside
  // Call would then not end.
  if (!g_dbus_is_member_name(name.c_str())) return UpdaterStatus::kCallFailed;
  Status status = Status::kOk;
  session_bus::VariantPtr reply = state_->bus.Call(kUpdaterBusName, kUpdaterObjectPath, kUpdaterInterface,
                                                   name.c_str(), BusArguments(arguments), nullptr, status);
  return UpdaterStatusOf(status);
}

}  // namespace platform
