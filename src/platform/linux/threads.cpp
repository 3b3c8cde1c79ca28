#include "platform/threads.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

// Nice steps added for "below normal": enough for the scheduler to favour the
// user-interface thread clearly, without starving the worker.
constexpr int kBelowNormalNiceSteps = 5;

}  // namespace

bool LowerCurrentThreadPriority() {
  // On Linux a nice value belongs to one thread when set by its thread id.
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, tid);
  if (current == -1 && errno != 0) return false;
  return ::setpriority(PRIO_PROCESS, tid, current + kBelowNormalNiceSteps) == 0;
}

}  // namespace platform
