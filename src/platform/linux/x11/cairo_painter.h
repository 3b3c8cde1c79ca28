#pragma once
// Drawing of our 32-bit pictures onto a cairo context, shared by the screen
// windows and the foreign preview window.

#include <cairo.h>

#include "platform/window_system.h"

namespace platform::linux_impl {

// A Painter over a cairo context that the caller owns and keeps alive.
class CairoPainter final : public Painter {
 public:
  explicit CairoPainter(cairo_t* cr) : cr_(cr) {}
  void FillBlack(const Rect& area) override;
  void Copy(const PixelView& picture, Point at) override;
  void Stretch(const PixelView& picture, const Rect& to) override;

 private:
  cairo_t* cr_;
};

}  // namespace platform::linux_impl
