#pragma once
// What only the Win32 window system has, for the code and tests that reach the
// slideshow's windows through Win32 itself: their HWNDs.

#include <windows.h>

#include "platform/window_system.h"

namespace platform::win32 {

// The HWND of `window`; null once the window is gone.
[[nodiscard]] HWND HwndOf(const Window& window);

}  // namespace platform::win32
