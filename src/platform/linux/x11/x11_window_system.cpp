// The X11 window system, on GDK 3: GDK's event source carries the input of our
// windows into GLib's main context, the message queue of window_system.cpp.

#include <X11/Xlib.h>
#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>

#include "platform/linux/window_driver.h"
#include "platform/linux/x11/cairo_painter.h"
#include "platform/linux/x11/x11_window.h"
#include "platform/linux/x11/x_errors.h"
#include "platform/linux/x11/x_frame.h"

namespace platform {
namespace {

using linux_impl::CairoPainter;

// One wheel notch, as Windows counts it (WHEEL_DELTA).
constexpr std::int32_t kWheelNotch = 120;
constexpr std::uint32_t kKeyF10 = kKeyF1 + 9;
// A grab refused because another program holds the keyboard or pointer is tried
// this often, this far apart: about a second, as long as a user holds a shortcut.
constexpr int kGrabAttempts = 20;
constexpr gulong kGrabRetryPauseUs = 50'000;
bool g_initialized = false;

// --- display helpers ------------------------------------------------------------

GdkDisplay* Display() { return g_initialized ? gdk_display_get_default() : nullptr; }

::Display* XDisplay() { return gdk_x11_display_get_xdisplay(Display()); }

// Where the primary monitor's top left lies in root-window coordinates: virtual-screen
// coordinates are relative to it, as they are on Windows.
Point PrimaryOrigin() {
  GdkDisplay* display = Display();
  if (display == nullptr) return Point{};
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  if (primary == nullptr && gdk_display_get_n_monitors(display) > 0) primary = gdk_display_get_monitor(display, 0);
  if (primary == nullptr) return Point{};
  GdkRectangle geometry;
  gdk_monitor_get_geometry(primary, &geometry);
  return Point{geometry.x, geometry.y};
}

Point ToVirtualScreen(Point root) {
  const Point origin = PrimaryOrigin();
  return Point{root.x - origin.x, root.y - origin.y};
}

// Errors of requests about another program's window, which may vanish at any time.
class ErrorTrap : public linux_impl::ErrorTrap {
 public:
  ErrorTrap() : linux_impl::ErrorTrap(Display()) {}
};

GdkCursor* BlankCursor() {
  static GdkCursor* cursor = gdk_cursor_new_for_display(Display(), GDK_BLANK_CURSOR);
  return cursor;
}

std::uint32_t VirtualKeyOfKeyval(guint keyval) { return linux_impl::VirtualKeyOfKeysym(keyval); }

// The virtual key of a physical key: the first of its symbols, unshifted and in any
// layout group, that has one (so a Cyrillic layout still gives the Latin letter codes).
std::uint32_t VirtualKeyOf(const GdkEventKey& event) {
  std::uint32_t key = VirtualKeyOfKeyval(event.keyval);
  GdkKeymap* keymap = gdk_keymap_get_for_display(Display());
  GdkKeymapKey* keys = nullptr;
  guint* keyvals = nullptr;
  gint count = 0;
  if (gdk_keymap_get_entries_for_keycode(keymap, event.hardware_keycode, &keys, &keyvals,
                                         &count)) {
    std::uint32_t unshifted = kKeyUnknown;
    for (gint i = 0; i < count && unshifted == kKeyUnknown; ++i) {
      if (keys[i].level == 0) unshifted = VirtualKeyOfKeyval(keyvals[i]);
    }
    if (unshifted != kKeyUnknown) key = unshifted;
    g_free(keys);
    g_free(keyvals);
  }
  return key;
}

MouseButton ButtonOf(guint button) {
  switch (button) {
    case 1:
      return MouseButton::Left;
    case 2:
      return MouseButton::Middle;
    case 3:
      return MouseButton::Right;
    default:
      return MouseButton::Other;
  }
}

// --- windows --------------------------------------------------------------------

struct X11Window final : WindowState {
  bool Alive() const override { return window != nullptr || adopted != 0; }
  void Show() override;
  void Paint() override;
  void Release() override;
  bool ForceForeground() override;

