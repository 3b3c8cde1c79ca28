#pragma once
// How the one composed frame (the largest monitor's size) maps onto each monitor:
// the part of the frame a monitor shows, so that nothing is distorted.

#include "platform/window_system.h"

namespace slideshow {

// The part of a `frame`-sized frame that a `monitor`-sized monitor shows: the whole
// frame when both have the same aspect ratio (copied 1:1 or stretched), else the
// frame's centre cut to the monitor's shape, so one scale factor serves both axes.
// The whole frame when either size is empty.
[[nodiscard]] platform::Rect FrameSourceRect(platform::Size frame, platform::Size monitor);

}  // namespace slideshow
