/*
 * Points the process at an X display, reads pixels back from it and waits for windows to react.
 * UseDisplay has to run before an XConnection is made, because XOpenDisplay(nullptr) takes its
 * target from DISPLAY. The waiting helpers dispatch messages between checks, so windows of this
 * process can draw and respond meanwhile.
 */
#include "support/x_display.h"

#include <X11/Xutil.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "platform/window_system.h"

namespace test_support {

std::string UseDisplay(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') return {};
  setenv("DISPLAY", value, 1);
  return value;
}

XConnection::XConnection() : display_(XOpenDisplay(nullptr)) {
  // Throwing here means the destructor never runs, so XCloseDisplay is not given a null display.
  if (display_ == nullptr) throw std::runtime_error("cannot open the test display");
}

XConnection::~XConnection() { XCloseDisplay(display_); }

std::uint32_t XConnection::Pixel(int x, int y, ::Window window) const {
  if (window == 0) window = DefaultRootWindow(display_);
  XImage* image = XGetImage(display_, window, x, y, 1, 1, AllPlanes, ZPixmap);
  // Real pixels are masked to 24 bits, so this value cannot be mistaken for a colour.
  if (image == nullptr) return 0xFFFFFFFF;
  const std::uint32_t pixel = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
  XDestroyImage(image);
  return pixel;
}

std::uint32_t XConnection::WaitForPixel(int x, int y, std::uint32_t rgb, ::Window window) const {
  const auto deadline = std::chrono::steady_clock::now() + kXWait;
  std::uint32_t pixel = Pixel(x, y, window);
  while (pixel != rgb && std::chrono::steady_clock::now() < deadline) {
    platform::PumpMessages(10);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pixel = Pixel(x, y, window);
  }
  return pixel;
}

bool XDoTool(const std::string& args) {
  return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()) == 0;
}

bool PumpUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kXWait;
  while (!done()) {
    // The deadline is tested only after done() has failed, so a condition met during the last
    // sleep still counts.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    platform::PumpMessages(10);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void PumpFor(std::chrono::milliseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < until) {
    platform::PumpMessages(10);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace test_support
