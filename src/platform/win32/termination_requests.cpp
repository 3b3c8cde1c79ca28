#include "platform/termination_requests.h"

namespace platform {

// A screensaver on Windows has no console and gets no signals: the system ends it
// with window messages (WM_CLOSE, the end of the session), which its windows
// already turn into the end of the screensaver. So there is nothing to watch.
void WatchTerminationRequests(std::function<void()> handler) { (void)handler; }

}  // namespace platform
