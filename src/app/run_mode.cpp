#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "app/modes.h"
#include "diagnostics/hosts.h"
#include "diagnostics/updater.h"
#include "platform/screen_inhibit.h"
#include "platform/session_lock.h"
#include "platform/termination_requests.h"
#include "platform/window_system.h"
#include "slideshow/slide_show.h"

namespace app {
namespace {

// How the inhibition appears to the session (its inhibitor lists show these).
constexpr char kInhibitApplication[] = "photoscr";
constexpr char kInhibitReason[] = "The photo slideshow is running";
// The first size of the window of -window: a quarter of a full-HD screen.
constexpr platform::Size kOwnWindowSize{960, 540};

// On Wayland the desktop's locker takes the outputs when the session locks: a
// full-screen run ends then, rather than go on unseen behind the locker (or over
// one that draws on the same layer). Elsewhere, and in a window, nothing.
std::unique_ptr<platform::SessionLockWatch> EndOnLock(const RunOptions& options, CSlideShow& slideshow) {
#if PHOTOSCR_DESKTOP_COMMAND_LINE
  const char* system = platform::WindowSystemName();
  if (options.presentation != Presentation::FullScreen || system == nullptr || std::strcmp(system, "wayland") != 0) {
    return nullptr;
  }
  return platform::WatchSessionLock([&slideshow](bool locked) {
    if (locked) slideshow.Close();
  });
#else
  (void)options;
  (void)slideshow;
  return nullptr;
#endif
}

}  // namespace

int RunMode(const RunOptions& options) {
  // Registration failures are absorbed inside; the slideshow runs regardless.
  UpdaterRegisterApplication(UpdateFeedUrl());
  if (!platform::InitializeWindowSystem()) {
    std::fprintf(stderr, "photoscr: cannot open the display\n");
    return 1;
  }
  return RunSlideshow(options, nullptr);
}

int RunSlideshow(const RunOptions& options, SlideshowControl* control) {
  const bool embedded = options.presentation == Presentation::Embedded;
  int code = 1;
  {
    auto slideshow = std::make_unique<CSlideShow>(
        [&options](SaverSettings& settings) { options.overrides.ApplyTo(settings); });
    // The daemon's window, or the whole screen's (0) when none was given.
    const std::uint64_t window = options.target;
    if (embedded) slideshow->DrawInto(window);
    if (options.presentation == Presentation::OwnWindow) slideshow->ShowInOwnWindow(kOwnWindowSize);
    // A request to end (a signal) ends the run as user input does: the worker is
    // stopped, which removes a partial download, and the loop ends with code 1.
    platform::WatchTerminationRequests([&slideshow, control] {
      if (control != nullptr) control->terminated = true;
      slideshow->Close();
    });
    if (control != nullptr) control->running = slideshow.get();
    const auto lock_watch = EndOnLock(options, *slideshow);
    if (slideshow->Initialize()) {
      // A standalone run keeps the session from blanking the screen over it, until
      // the loop ends. Under a screensaver daemon never: its helper answers an
      // inhibit by ending the screensaver.
      std::optional<platform::ScreenBlankingInhibitor> inhibitor;
      if (!embedded) {
        inhibitor.emplace();
        (void)inhibitor->Inhibit(kInhibitApplication, kInhibitReason);
      }
      // Under the daemon the daemon is the screensaver: nothing to announce.
      if (!embedded) platform::AnnounceScreensaverRunning(true);
      code = platform::RunMessageLoop();
      if (!embedded) platform::AnnounceScreensaverRunning(false);
    } else if (embedded) {
      std::fprintf(stderr, "photoscr: no window 0x%llx to draw into\n", static_cast<unsigned long long>(window));
    }
    if (control != nullptr) control->running = nullptr;
    // Further requests wait until the process has ended by itself, a moment later.
    platform::WatchTerminationRequests([] {});
  }
  return code;
}

}  // namespace app
