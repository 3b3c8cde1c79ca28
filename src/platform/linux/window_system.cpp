// The slideshow's windows and message loop on Linux, whatever the display protocol.
// GLib's main context is the message queue: the driver's source carries input, and
// three sources of our own carry what Windows queues itself: the timers, the paints
// and the quit message. The window system is the first driver of the list whose
// display answers, or the one the command line asked for.

#include "platform/window_system.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/linux/window_driver.h"

namespace platform {
namespace {

// Source priorities: timers beside input (the display's events), then paints (as
// GTK's own redraw), then the quit message, so everything posted before a quit is
// handled first.
constexpr int kTimerPriority = G_PRIORITY_DEFAULT;
constexpr int kPaintPriority = G_PRIORITY_HIGH_IDLE + 20;  // GDK_PRIORITY_REDRAW
constexpr int kQuitPriority = G_PRIORITY_LOW;

// Wayland first: it serves only where the compositor offers layer shell.
const linux_impl::WindowDriver* const kDrivers[] = {
#if PHOTOSCR_WAYLAND
    &linux_impl::kWaylandDriver,
#endif
    &linux_impl::kX11Driver};

const linux_impl::WindowDriver* g_driver = nullptr;  // set once initialised
const char* g_wanted = nullptr;                      // a driver the command line asked for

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

// --- paints ---------------------------------------------------------------------

// Windows waiting for their paint, oldest first; one paint per dispatch, like WM_PAINT.
std::vector<WindowState*> g_dirty;
GSource* g_paint_source = nullptr;

void UpdatePaintSource() {
  if (g_paint_source != nullptr) g_source_set_ready_time(g_paint_source, g_dirty.empty() ? -1 : 0);
}

gboolean DispatchPaint(GSource*, GSourceFunc, gpointer) {
  if (!g_dirty.empty()) {
    WindowState* state = g_dirty.front();
    g_dirty.erase(g_dirty.begin());
    UpdatePaintSource();
    state->Paint();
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

// --- timers -----------------------------------------------------------------------

struct TimerSource {
  GSource base;
  WindowState* window;
  std::uint32_t id;
  gint64 period_us;
  gint64 due_us;
};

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

}  // namespace

namespace linux_impl {

void QueuePaint(WindowState* state) {
  EnsurePaintSource();
  if (std::find(g_dirty.begin(), g_dirty.end(), state) == g_dirty.end()) g_dirty.push_back(state);
  UpdatePaintSource();
}

void ForgetMessages(WindowState& state) {
  for (auto& [id, source] : state.timers) DropTimer(source);
  state.timers.clear();
  g_dirty.erase(std::remove(g_dirty.begin(), g_dirty.end(), &state), g_dirty.end());
  UpdatePaintSource();
}

}  // namespace linux_impl

// --- windows --------------------------------------------------------------------

Window::Window(std::unique_ptr<WindowState> state) : state_(std::move(state)) {}

namespace {

// The driver's window `id` (0: the whole screen's), adopted as Window::Adopt says.
std::unique_ptr<Window> AdoptThroughDriver(std::uint64_t id, WindowHandler& handler) {
  if (g_driver == nullptr) return nullptr;
  std::unique_ptr<WindowState> state = g_driver->adopt(id, handler);
  if (!state) return nullptr;
  std::unique_ptr<Window> result = WindowState::Own(std::move(state));
  handler.OnCreate(*result);
  result->Invalidate();
  return result;
}

}  // namespace

Window::~Window() { Destroy(); }

std::unique_ptr<Window> Window::Create(const Rect& area, WindowHandler& handler) {
  if (area.empty() || g_driver == nullptr) return nullptr;
  std::unique_ptr<WindowState> state = g_driver->create(area, handler);
  if (!state) return nullptr;
  WindowState& created = *state;
  std::unique_ptr<Window> result(new Window(std::move(state)));
  handler.OnCreate(*result);
  if (result->Exists()) created.Show();
  return result;
}

std::unique_ptr<Window> Window::CreateOrdinary(const Size& size, const char* title, WindowHandler& handler) {
  if (size.width <= 0 || size.height <= 0 || g_driver == nullptr) return nullptr;
  std::unique_ptr<WindowState> state = g_driver->create_ordinary(size, title != nullptr ? title : "", handler);
  if (!state) return nullptr;
  WindowState& created = *state;
  std::unique_ptr<Window> result(new Window(std::move(state)));
  handler.OnCreate(*result);
  if (result->Exists()) created.Show();
  return result;
}

std::unique_ptr<Window> Window::Adopt(std::uint64_t id, WindowHandler& handler) {
  if (id == 0) return nullptr;
  return AdoptThroughDriver(id, handler);
}

std::unique_ptr<Window> Window::AdoptScreen(WindowHandler& handler) {
  return AdoptThroughDriver(0, handler);
}

bool Window::Exists() const { return state_->Alive(); }

Rect Window::Area() const { return Exists() ? state_->area : Rect{}; }

void Window::Invalidate() {
  if (Exists()) linux_impl::QueuePaint(state_.get());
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

bool Window::ForceForeground() { return Exists() && state_->ForceForeground(); }

void Window::Destroy() { state_->Release(); }

// --- the window system ------------------------------------------------------------

bool ChooseWindowSystem(const char* name) {
  for (const linux_impl::WindowDriver* driver : kDrivers) {
    if (std::strcmp(driver->name, name) == 0) {
      g_wanted = driver->name;
      return true;
    }
  }
  return false;
}

const char* WindowSystemName() { return g_driver != nullptr ? g_driver->name : nullptr; }

bool InitializeWindowSystem() {
  if (g_driver != nullptr) return true;
  for (const linux_impl::WindowDriver* driver : kDrivers) {
    if (g_wanted != nullptr && std::strcmp(driver->name, g_wanted) != 0) continue;
    if (driver->initialize()) {
      g_driver = driver;
      return true;
    }
  }
  return false;
}

Bitmap CreateFrameBitmap(std::int32_t width, std::int32_t height) {
  if (g_driver == nullptr) return Bitmap(width, height, 32);
  return g_driver->create_frame_bitmap(width, height);
}

void PrepareFrameBitmap(Bitmap& frame) {
  if (g_driver != nullptr && g_driver->prepare_frame_bitmap != nullptr) g_driver->prepare_frame_bitmap(frame);
}

std::unique_ptr<IdleWatch> WatchIdle(std::uint32_t seconds, std::function<void()> idle,
                                     std::function<void()> resumed) {
  if (g_driver == nullptr || g_driver->watch_idle == nullptr || seconds == 0) return nullptr;
  return g_driver->watch_idle(seconds, std::move(idle), std::move(resumed));
}

std::vector<Rect> Monitors() { return g_driver != nullptr ? g_driver->monitors() : std::vector<Rect>{}; }

Point CursorPosition() { return g_driver != nullptr ? g_driver->cursor_position() : Point{}; }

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
  // Neither X11 nor Wayland has a flag for a screensaver run by another program: the
  // full-screen windows and their grab are what keeps other programs out.
  (void)running;
}

}  // namespace platform
