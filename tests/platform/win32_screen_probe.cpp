// screen_probe: what another program sees of the screen, for the tests under Wine.
// Prints one line "screensaver 0|1" (SPI_GETSCREENSAVERRUNNING) and one line per
// monitor, "monitor LEFT TOP RIGHT BOTTOM primary|other", in the order Windows
// enumerates them. Exit code 0, or 1 when a query fails.
#include <windows.h>

#include <cstdio>

namespace {

BOOL CALLBACK PrintMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM failed) {
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (GetMonitorInfoW(monitor, &info) == FALSE) {
    *reinterpret_cast<bool*>(failed) = true;
    return TRUE;
  }
  const RECT& r = info.rcMonitor;
  std::printf("monitor %ld %ld %ld %ld %s\n", r.left, r.top, r.right, r.bottom,
              (info.dwFlags & MONITORINFOF_PRIMARY) != 0 ? "primary" : "other");
  return TRUE;
}

}  // namespace

int main() {
  BOOL running = FALSE;
  bool failed = SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &running, 0) == FALSE;
  std::printf("screensaver %d\n", running != FALSE ? 1 : 0);
  if (EnumDisplayMonitors(nullptr, nullptr, PrintMonitor, reinterpret_cast<LPARAM>(&failed)) == FALSE) failed = true;
  std::fflush(stdout);
  return failed ? 1 : 0;
}
