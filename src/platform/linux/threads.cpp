#include "platform/threads.h"

#include <glib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/process_setup.h"

namespace platform {
namespace {

// Nice steps added for "below normal": enough for the scheduler to favour the
// user-interface thread clearly, without starving the worker.
constexpr int kBelowNormalNiceSteps = 5;

void DoNothing(gpointer, gpointer) {}

gpointer MakeFirstThreadPool(gpointer) {
  (void)LowerCurrentThreadPriority();
  g_thread_pool_free(g_thread_pool_new(DoNothing, nullptr, 1, FALSE, nullptr), FALSE, TRUE);
  return nullptr;
}

}  // namespace

bool LowerCurrentThreadPriority() {
  // On Linux a nice value belongs to one thread when set by its thread id.
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, tid);
  if (current == -1 && errno != 0) return false;
  return ::setpriority(PRIO_PROCESS, tid, current + kBelowNormalNiceSteps) == 0;
}

namespace linux_impl {

void PrepareSharedThreadPool() {
  // GLib's shared thread pool (GIO runs blocking calls there: the system proxy
  // lookup of a download, file queries) gives every thread it starts the
  // scheduling of the thread that made the process's first pool. A thread started
  // for the below-normal worker inherits the worker's priority, and putting it back
  // to normal is refused to an unprivileged process ("Failed to set scheduler
  // settings"). The first pool is made here, from a thread at the worker's priority:
  // the pool's threads are then below normal whichever thread starts them, which a
  // thread may always ask for.
  g_thread_join(g_thread_new("photoscr-pool", MakeFirstThreadPool, nullptr));
}

}  // namespace linux_impl
}  // namespace platform
