#pragma once
// Following the lock of the user's session while the program runs (the question of
// the moment is IsWorkstationLocked in window_system.h). WatchSessionLock is Linux
// only: there a locker of the desktop, not this program, owns the locked screen.

#include <functional>
#include <memory>

namespace platform {

// Follows the session's lock until destroyed.
class SessionLockWatch {
 public:
  virtual ~SessionLockWatch() = default;
};

// Calls `changed` with the new state each time the session manager announces that
// the session was locked (true) or unlocked (false), on the user-interface thread
// while the message loop dispatches. Null when there is no session manager to ask
// (no system bus, or no session for this process).
[[nodiscard]] std::unique_ptr<SessionLockWatch> WatchSessionLock(std::function<void(bool locked)> changed);

}  // namespace platform
