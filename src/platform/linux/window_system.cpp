// The slideshow's windows and message loop on GTK 3 / X11. GLib's main context
// is the message queue: GDK's event source carries input, and three sources of our
// own carry what Windows queues itself: the timers, the paints and the quit message.

#include "platform/window_system.h"

#include <X11/Xlib.h>
#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>

#include "platform/linux/cairo_painter.h"
#include "platform/linux/x_errors.h"
#include "platform/linux/x_frame.h"

namespace platform {
namespace {

using linux_impl::CairoPainter;

// Source priorities: timers beside input (GDK's events), then paints (as GTK's own
// redraw), then the quit message, so everything posted before a quit is handled first.
constexpr int kTimerPriority = G_PRIORITY_DEFAULT;
constexpr int kPaintPriority = GDK_PRIORITY_REDRAW;
constexpr int kQuitPriority = G_PRIORITY_LOW;
// One wheel notch, as Windows counts it (WHEEL_DELTA).
constexpr std::int32_t kWheelNotch = 120;
// The longest a question to the session manager may take; a missing one costs no more.
constexpr int kSessionCallTimeoutMs = 1000;
constexpr std::uint32_t kKeyF10 = kKeyF1 + 9;
// A grab refused because another program holds the keyboard or pointer is tried
// this often, this far apart: about a second, as long as a user holds a shortcut.
constexpr int kGrabAttempts = 20;
constexpr gulong kGrabRetryPauseUs = 50'000;
// Blocks from this size on get a memory mapping of their own.
constexpr int kLargeBlockBytes = 256 * 1024;

bool g_initialized = false;

// --- the quit message ---------------------------------------------------------

struct QuitState {
  GSource* source = nullptr;
  int posted_code = 0;
  bool received = false;  // dispatched, not yet taken by RunMessageLoop or PumpMessages
  int received_code = 0;
};

QuitState g_quit;

gboolean DispatchQuit(GSource* source, GSourceFunc, gpointer) {
  g_source_set_ready_time(source, -1);
  g_quit.received = true;
  g_quit.received_code = g_quit.posted_code;
  return G_SOURCE_CONTINUE;
}

GSourceFuncs g_quit_funcs = {nullptr, nullptr, DispatchQuit, nullptr, nullptr, nullptr};

GSource* QuitSource() {
  if (g_quit.source == nullptr) {
    g_quit.source = g_source_new(&g_quit_funcs, sizeof(GSource));
    g_source_set_priority(g_quit.source, kQuitPriority);
    g_source_set_ready_time(g_quit.source, -1);
    g_source_attach(g_quit.source, nullptr);
  }
  return g_quit.source;
}

// Takes a quit message that was dispatched; false when there was none.
bool TakeQuit(int& code) {
  if (!g_quit.received) return false;
  g_quit.received = false;
  code = g_quit.received_code;
  return true;
}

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

// Windows virtual-key code of a GDK key symbol, kKeyUnknown when it has none.
std::uint32_t VirtualKeyOfKeyval(guint keyval) {
  if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return 'A' + (keyval - GDK_KEY_a);
  if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return 'A' + (keyval - GDK_KEY_A);
  if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return '0' + (keyval - GDK_KEY_0);
  if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9) return 0x60 + (keyval - GDK_KEY_KP_0);
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24) return kKeyF1 + (keyval - GDK_KEY_F1);
  static const std::map<guint, std::uint32_t> table = {
      {GDK_KEY_BackSpace, kKeyBackspace}, {GDK_KEY_Tab, kKeyTab},
      {GDK_KEY_ISO_Left_Tab, kKeyTab},    {GDK_KEY_Return, kKeyReturn},
      {GDK_KEY_KP_Enter, kKeyReturn},     {GDK_KEY_Shift_L, kKeyShift},
      {GDK_KEY_Shift_R, kKeyShift},       {GDK_KEY_Control_L, kKeyControl},
      {GDK_KEY_Control_R, kKeyControl},   {GDK_KEY_Alt_L, kKeyAlt},
      {GDK_KEY_Alt_R, kKeyAlt},           {GDK_KEY_Meta_L, kKeyAlt},
      {GDK_KEY_Meta_R, kKeyAlt},          {GDK_KEY_ISO_Level3_Shift, kKeyAlt},
      {GDK_KEY_Pause, 0x13},              {GDK_KEY_Caps_Lock, 0x14},
      {GDK_KEY_Escape, kKeyEscape},       {GDK_KEY_space, kKeySpace},
      {GDK_KEY_KP_Space, kKeySpace},      {GDK_KEY_Page_Up, 0x21},
      {GDK_KEY_Page_Down, 0x22},          {GDK_KEY_End, 0x23},
      {GDK_KEY_Home, 0x24},               {GDK_KEY_Left, 0x25},
      {GDK_KEY_Up, 0x26},                 {GDK_KEY_Right, 0x27},
      {GDK_KEY_Down, 0x28},               {GDK_KEY_Print, 0x2C},
      {GDK_KEY_Insert, 0x2D},             {GDK_KEY_Delete, 0x2E},
      {GDK_KEY_Super_L, 0x5B},            {GDK_KEY_Super_R, 0x5C},
      {GDK_KEY_Menu, 0x5D},               {GDK_KEY_KP_Multiply, 0x6A},
      {GDK_KEY_KP_Add, 0x6B},             {GDK_KEY_KP_Subtract, 0x6D},
      {GDK_KEY_KP_Decimal, 0x6E},         {GDK_KEY_KP_Divide, 0x6F},
      {GDK_KEY_Num_Lock, 0x90},           {GDK_KEY_Scroll_Lock, 0x91},
      {GDK_KEY_semicolon, 0xBA},          {GDK_KEY_equal, 0xBB},
      {GDK_KEY_comma, 0xBC},              {GDK_KEY_minus, 0xBD},
      {GDK_KEY_period, 0xBE},             {GDK_KEY_slash, 0xBF},
      {GDK_KEY_grave, 0xC0},              {GDK_KEY_bracketleft, 0xDB},
      {GDK_KEY_backslash, 0xDC},          {GDK_KEY_bracketright, 0xDD},
      {GDK_KEY_apostrophe, 0xDE},
  };
  auto found = table.find(keyval);
  return found == table.end() ? kKeyUnknown : found->second;
}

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

}  // namespace

