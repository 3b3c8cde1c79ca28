#pragma once
// What the Linux window systems share. GLib's main context is the message queue of
// every one of them: each driver adds the source that carries its display's input,
// and window_system.cpp owns the sources that carry what Windows queues itself (the
// timers, the paints and the quit message). A driver implements the windows of one
// display protocol (X11, Wayland) behind this interface; the first driver of the
// list whose display can be reached serves the whole run.

#include <glib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/bitmap.h"
#include "platform/window_system.h"

namespace platform {

// One window of a driver. Its handler, area and timers are kept here, the rest by
// the driver's own subclass.
struct WindowState {
  virtual ~WindowState() = default;
  // False once the window is destroyed (by Release or from outside).
  [[nodiscard]] virtual bool Alive() const = 0;
  // Shows a window just created, after its handler's OnCreate.
  virtual void Show() {}
  // Paints the whole window now through handler->OnPaint; returns when the display
  // has taken the frame (or at once when the window cannot be painted).
  virtual void Paint() = 0;
  // Destroys the window (or lets go of an adopted one) and everything it holds; safe
  // more than once. The driver calls linux_impl::ForgetMessages first.
  virtual void Release() = 0;
  virtual bool ForceForeground() { return false; }
  // The state of `window`, for a driver's own calls on its windows.
  [[nodiscard]] static const WindowState& Of(const Window& window) { return *window.state_; }
  // The window made of `state`.
  [[nodiscard]] static std::unique_ptr<Window> Own(std::unique_ptr<WindowState> state) {
    return std::unique_ptr<Window>(new Window(std::move(state)));
  }

  WindowHandler* handler = nullptr;
  Rect area;
  std::map<std::uint32_t, GSource*> timers;  // our reference to each
};

namespace linux_impl {

// Queues one paint of the window (coalesced until it is painted).
void QueuePaint(WindowState* state);
// Stops the window's timers and drops its queued paint: before the window goes.
void ForgetMessages(WindowState& state);

// The window system of one display protocol. Every call but initialize comes only
// after initialize succeeded.
struct WindowDriver {
  const char* name;  // as the command line names it: "x11", "wayland"
  // Connects to the display; false when this protocol's display is not there.
  bool (*initialize)();
  std::unique_ptr<WindowState> (*create)(const Rect& area, WindowHandler& handler);
  std::unique_ptr<WindowState> (*create_ordinary)(const Size& size, const char* title, WindowHandler& handler);
  // `id` 0: the whole screen's window, where the protocol has one.
  std::unique_ptr<WindowState> (*adopt)(std::uint64_t id, WindowHandler& handler);
  std::vector<Rect> (*monitors)();
  Point (*cursor_position)();
  Bitmap (*create_frame_bitmap)(std::int32_t width, std::int32_t height);
  // Null where a frame shown is never read again after its paint (X11 copies it).
  void (*prepare_frame_bitmap)(Bitmap& frame);
  // Null where the display cannot tell idle time.
  std::unique_ptr<IdleWatch> (*watch_idle)(std::uint32_t seconds, std::function<void()> idle,
                                           std::function<void()> resumed);
};

// The drivers, in the order they are tried.
#if PHOTOSCR_WAYLAND
extern const WindowDriver kWaylandDriver;
#endif
extern const WindowDriver kX11Driver;

// The key code of a key symbol (the X11 / xkb numbering), kKeyUnknown when it has none.
[[nodiscard]] std::uint32_t VirtualKeyOfKeysym(std::uint32_t keysym);

}  // namespace linux_impl
}  // namespace platform
