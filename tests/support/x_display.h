#pragma once
// The test X servers as the window and end-to-end tests meet them: which display to
// use, pixels read back from the screen, real input through xdotool, and waiting
// for events. Tests that use them take the CTest resource lock "x_input".

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace test_support {

// How long a test waits for the X server or the program before it calls it a fault.
inline constexpr std::chrono::seconds kXWait{5};

// The display named by the environment variable `variable` (DISPLAY, or
// PHOTOSCR_TEST_DISPLAY_2MON for the two-monitor server), made this process's
// DISPLAY; empty when the variable is unset.
std::string UseDisplay(const char* variable);

// A connection of the test's own to the display, to look at what the program did.
class XConnection {
 public:
  XConnection();
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  ::Display* get() const { return display_; }
  // The pixel at (x, y) of the window (the root window by default) as 0xRRGGBB.
  std::uint32_t Pixel(int x, int y, ::Window window = 0) const;
  // Waits until the pixel has `rgb`; its last value either way.
  std::uint32_t WaitForPixel(int x, int y, std::uint32_t rgb, ::Window window = 0) const;

 private:
  ::Display* display_;
};

// Runs xdotool with `args` on the current DISPLAY; true when it succeeded.
bool XDoTool(const std::string& args);

// Dispatches window messages until `done` holds or kXWait has passed; its last value.
bool PumpUntil(const std::function<bool()>& done);

// Dispatches window messages for `duration`.
void PumpFor(std::chrono::milliseconds duration);

}  // namespace test_support