  GdkWindow* window = nullptr;  // ours; null once the window is destroyed
  ::Window adopted = 0;         // a window of another program; 0 when none or gone
  long adopted_mask = 0;        // the events we had selected on it before
  bool ordinary = false;        // a decorated window of the desktop's placing
  // Puts frames into the window; null until the first paint, and for a window whose
  // visual needs cairo's conversion.
  std::shared_ptr<linux_impl::FrameTarget> target;
  bool target_tried = false;
};

X11Window* g_grab_owner = nullptr;

Rect ClientRect(const X11Window& state) {
  return Rect{0, 0, state.area.width(), state.area.height()};
}

// The X window drawn into; 0 when there is none (gone, or not realised yet).
::Window XidOf(const X11Window& state) {
  if (state.adopted != 0) return state.adopted;
  return state.window == nullptr || gdk_window_is_destroyed(state.window) ? 0 : GDK_WINDOW_XID(state.window);
}

// Paints through cairo onto the window itself: for a visual our pictures do not
// match, which cairo converts to.
void PaintThroughCairo(X11Window* state, ::Window xid, const Rect& client) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(XDisplay(), xid, &attributes) == 0) return;
  cairo_surface_t* surface = cairo_xlib_surface_create(XDisplay(), xid, attributes.visual, client.width(),
                                                       client.height());
  cairo_t* cr = cairo_create(surface);
  CairoPainter painter(cr);
  state->handler->OnPaint(painter, client);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  XSync(XDisplay(), False);
}

// Paints the window now, as WM_PAINT does: the frame goes straight into the window,
// and the paint ends when the server has drawn it. A window that is not on screen is
// painted too (nothing shows), so whoever waits for the paint is never left waiting.
void PaintNow(X11Window* state) {
  const ::Window xid = XidOf(*state);
  if (xid == 0) return;
  const Rect client = ClientRect(*state);
  // Another program's window may vanish under any request.
  std::optional<ErrorTrap> trap;
  if (state->adopted != 0) trap.emplace();
  if (!state->target_tried) {
    state->target_tried = true;
    state->target = linux_impl::FrameTarget::For(XDisplay(), xid);
  }
  // Kept here: the handler may destroy its window while it paints.
  std::shared_ptr<linux_impl::FrameTarget> target = state->target;
  if (!target) {
    PaintThroughCairo(state, xid, client);
    return;
  }
  std::unique_ptr<Painter> painter = target->BeginPaint();
  state->handler->OnPaint(*painter, client);
  target->Finish();
}

void ReleaseAdopted(X11Window& state, bool gone);

// Our windows by their GDK window, for the events GDK hands us.
std::map<GdkWindow*, X11Window*> g_windows;

// Lets go of everything the window holds; `destroy_window` is false when the window
// is already being destroyed from outside.
void ReleaseWindow(X11Window& state, bool destroy_window) {
  if (state.adopted != 0) {
    ReleaseAdopted(state, false);
    return;
  }
  if (state.window == nullptr) return;
  linux_impl::ForgetMessages(state);
  if (g_grab_owner == &state) {
    gdk_seat_ungrab(gdk_display_get_default_seat(Display()));
    g_grab_owner = nullptr;
  }
  state.target.reset();
  state.target_tried = false;
  GdkWindow* window = std::exchange(state.window, nullptr);
  g_windows.erase(window);
  if (destroy_window && !gdk_window_is_destroyed(window)) gdk_window_destroy(window);
  g_object_unref(window);
}

// The area of an ordinary window follows the desktop's moves and resizes; a change of
// size is reported and painted.
void OnConfigure(X11Window* state, const GdkEventConfigure& event) {
  if (!state->ordinary) return;
  gint x = 0;
  gint y = 0;
  gdk_window_get_origin(state->window, &x, &y);
  const Point at = ToVirtualScreen(Point{x, y});
  const Rect area{at.x, at.y, at.x + event.width, at.y + event.height};
  const bool resized = area.width() != state->area.width() || area.height() != state->area.height();
  state->area = area;
  if (resized) {
    state->handler->OnResize(area);  // may destroy the window
    if (state->window != nullptr) linux_impl::QueuePaint(state);
  }
}

void OnKeyPress(X11Window* state, const GdkEventKey& event) {
  const std::uint32_t key = VirtualKeyOf(event);
  const bool system = (event.state & GDK_MOD1_MASK) != 0 || key == kKeyAlt || key == kKeyF10;
  state->handler->OnKeyDown(key, system);
}

