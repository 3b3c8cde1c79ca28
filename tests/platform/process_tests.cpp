// Process-wide seams on Linux: the termination requests and the priorities of
// threads, each in a child process of its own so its signals and GLib's
// process-wide state start fresh.
#include <gtest/gtest.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "platform/process.h"
#include "platform/termination_requests.h"
#include "platform/threads.h"

namespace {

// Runs `body` in a forked child and returns its wait status; the child's exit code
// is body's result, and a signal that ends it shows as such.
int InChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// Each request the program must take as "end", delivered to a watching process,
// reaches the handler through the main context instead of ending the process.
TEST(TerminationRequestsTest, TermIntAndHupReachTheHandler) {
  for (const int request : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(request));
    const int status = InChild([request] {
      int calls = 0;
      platform::WatchTerminationRequests([&calls] { ++calls; });
      kill(getpid(), request);
      for (int i = 0; i < 200 && calls == 0; ++i) g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
      return calls == 1 ? 0 : 3;
    });
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// An empty handler gives the requests back their default effect; a request that is
// none of them (SIGQUIT) is never taken.
TEST(TerminationRequestsTest, EmptyHandlerRestoresTheDefaultAndOthersAreNotWatched) {
  const int restored = InChild([] {
    platform::WatchTerminationRequests([] {});
    platform::WatchTerminationRequests({});
    kill(getpid(), SIGHUP);
    for (int i = 0; i < 200; ++i) g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(restored));
  EXPECT_EQ(WTERMSIG(restored), SIGHUP);
  const int quit = InChild([] {
    int calls = 0;
    platform::WatchTerminationRequests([&calls] { ++calls; });
    signal(SIGQUIT, SIG_IGN);
    kill(getpid(), SIGQUIT);
    for (int i = 0; i < 100; ++i) g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
    return calls;
  });
  ASSERT_TRUE(WIFEXITED(quit));
  EXPECT_EQ(WEXITSTATUS(quit), 0) << "SIGQUIT is no termination request";
}

void DoNothing(gpointer, gpointer) {}

// An unprivileged process whose below-normal thread makes GLib start a pool thread
// (as a download's proxy lookup does) gets no "Failed to set scheduler settings":
// GLib reports it as a critical warning, made fatal here.
TEST(ThreadPriorityTest, PoolThreadsStartedFromTheWorkerNeedNoPrivilege) {
  const int status = InChild([] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 4;
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
    platform::PrepareProcess();
    // GIO makes its own pool on the main thread, at normal priority.
    g_thread_pool_free(g_thread_pool_new(DoNothing, nullptr, 1, FALSE, nullptr), FALSE, TRUE);
    bool lowered = false;
    std::thread worker([&lowered] {
      lowered = platform::LowerCurrentThreadPriority();
      GThreadPool* pool = g_thread_pool_new(DoNothing, nullptr, 2, FALSE, nullptr);
      for (int i = 0; i < 4; ++i) g_thread_pool_push(pool, GINT_TO_POINTER(i + 1), nullptr);
      g_thread_pool_free(pool, FALSE, TRUE);
    });
    worker.join();
    return lowered ? 0 : 5;
  });
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
