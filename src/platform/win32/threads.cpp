/*
 * Lowers only the calling thread to below-normal priority and reports success.
 */
#include "platform/threads.h"

#include <windows.h>

namespace platform {

bool LowerCurrentThreadPriority() {
  return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL) != FALSE;
}

}  // namespace platform