void OnScroll(X11Window* state, const GdkEventScroll& event) {
  WindowHandler* handler = state->handler;
  switch (event.direction) {
    case GDK_SCROLL_UP:
      handler->OnWheel(kWheelNotch, false);
      break;
    case GDK_SCROLL_DOWN:
      handler->OnWheel(-kWheelNotch, false);
      break;
    case GDK_SCROLL_LEFT:
      handler->OnWheel(-kWheelNotch, true);
      break;
    case GDK_SCROLL_RIGHT:
      handler->OnWheel(kWheelNotch, true);
      break;
    case GDK_SCROLL_SMOOTH:
      // Smooth deltas are in notches, positive towards the user.
      if (event.delta_y != 0) {
        handler->OnWheel(static_cast<std::int32_t>(std::lround(-event.delta_y * kWheelNotch)), false);
      } else if (event.delta_x != 0) {
        handler->OnWheel(static_cast<std::int32_t>(std::lround(event.delta_x * kWheelNotch)), true);
      }
      break;
  }
}

// Every event GDK reads comes here; those of other windows go on to GTK, for the
// dialogs a process may show beside these windows.
void DispatchEvent(GdkEvent* event, gpointer) {
  auto found = g_windows.find(event->any.window);
  if (found == g_windows.end()) {
    gtk_main_do_event(event);
    return;
  }
  X11Window* state = found->second;
  switch (event->type) {
    case GDK_EXPOSE:
      // Painted straight into the window, whatever part was exposed.
      linux_impl::QueuePaint(state);
      break;
    case GDK_KEY_PRESS:
      OnKeyPress(state, event->key);
      break;
    case GDK_MOTION_NOTIFY:
      state->handler->OnMouseMove(ToVirtualScreen(Point{static_cast<std::int32_t>(std::floor(event->motion.x_root)),
                                                        static_cast<std::int32_t>(std::floor(event->motion.y_root))}));
      break;
    case GDK_BUTTON_PRESS:
      // The second and third press of a double or triple click come as their own
      // events (GDK_2BUTTON_PRESS) after the plain press; one press is one press.
      state->handler->OnButtonDown(ButtonOf(event->button.button));
      break;
    case GDK_BUTTON_RELEASE:
      state->handler->OnButtonUp(ButtonOf(event->button.button));
      break;
    case GDK_SCROLL:
      OnScroll(state, event->scroll);
      break;
    case GDK_CONFIGURE:
      OnConfigure(state, event->configure);
      break;
    case GDK_DELETE:
      state->handler->OnClose();  // the owner decides whether the window goes
      break;
    case GDK_DESTROY:
      ReleaseWindow(*state, false);
      break;
    default:
      break;
  }
}

// A window of ours over `area` (root-window coordinates) that reports the events of a
// slideshow window.
GdkWindow* NewWindow(GdkWindowType type, const GdkRectangle& area, bool placed, X11Window* state) {
  GdkWindowAttr attributes{};
  attributes.x = area.x;
  attributes.y = area.y;
  attributes.width = area.width;
  attributes.height = area.height;
  attributes.wclass = GDK_INPUT_OUTPUT;
  attributes.window_type = type;
  attributes.event_mask = GDK_EXPOSURE_MASK | GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                          GDK_BUTTON_RELEASE_MASK | GDK_SCROLL_MASK | GDK_KEY_PRESS_MASK | GDK_STRUCTURE_MASK;
  // The program's name and class, as desktops and tools find its windows by.
  attributes.wmclass_name = const_cast<gchar*>("photoscr");
  attributes.wmclass_class = const_cast<gchar*>("Photoscr");
  GdkWindow* window = gdk_window_new(nullptr, &attributes, GDK_WA_WMCLASS | (placed ? GDK_WA_X | GDK_WA_Y : 0));
  // GTK, started for a dialog after us, takes GDK's events for itself; ours go first.
  gdk_event_handler_set(DispatchEvent, nullptr, nullptr);
  // Our own reference: the one gdk_window_new gives goes with the window's destruction.
  state->window = GDK_WINDOW(g_object_ref(window));
  g_windows[window] = state;
  return window;
}

// Windows of other programs that we draw into.
std::vector<X11Window*> g_adopted;

