// --idle SECONDS: a watcher that stays running and shows the slideshow while the
// user is away, for desktops (Wayland ones) that start no screensaver themselves.

#include <cstdio>

#include "app/modes.h"
#include "slideshow/slide_show.h"

#if PHOTOSCR_DESKTOP_COMMAND_LINE
#include "platform/termination_requests.h"
#include "platform/window_system.h"
#endif

namespace app {

#if PHOTOSCR_DESKTOP_COMMAND_LINE

namespace {

// The quit codes of the watcher's own message loop.
constexpr int kIdleQuit = 2;
constexpr int kTerminateQuit = 3;

}  // namespace

int IdleMode(const RunOptions& options, std::int32_t seconds) {
  if (!platform::InitializeWindowSystem()) {
    std::fprintf(stderr, "photoscr: cannot open the display\n");
    return 1;
  }
  SlideshowControl control;
  std::unique_ptr<platform::IdleWatch> watch = platform::WatchIdle(
      static_cast<std::uint32_t>(seconds), [] { platform::PostQuit(kIdleQuit); },
      [&control] {
        // Input resumed: the slideshow ends as it does on input of its own.
        if (control.running != nullptr) control.running->Close();
      });
  if (!watch) {
    std::fprintf(stderr,
                 "photoscr: --idle needs a Wayland compositor that tells idle time "
                 "(ext-idle-notify or KDE idle); elsewhere start \"photoscr /s\" from the desktop's idle tool\n");
    return 1;
  }
  for (;;) {
    platform::WatchTerminationRequests([] { platform::PostQuit(kTerminateQuit); });
    if (platform::RunMessageLoop() == kTerminateQuit) break;
    // The locker owns a locked session: no photos over it, and no lock of our own.
    if (platform::IsWorkstationLocked()) continue;
    (void)RunSlideshow(options, &control);
    if (control.terminated) break;
  }
  platform::WatchTerminationRequests({});
  return 1;
}

#else

int IdleMode(const RunOptions& options, std::int32_t seconds) {
  (void)options;
  (void)seconds;
  return kExitUsage;
}

#endif

}  // namespace app
