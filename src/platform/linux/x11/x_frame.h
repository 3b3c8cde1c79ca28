#pragma once
// How a frame reaches an X window without GDK's drawing: frames live in memory the
// X server shares with us (MIT-SHM), and a paint puts them straight into the window
// (XShmPutImage), with no back buffer and no copy on our side.

#include <X11/Xlib.h>

#include <memory>
#include <memory_resource>

#include "platform/bitmap.h"
#include "platform/window_system.h"

namespace platform::linux_impl {

// Storage in X shared memory, attached to `display` (kept open by the caller for as
// long as any of it lives); ordinary memory when the server cannot share memory
// with us (no MIT-SHM, another machine). Every block is zero-filled, as Bitmap asks.
std::pmr::memory_resource* SharedMemoryFor(Display* display);

// Fills `to` with `from` stretched without smoothing: each target pixel is the source
// pixel nearest to its centre, as a GDI stretch without smoothing gives.
void StretchNearest(const PixelView& from, Bitmap& to);

// The pictures of one X window: puts them into it and owns what that needs (a
// graphics context, an image of the window's size for stretched frames).
class FrameTarget {
 public:
  // Null when the window's visual is not 24-bit true colour in the byte order of our
  // pictures; such a window is painted through cairo instead.
  [[nodiscard]] static std::unique_ptr<FrameTarget> For(Display* display, ::Window window);
  ~FrameTarget();
  FrameTarget(const FrameTarget&) = delete;
  FrameTarget& operator=(const FrameTarget&) = delete;

  // A Painter over the window for one paint. Its requests are only sent; Finish
  // waits until the server has carried them out, so the pictures may change after.
  [[nodiscard]] std::unique_ptr<Painter> BeginPaint();
  void Finish();

 private:
  FrameTarget(Display* display, ::Window window, Visual* visual, int depth);
  friend class DirectPainter;

  Display* display_;
  ::Window window_;
  Visual* visual_;
  int depth_;
  GC gc_;
  Bitmap stretched_;  // the last stretched frame, in shared memory
};

}  // namespace platform::linux_impl