// --- windows --------------------------------------------------------------------

struct WindowState {
  GdkWindow* window = nullptr;  // ours; null once the window is destroyed
  ::Window adopted = 0;         // a window of another program; 0 when none or gone
  long adopted_mask = 0;        // the events we had selected on it before
  bool ordinary = false;        // a decorated window of the desktop's placing
  WindowHandler* handler = nullptr;
  Rect area;
  std::map<std::uint32_t, GSource*> timers;  // our reference to each
  // Puts frames into the window; null until the first paint, and for a window whose
  // visual needs cairo's conversion.
  std::shared_ptr<linux_impl::FrameTarget> target;
  bool target_tried = false;
};

namespace {

struct TimerSource {
  GSource base;
  WindowState* window;
  std::uint32_t id;
  gint64 period_us;
  gint64 due_us;
};

// Windows waiting for their paint, oldest first; one paint per dispatch, like WM_PAINT.
std::vector<WindowState*> g_dirty;
GSource* g_paint_source = nullptr;
WindowState* g_grab_owner = nullptr;

void UpdatePaintSource() {
  if (g_paint_source != nullptr) g_source_set_ready_time(g_paint_source, g_dirty.empty() ? -1 : 0);
}

void ForgetDirty(WindowState* state) {
  g_dirty.erase(std::remove(g_dirty.begin(), g_dirty.end(), state), g_dirty.end());
  UpdatePaintSource();
}

Rect ClientRect(const WindowState& state) {
  return Rect{0, 0, state.area.width(), state.area.height()};
}

// The X window drawn into; 0 when there is none (gone, or not realised yet).
::Window XidOf(const WindowState& state) {
  if (state.adopted != 0) return state.adopted;
  return state.window == nullptr || gdk_window_is_destroyed(state.window) ? 0 : GDK_WINDOW_XID(state.window);
}

// Paints through cairo onto the window itself: for a visual our pictures do not
// match, which cairo converts to.
void PaintThroughCairo(WindowState* state, ::Window xid, const Rect& client) {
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
void PaintNow(WindowState* state) {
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

gboolean DispatchPaint(GSource*, GSourceFunc, gpointer) {
  if (!g_dirty.empty()) {
    WindowState* state = g_dirty.front();
    g_dirty.erase(g_dirty.begin());
    UpdatePaintSource();
    PaintNow(state);
  }
  UpdatePaintSource();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs g_paint_funcs = {nullptr, nullptr, DispatchPaint, nullptr, nullptr, nullptr};

void EnsurePaintSource() {
  if (g_paint_source != nullptr) return;
  g_paint_source = g_source_new(&g_paint_funcs, sizeof(GSource));
  g_source_set_priority(g_paint_source, kPaintPriority);
  g_source_set_can_recurse(g_paint_source, TRUE);
  g_source_set_ready_time(g_paint_source, -1);
  g_source_attach(g_paint_source, nullptr);
}

gboolean DispatchTimer(GSource* source, GSourceFunc, gpointer) {
  auto* timer = reinterpret_cast<TimerSource*>(source);
  // The next tick is due one period after this one; ticks missed meanwhile are
  // dropped, so a slow handler never finds a queue of them.
  const gint64 now = g_get_monotonic_time();
  timer->due_us += timer->period_us;
  if (timer->due_us <= now) timer->due_us = now + timer->period_us;
  g_source_set_ready_time(source, timer->due_us);
  // The handler may kill this timer or destroy the window: touch nothing after it.
  timer->window->handler->OnTimer(timer->id);
  return G_SOURCE_CONTINUE;
}

GSourceFuncs g_timer_funcs = {nullptr, nullptr, DispatchTimer, nullptr, nullptr, nullptr};

void DropTimer(GSource* source) {
  g_source_destroy(source);
  g_source_unref(source);
}

void ReleaseAdopted(WindowState& state, bool gone);

// Our windows by their GDK window, for the events GDK hands us.
std::map<GdkWindow*, WindowState*> g_windows;

// Lets go of everything the window holds; `destroy_window` is false when the window
// is already being destroyed from outside.
void Release(WindowState& state, bool destroy_window) {
  if (state.adopted != 0) {
    ReleaseAdopted(state, false);
    return;
  }
  if (state.window == nullptr) return;
  for (auto& [id, source] : state.timers) DropTimer(source);
  state.timers.clear();
  ForgetDirty(&state);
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

void QueuePaint(WindowState* state) {
  if (std::find(g_dirty.begin(), g_dirty.end(), state) == g_dirty.end()) g_dirty.push_back(state);
  UpdatePaintSource();
}

// The area of an ordinary window follows the desktop's moves and resizes; a change of
// size is reported and painted.
void OnConfigure(WindowState* state, const GdkEventConfigure& event) {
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
    if (state->window != nullptr) QueuePaint(state);
  }
}

void OnKeyPress(WindowState* state, const GdkEventKey& event) {
  const std::uint32_t key = VirtualKeyOf(event);
  const bool system = (event.state & GDK_MOD1_MASK) != 0 || key == kKeyAlt || key == kKeyF10;
  state->handler->OnKeyDown(key, system);
}

void OnScroll(WindowState* state, const GdkEventScroll& event) {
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
  WindowState* state = found->second;
  switch (event->type) {
    case GDK_EXPOSE:
      // Painted straight into the window, whatever part was exposed.
      QueuePaint(state);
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
      Release(*state, false);
      break;
    default:
      break;
  }
}

}  // namespace

Window::Window(std::unique_ptr<WindowState> state) : state_(std::move(state)) {}

Window::~Window() { Destroy(); }

namespace {

// A window of ours over `area` (root-window coordinates) that reports the events of a
// slideshow window.
GdkWindow* NewWindow(GdkWindowType type, const GdkRectangle& area, bool placed, WindowState* state) {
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
std::vector<WindowState*> g_adopted;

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

void ReleaseAdopted(WindowState& state, bool gone) {
  const ::Window xid = std::exchange(state.adopted, 0);
  if (xid == 0) return;
  g_adopted.erase(std::remove(g_adopted.begin(), g_adopted.end(), &state), g_adopted.end());
  for (auto& [id, source] : state.timers) DropTimer(source);
  state.timers.clear();
  ForgetDirty(&state);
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
  for (WindowState* state : g_adopted) {
    if (event.type == Expose && event.xexpose.window == state->adopted) {
      if (event.xexpose.count == 0) QueuePaint(state);
      return GDK_FILTER_CONTINUE;
    }
    if (event.type == ConfigureNotify && event.xconfigure.window == state->adopted) {
      const Rect area = AdoptedArea(state->adopted);
      if (area.empty()) return GDK_FILTER_CONTINUE;
      const bool resized = area.width() != state->area.width() || area.height() != state->area.height();
      state->area = area;
      if (resized) {
        state->handler->OnResize(area);  // may destroy the window: touch nothing after it
        if (std::find(g_adopted.begin(), g_adopted.end(), state) != g_adopted.end()) QueuePaint(state);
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

}  // namespace

std::unique_ptr<Window> Window::Create(const Rect& area, WindowHandler& handler) {
  if (area.empty() || !g_initialized) return nullptr;
  EnsurePaintSource();
  auto state = std::make_unique<WindowState>();
  state->handler = &handler;
  state->area = area;
  // A pop-up (override-redirect) window is placed by us, not by a window manager,
  // has no frame and lies above the others.
  const Point origin = PrimaryOrigin();
  GdkWindow* window = NewWindow(GDK_WINDOW_TEMP, {area.left + origin.x, area.top + origin.y, area.width(),
                                                   area.height()},
                                true, state.get());
  gdk_window_set_cursor(window, BlankCursor());

  std::unique_ptr<Window> result(new Window(std::move(state)));
  handler.OnCreate(*result);
  if (result->Exists()) gdk_window_show(window);
  return result;
}

std::unique_ptr<Window> Window::CreateOrdinary(const Size& size, const char* title, WindowHandler& handler) {
  if (size.width <= 0 || size.height <= 0 || !g_initialized) return nullptr;
  EnsurePaintSource();
  auto state = std::make_unique<WindowState>();
  state->handler = &handler;
  state->ordinary = true;
  state->area = Rect{0, 0, size.width, size.height};
  GdkWindow* window = NewWindow(GDK_WINDOW_TOPLEVEL, {0, 0, size.width, size.height}, false, state.get());
  gdk_window_set_title(window, title != nullptr ? title : "");

  std::unique_ptr<Window> result(new Window(std::move(state)));
  handler.OnCreate(*result);
  if (result->Exists()) gdk_window_show(window);
  return result;
}

std::uint64_t Window::RootId() { return g_initialized ? DefaultRootWindow(XDisplay()) : 0; }

std::unique_ptr<Window> Window::Adopt(std::uint64_t id, WindowHandler& handler) {
  if (id == 0 || id > linux_impl::kLargestXid || !g_initialized) return nullptr;
  const auto xid = static_cast<::Window>(id);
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
  EnsurePaintSource();
  auto state = std::make_unique<WindowState>();
  state->handler = &handler;
  state->adopted = xid;
  state->adopted_mask = attributes.your_event_mask;
  state->area = area;
  g_adopted.push_back(state.get());

  std::unique_ptr<Window> result(new Window(std::move(state)));
  handler.OnCreate(*result);
  result->Invalidate();
  return result;
}

bool Window::Exists() const { return state_->window != nullptr || state_->adopted != 0; }

Rect Window::Area() const { return Exists() ? state_->area : Rect{}; }

void Window::Invalidate() {
  if (Exists()) QueuePaint(state_.get());
}

void Window::SetTimer(std::uint32_t id, std::uint32_t period_ms) {
  if (!Exists()) return;
  KillTimer(id);
  GSource* source = g_source_new(&g_timer_funcs, sizeof(TimerSource));
  auto* timer = reinterpret_cast<TimerSource*>(source);
  timer->window = state_.get();
  timer->id = id;
  timer->period_us = static_cast<gint64>(std::max<std::uint32_t>(period_ms, 1)) * 1000;
  timer->due_us = g_get_monotonic_time() + timer->period_us;
  g_source_set_priority(source, kTimerPriority);
  // A tick may come due while the previous one is still being handled (a fade
  // dispatches messages); it is delivered then, so the handler can drop it.
  g_source_set_can_recurse(source, TRUE);
  g_source_set_ready_time(source, timer->due_us);
  g_source_attach(source, nullptr);
  state_->timers[id] = source;
}

void Window::KillTimer(std::uint32_t id) {
  auto found = state_->timers.find(id);
  if (found == state_->timers.end()) return;
  DropTimer(found->second);
  state_->timers.erase(found);
}

bool Window::ForceForeground() {
  GdkWindow* window = state_->window;
  if (window == nullptr) return false;  // gone, or another program's window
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
      g_grab_owner = state_.get();
      return true;
    }
    if (status != GDK_GRAB_ALREADY_GRABBED && status != GDK_GRAB_FROZEN) return false;
  }
  return false;
}

void Window::Destroy() { Release(*state_, true); }

std::uint64_t Window::NativeId() const { return XidOf(*state_); }

// --- the window system ------------------------------------------------------------

bool InitializeWindowSystem() {
  if (g_initialized) return true;
  // Window numbers, grabs and the preview window are X11's; under Wayland this
  // runs on its X server.
  gdk_set_allowed_backends("x11");
  // Everything is painted from our own memory, so GDK needs no OpenGL; without this
  // it loads the system's GL stack at start (tens of megabytes, a tenth of a second).
  // GDK reads the variable while it initialises; a value the user set stays.
  const bool set_gl = std::getenv("GDK_GL") == nullptr && setenv("GDK_GL", "disable", 0) == 0;
  // GDK alone: the slideshow's windows need no widgets, and GTK's themes and settings
  // would cost memory and start-up time. Dialogs start GTK themselves when they run.
  // Photos and frames are blocks of megabytes made and freed on every slide. By default
  // malloc raises its mapping threshold once such a block is freed, and later ones land
  // in the heap, which they fragment and keep large: 10 MB and more of peak memory. A
  // fixed threshold maps every large block on its own and gives it back when freed.
  mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
  // The user's locale, as GTK would set it (texts of other programs' windows, titles).
  std::setlocale(LC_ALL, "");
  const bool started = gdk_init_check(nullptr, nullptr);
  if (set_gl) unsetenv("GDK_GL");  // not for the programs we start
  if (!started) return false;
  gdk_event_handler_set(DispatchEvent, nullptr, nullptr);
  g_initialized = GDK_IS_X11_DISPLAY(gdk_display_get_default());
  return g_initialized;
}

std::vector<Rect> Monitors() {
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

Point CursorPosition() {
  GdkDisplay* display = Display();
  if (display == nullptr) return Point{};
  gint x = 0;
  gint y = 0;
  gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(display)), nullptr,
                          &x, &y);
  return ToVirtualScreen(Point{x, y});
}

void PostQuit(int code) {
  g_quit.posted_code = code;
  g_source_set_ready_time(QuitSource(), 0);
}

int RunMessageLoop() {
  QuitSource();
  int code = 0;
  while (!TakeQuit(code)) g_main_context_iteration(nullptr, TRUE);
  return code;
}

void PumpMessages(int count) {
  QuitSource();
  if (!g_main_context_pending(nullptr)) return;
  for (int i = 0; i < count; ++i) {
    g_main_context_iteration(nullptr, FALSE);
    int code = 0;
    if (TakeQuit(code)) {
      PostQuit(code);
      return;
    }
    if (!g_main_context_pending(nullptr)) return;
  }
}

void AnnounceScreensaverRunning(bool running) {
  // An X11 desktop has no flag for a screensaver run by another program: the
  // full-screen windows and their grab are what keeps other programs out.
  (void)running;
}

namespace {

struct ObjectDeleter {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantDeleter {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using Variant = std::unique_ptr<GVariant, VariantDeleter>;

// One call to the session manager; null (and no trace) when it fails.
Variant CallLogin(GDBusConnection* bus, const char* path, const char* interface,
                  const char* method, GVariant* args, const GVariantType* reply_type) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.login1", path, interface, method, args, reply_type,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kSessionCallTimeoutMs, nullptr, &error);
  g_clear_error(&error);
  return Variant(reply);
}

}  // namespace

bool IsWorkstationLocked() {
  GError* error = nullptr;
  std::unique_ptr<GDBusConnection, ObjectDeleter> bus(
      g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error));
  g_clear_error(&error);
  if (!bus) return false;
  Variant session = CallLogin(bus.get(), "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                              "GetSessionByPID", g_variant_new("(u)", static_cast<guint32>(getpid())),
                              G_VARIANT_TYPE("(o)"));
  if (!session) return false;
  const gchar* path = nullptr;
  g_variant_get(session.get(), "(&o)", &path);
  Variant property = CallLogin(bus.get(), path, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.freedesktop.login1.Session", "LockedHint"),
                               G_VARIANT_TYPE("(v)"));
  if (!property) return false;
  GVariant* value = nullptr;
  g_variant_get(property.get(), "(v)", &value);
  Variant owned(value);
  return g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
}

}  // namespace platform
