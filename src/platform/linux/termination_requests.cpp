#include "platform/termination_requests.h"

#include <glib-unix.h>
#include <signal.h>

#include <array>
#include <utility>

namespace platform {
namespace {

constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

std::function<void()> g_handler;
std::array<guint, kSignals.size()> g_sources{};

gboolean OnSignal(gpointer) {
  // A copy: the handler may replace itself.
  if (std::function<void()> handler = g_handler) handler();
  return G_SOURCE_CONTINUE;
}

}  // namespace

void WatchTerminationRequests(std::function<void()> handler) {
  g_handler = std::move(handler);
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (g_handler && g_sources[i] == 0) {
      // GLib's own signal handler only wakes the main loop, which then calls OnSignal.
      g_sources[i] = g_unix_signal_add(kSignals[i], OnSignal, nullptr);
    } else if (!g_handler && g_sources[i] != 0) {
      g_source_remove(g_sources[i]);
      g_sources[i] = 0;
      signal(kSignals[i], SIG_DFL);
    }
  }
}

}  // namespace platform
