#pragma once
// Drawing of our 32-bit pictures onto a cairo context, shared by the screen
// windows and the foreign preview window.

#include <cairo.h>

#include <functional>

#include "platform/window_system.h"

namespace platform::linux_impl {

// Gives an RGB24 image surface of exactly width x height that the painter may fill
// and draw from, owned by the caller (null: draw from the picture's own memory).
// A window hands out one in shared memory, which the X server reads without a
// fresh upload buffer per frame.
using StagingSurface = std::function<cairo_surface_t*(int width, int height)>;

// A Painter over a cairo context that the caller owns and keeps alive.
class CairoPainter final : public Painter {
 public:
  explicit CairoPainter(cairo_t* cr, StagingSurface staging = nullptr)
      : cr_(cr), staging_(std::move(staging)) {}
  void FillBlack(const Rect& area) override;
  void Copy(const PixelView& picture, Point at) override;
  void Stretch(const PixelView& picture, const Rect& to) override;

 private:
  cairo_t* cr_;
  StagingSurface staging_;
};

}  // namespace platform::linux_impl