// The window's rectangle in virtual-screen coordinates; empty when it is gone.
Rect AdoptedArea(::Window xid) {
  ErrorTrap trap;
  XWindowAttributes attributes;
  if (XGetWindowAttributes(XDisplay(), xid, &attributes) == 0) return Rect{};
  int x = 0;
  int y = 0;
  ::Window child = 0;
  if (!XTranslateCoordinates(XDisplay(), xid, attributes.root, 0, 0, &x, &y, &child)) return Rect{};
  const Point at = ToVirtualScreen(Point{x, y});
  return Rect{at.x, at.y, at.x + attributes.width, at.y + attributes.height};
}

void ReleaseAdopted(X11Window& state, bool gone) {
  const ::Window xid = std::exchange(state.adopted, 0);
  if (xid == 0) return;
  g_adopted.erase(std::remove(g_adopted.begin(), g_adopted.end(), &state), g_adopted.end());
  linux_impl::ForgetMessages(state);
  state.target.reset();
  state.target_tried = false;
  if (!gone) {
    ErrorTrap trap;
    XSelectInput(XDisplay(), xid, state.adopted_mask);
  }
}

// Paints, size changes and the end of the windows we adopted, straight from the X
// events: GDK knows nothing of those windows and would drop the events.
GdkFilterReturn FilterAdopted(GdkXEvent* native, GdkEvent*, gpointer) {
  const XEvent& event = *static_cast<XEvent*>(native);
  for (X11Window* state : g_adopted) {
    if (event.type == Expose && event.xexpose.window == state->adopted) {
      if (event.xexpose.count == 0) linux_impl::QueuePaint(state);
      return GDK_FILTER_CONTINUE;
    }
    if (event.type == ConfigureNotify && event.xconfigure.window == state->adopted) {
      const Rect area = AdoptedArea(state->adopted);
      if (area.empty()) return GDK_FILTER_CONTINUE;
      const bool resized = area.width() != state->area.width() || area.height() != state->area.height();
      state->area = area;
      if (resized) {
        state->handler->OnResize(area);  // may destroy the window: touch nothing after it
        if (std::find(g_adopted.begin(), g_adopted.end(), state) != g_adopted.end()) linux_impl::QueuePaint(state);
      }
      return GDK_FILTER_CONTINUE;
    }
    if (event.type == DestroyNotify && event.xdestroywindow.window == state->adopted) {
      ReleaseAdopted(*state, true);
      state->handler->OnClose();
      return GDK_FILTER_CONTINUE;
    }
  }
  return GDK_FILTER_CONTINUE;
}

void X11Window::Show() {
  if (window != nullptr) gdk_window_show(window);
}

void X11Window::Paint() { PaintNow(this); }

void X11Window::Release() { ReleaseWindow(*this, true); }

bool X11Window::ForceForeground() {
  if (window == nullptr) return false;  // another program's window
  gdk_window_show(window);
  gdk_window_raise(window);
  gdk_window_focus(window, GDK_CURRENT_TIME);
  // Without the grab, keys would go to whatever window has the focus or lies under
  // the pointer. Events over our other windows still reach those windows. Another
  // program may hold the keyboard for a moment (a desktop shortcut that started us
  // is still down), so a refused grab is tried again for a short while.
  GdkSeat* seat = gdk_display_get_default_seat(Display());
  for (int attempt = 0; attempt < kGrabAttempts; ++attempt) {
    if (attempt > 0) g_usleep(kGrabRetryPauseUs);
    const GdkGrabStatus status = gdk_seat_grab(seat, window, GDK_SEAT_CAPABILITY_ALL, TRUE,
                                               BlankCursor(), nullptr, nullptr, nullptr);
    if (status == GDK_GRAB_SUCCESS) {
      g_grab_owner = this;
      return true;
    }
    if (status != GDK_GRAB_ALREADY_GRABBED && status != GDK_GRAB_FROZEN) return false;
  }
  return false;
}

std::unique_ptr<WindowState> X11Create(const Rect& area, WindowHandler& handler) {
  auto state = std::make_unique<X11Window>();
  state->handler = &handler;
  state->area = area;
  // A pop-up (override-redirect) window is placed by us, not by a window manager,
  // has no frame and lies above the others.
  const Point origin = PrimaryOrigin();
  GdkWindow* window = NewWindow(GDK_WINDOW_TEMP, {area.left + origin.x, area.top + origin.y, area.width(),
                                                   area.height()},
                                true, state.get());
  gdk_window_set_cursor(window, BlankCursor());
  return state;
}

