#pragma once
// Method calls on the user's D-Bus session bus over GDBus, each step bounded:
// the shared part of the updater calls and the screensaver inhibition.
//
// A SessionBusCall holds a private connection with its own main context, so it
// never dispatches anything of GTK's or of another caller while it waits. Use it
// on one thread. A service is never started on demand.

#include <gio/gio.h>

#include <memory>

namespace platform::session_bus {

enum class Status {
  kOk,
  kNoBus,       // no session bus to talk to (none is started for the call)
  kNotOwned,    // nobody owns the service's name
  kTimedOut,    // a step took longer than the step time-out
  kCallFailed,  // the bus or the service answered with an error
};

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

class SessionBusCall {
 public:
  // Each later step (connecting, a name check, a call) waits at most `step_timeout_ms`.
  explicit SessionBusCall(int step_timeout_ms);
  // Closes the connection: a service that tracks its callers sees this one leave.
  ~SessionBusCall();
  SessionBusCall(const SessionBusCall&) = delete;
  SessionBusCall& operator=(const SessionBusCall&) = delete;

  // Connects (again after a failed attempt) and checks that `name` has an owner.
  [[nodiscard]] Status ConnectTo(const char* name);
  // True once a connection is made.
  [[nodiscard]] bool Connected() const;
  // Calls a method and returns its reply (of `reply_type`, or any when null);
  // nothing, with `status` set, on failure. Takes `parameters` (floating) over.
  [[nodiscard]] VariantPtr Call(const char* service, const char* path, const char* interface, const char* method,
                                GVariant* parameters, const GVariantType* reply_type, Status& status);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform::session_bus
