// Windows runs a screensaver itself and never blanks the screen under it; there is
// no session service to ask, so an inhibition is never granted.
#include "platform/screen_inhibit.h"

namespace platform {

struct ScreenBlankingInhibitor::State {};

ScreenBlankingInhibitor::ScreenBlankingInhibitor() = default;
ScreenBlankingInhibitor::~ScreenBlankingInhibitor() = default;

bool ScreenBlankingInhibitor::Inhibit(const std::string& application, const std::string& reason) {
  (void)application;
  (void)reason;
  return false;
}

}  // namespace platform
