// The preview window of another program, by its X11 window id. Every request runs
// under an X error trap: the window may vanish between any two of them, and an
// untrapped error would end the program.

#include <X11/Xlib.h>
#include <cairo-xlib.h>
#include <gdk/gdkx.h>

#include <limits>

#include "platform/linux/x11/cairo_painter.h"
#include "platform/linux/x11/x_errors.h"
#include "platform/window_system.h"

namespace platform {
namespace {

using linux_impl::ErrorTrap;
using linux_impl::kLargestXid;

GdkDisplay* X11Display() {
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr && GDK_IS_X11_DISPLAY(display) ? display : nullptr;
}

// The window's attributes; false when `id` names no window or there is no display.
bool Attributes(std::uint64_t id, XWindowAttributes& attributes) {
  GdkDisplay* display = X11Display();
  if (id == 0 || id > kLargestXid || display == nullptr) return false;
  ErrorTrap trap(display);
  const Status ok = XGetWindowAttributes(gdk_x11_display_get_xdisplay(display),
                                         static_cast<::Window>(id), &attributes);
  return !trap.Failed() && ok != 0;
}

}  // namespace

bool ForeignWindowExists(std::uint64_t id) {
  XWindowAttributes attributes;
  return Attributes(id, attributes);
}

bool ForeignWindowVisible(std::uint64_t id) {
  XWindowAttributes attributes;
  // IsViewable: mapped, and so is every ancestor.
  return Attributes(id, attributes) && attributes.map_state == IsViewable;
}

std::optional<Size> ForeignWindowSize(std::uint64_t id) {
  XWindowAttributes attributes;
  if (!Attributes(id, attributes)) return std::nullopt;
  return Size{attributes.width, attributes.height};
}

bool DrawIntoForeignWindow(std::uint64_t id, const PixelView& picture, Size size) {
  XWindowAttributes attributes;
  if (!Attributes(id, attributes)) return false;
  if (size.width <= 0 || size.height <= 0) return true;
  GdkDisplay* display = X11Display();
  ErrorTrap trap(display);
  cairo_surface_t* target =
      cairo_xlib_surface_create(gdk_x11_display_get_xdisplay(display), static_cast<::Window>(id),
                                attributes.visual, size.width, size.height);
  cairo_t* cr = cairo_create(target);
  linux_impl::CairoPainter painter(cr);
  painter.Stretch(picture, Rect{0, 0, size.width, size.height});
  cairo_destroy(cr);
  cairo_surface_flush(target);
  cairo_surface_destroy(target);
  return !trap.Failed();
}

}  // namespace platform
