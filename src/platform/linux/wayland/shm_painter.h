#pragma once
// A Painter that draws straight into pixels in memory (a Wayland shared-memory
// buffer, 32-bit XRGB in the byte order of our pictures), `scale` buffer pixels to
// one window pixel (an output's buffer scale).

#include <cstdint>

#include "platform/window_system.h"

namespace platform::linux_impl {

struct PixelTarget {
  std::int32_t width = 0;   // buffer pixels
  std::int32_t height = 0;  // buffer pixels
  std::int32_t stride = 0;  // bytes
  std::uint8_t* pixels = nullptr;
};

// The smallest rectangle that holds every pixel of `picture` that is not black (the
// unused fourth byte aside); empty for an all-black picture. Reads the black border
// and little more, so it costs next to nothing for a photo that fills the picture.
[[nodiscard]] Rect LitArea(const PixelView& picture);

class MemoryPainter final : public Painter {
 public:
  MemoryPainter(const PixelTarget& target, std::int32_t scale) : target_(target), scale_(scale < 1 ? 1 : scale) {}
  void FillBlack(const Rect& area) override;
  void Copy(const PixelView& picture, Point at) override;
  void Stretch(const PixelView& picture, const Rect& to) override;

 private:
  [[nodiscard]] Rect Scaled(const Rect& area) const {
    return Rect{area.left * scale_, area.top * scale_, area.right * scale_, area.bottom * scale_};
  }
  PixelTarget target_;
  std::int32_t scale_;
};

}  // namespace platform::linux_impl
