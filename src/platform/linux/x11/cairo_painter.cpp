#include "platform/linux/x11/cairo_painter.h"

#include <memory>

namespace platform::linux_impl {
namespace {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// The picture as a cairo surface over its own pixels (no copy). RGB24 ignores the
// fourth byte, which 32-bit bitmaps leave at 0. Null for an unusable picture.
Surface WrapPicture(const PixelView& picture) {
  if (picture.pixels == nullptr || picture.width <= 0 || picture.height <= 0 ||
      picture.stride < cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, picture.width)) {
    return nullptr;
  }
  // cairo only reads a source surface; the cast does not let it write.
  auto* data = const_cast<unsigned char*>(picture.pixels);
  Surface surface(cairo_image_surface_create_for_data(data, CAIRO_FORMAT_RGB24, picture.width,
                                                      picture.height, picture.stride));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  return surface;
}

}  // namespace

void CairoPainter::FillBlack(const Rect& area) {
  if (area.empty()) return;
  cairo_save(cr_);
  cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgb(cr_, 0, 0, 0);
  cairo_rectangle(cr_, area.left, area.top, area.width(), area.height());
  cairo_fill(cr_);
  cairo_restore(cr_);
}

void CairoPainter::Copy(const PixelView& picture, Point at) {
  Surface source = WrapPicture(picture);
  if (!source) return;
  cairo_save(cr_);
  cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr_, source.get(), at.x, at.y);
  cairo_rectangle(cr_, at.x, at.y, picture.width, picture.height);
  cairo_fill(cr_);
  cairo_restore(cr_);
}

void CairoPainter::Stretch(const PixelView& picture, const Rect& to) {
  if (to.empty()) return;
  Surface source = WrapPicture(picture);
  if (!source) return;
  cairo_save(cr_);
  cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
  cairo_rectangle(cr_, to.left, to.top, to.width(), to.height());
  cairo_clip(cr_);
  cairo_translate(cr_, to.left, to.top);
  cairo_scale(cr_, static_cast<double>(to.width()) / picture.width,
              static_cast<double>(to.height()) / picture.height);
  cairo_set_source_surface(cr_, source.get(), 0, 0);
  cairo_pattern_t* pattern = cairo_get_source(cr_);
  // Nearest source pixel, as COLORONCOLOR stretching does; PAD keeps the edges solid.
  cairo_pattern_set_filter(pattern, CAIRO_FILTER_NEAREST);
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  cairo_paint(cr_);
  cairo_restore(cr_);
}

}  // namespace platform::linux_impl