std::unique_ptr<WindowState> X11CreateOrdinary(const Size& size, const char* title, WindowHandler& handler) {
  auto state = std::make_unique<X11Window>();
  state->handler = &handler;
  state->ordinary = true;
  state->area = Rect{0, 0, size.width, size.height};
  GdkWindow* window = NewWindow(GDK_WINDOW_TOPLEVEL, {0, 0, size.width, size.height}, false, state.get());
  gdk_window_set_title(window, title);
  return state;
}

std::unique_ptr<WindowState> X11Adopt(std::uint64_t id, WindowHandler& handler) {
  if (id > linux_impl::kLargestXid) return nullptr;
  // 0: the root window, which covers the whole screen.
  const ::Window xid = id == 0 ? DefaultRootWindow(XDisplay()) : static_cast<::Window>(id);
  XWindowAttributes attributes;
  {
    ErrorTrap trap;
    if (XGetWindowAttributes(XDisplay(), xid, &attributes) == 0) return nullptr;
    // Paints and size changes only, beside whatever else this connection already
    // asked of the window (GDK watches the root window's properties).
    XSelectInput(XDisplay(), xid, attributes.your_event_mask | ExposureMask | StructureNotifyMask);
  }
  const Rect area = AdoptedArea(xid);
  if (area.empty()) return nullptr;
  static const bool filtering = (gdk_window_add_filter(nullptr, FilterAdopted, nullptr), true);
  (void)filtering;
  auto state = std::make_unique<X11Window>();
  state->handler = &handler;
  state->adopted = xid;
  state->adopted_mask = attributes.your_event_mask;
  state->area = area;
  g_adopted.push_back(state.get());
  return state;
}

bool X11Initialize() {
  if (g_initialized) return true;
  // Window numbers, grabs and the preview window are X11's; under Wayland without
  // layer shell this runs on its X server.
  gdk_set_allowed_backends("x11");
  // Everything is painted from our own memory, so GDK needs no OpenGL; without this
  // it loads the system's GL stack at start (tens of megabytes, a tenth of a second).
  // GDK reads the variable while it initialises; a value the user set stays.
  const bool set_gl = std::getenv("GDK_GL") == nullptr && setenv("GDK_GL", "disable", 0) == 0;
  // GDK alone: the slideshow's windows need no widgets, and GTK's themes and settings
  // would cost memory and start-up time. Dialogs start GTK themselves when they run.
  const bool started = gdk_init_check(nullptr, nullptr);
  if (set_gl) unsetenv("GDK_GL");  // not for the programs we start
  if (!started) return false;
  gdk_event_handler_set(DispatchEvent, nullptr, nullptr);
  g_initialized = GDK_IS_X11_DISPLAY(gdk_display_get_default());
  return g_initialized;
}

std::vector<Rect> X11Monitors() {
  std::vector<Rect> monitors;
  GdkDisplay* display = Display();
  if (display == nullptr) return monitors;
  const Point origin = PrimaryOrigin();
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkRectangle geometry;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &geometry);
    const Point at{geometry.x - origin.x, geometry.y - origin.y};
    monitors.push_back(Rect{at.x, at.y, at.x + geometry.width, at.y + geometry.height});
  }
  return monitors;
}

Point X11CursorPosition() {
  GdkDisplay* display = Display();
  if (display == nullptr) return Point{};
  gint x = 0;
  gint y = 0;
  gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(display)), nullptr,
                          &x, &y);
  return ToVirtualScreen(Point{x, y});
}

Bitmap X11CreateFrameBitmap(std::int32_t width, std::int32_t height) {
  return Bitmap(width, height, 32, false, linux_impl::SharedMemoryFor(XDisplay()));
}

}  // namespace

const linux_impl::WindowDriver linux_impl::kX11Driver = {
    "x11",    X11Initialize, X11Create,         X11CreateOrdinary,
    X11Adopt, X11Monitors,   X11CursorPosition, X11CreateFrameBitmap,
    nullptr,  nullptr,
};

std::uint64_t x11::NativeId(const Window& window) {
  if (!window.Exists()) return 0;
  const auto* state = dynamic_cast<const X11Window*>(&WindowState::Of(window));
  return state != nullptr ? XidOf(*state) : 0;
}

}  // namespace platform
