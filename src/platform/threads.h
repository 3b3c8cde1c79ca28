#pragma once
// Scheduling priority of the calling thread.

namespace platform {

// Lowers the calling thread below the normal priority of the process's other
// threads (the background worker's priority). Best effort: false when refused.
bool LowerCurrentThreadPriority();

}  // namespace platform
