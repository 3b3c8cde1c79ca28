#pragma once
// The maker's updater, a separate program that answers on the user's D-Bus
// session bus (the COM automation object "Tarvik.TarvikUpdater" on Windows).
//
//   bus name     Tarvik.TarvikUpdater
//   object path  /Tarvik/TarvikUpdater
//   interface    Tarvik.TarvikUpdater
//   methods      RegisterApplication (ssssiiiii), UnregisterApplication (s), PingStat (ssi);
//                none returns anything the program reads.
//
// The updater is never started on demand: when nobody owns the name, the call
// is over at once. Every step waits at most kUpdaterStepTimeoutMs.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace platform {

inline constexpr char kUpdaterBusName[] = "Tarvik.TarvikUpdater";
inline constexpr char kUpdaterObjectPath[] = "/Tarvik/TarvikUpdater";
inline constexpr char kUpdaterInterface[] = "Tarvik.TarvikUpdater";

// Longest wait for each of the bus connection, the name check and the method
// call: a hung bus or updater must not hold up the slideshow for long.
inline constexpr int kUpdaterStepTimeoutMs = 2000;

enum class UpdaterStatus {
  kOk,
  kNoBus,          // no session bus to talk to (none is started for the call)
  kNotInstalled,   // nobody owns the updater's name
  kTimedOut,       // a step took longer than kUpdaterStepTimeoutMs
  kCallFailed,     // the bus or the updater answered with an error
};

// One argument of a method call: 8-bit text (D-Bus "s") or a 32-bit signed number ("i").
using UpdaterArgument = std::variant<std::string, std::int32_t>;

// The updater object for the length of one call sequence, on its own private
// bus connection, closed by the destructor. Use it on one thread, within one
// function: it dispatches only its own events while it waits.
class UpdaterObject {
 public:
  UpdaterObject();
  ~UpdaterObject();
  UpdaterObject(const UpdaterObject&) = delete;
  UpdaterObject& operator=(const UpdaterObject&) = delete;

  // Connects to the session bus and checks that the updater's name has an
  // owner; kNoBus when there is no bus, kNotInstalled when there is no updater.
  [[nodiscard]] UpdaterStatus Create();

  // Calls `method` with `arguments` in order and waits for the reply, which is
  // dropped. Text that is not UTF-8 is passed with U+FFFD for each bad sequence
  // and ends at an embedded NUL. kCallFailed when Create did not succeed.
  [[nodiscard]] UpdaterStatus Invoke(std::string_view method, std::span<const UpdaterArgument> arguments);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
