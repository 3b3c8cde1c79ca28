#pragma once
// What only the X11 window system has, for the code and tests that reach the
// slideshow's windows through X11 itself: window ids.

#include <cstdint>

#include "platform/window_system.h"

namespace platform::x11 {

// The X11 id of `window` (for an adopted one, the other program's window drawn
// into); 0 when the window is gone or the X11 window system does not serve the run.
[[nodiscard]] std::uint64_t NativeId(const Window& window);

}  // namespace platform::x11
