#include <cstdio>
#include <memory>

#include "app/modes.h"
#include "diagnostics/hosts.h"
#include "diagnostics/updater.h"
#include "platform/window_system.h"
#include "slideshow/slide_show.h"

namespace app {

int RunMode() {
  // Registration failures are absorbed inside; the slideshow runs regardless.
  UpdaterRegisterApplication(UpdateFeedUrl());
  if (!platform::InitializeWindowSystem()) {
    std::fprintf(stderr, "photoscr: cannot open the display\n");
    return 1;
  }
  int code = 1;
  {
    auto slideshow = std::make_unique<CSlideShow>();
    if (slideshow->Initialize()) {
      platform::AnnounceScreensaverRunning(true);
      code = platform::RunMessageLoop();
      platform::AnnounceScreensaverRunning(false);
    }
  }
  return code;
}

}  // namespace app
