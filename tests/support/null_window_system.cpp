/*
 * Simulates windows, timers, pointer and message loop in one process-wide World, so window
 * handlers can run without a display. The posting functions put closures into the World's queue;
 * DispatchOne runs one of them or paints one dirty window, and what the handler draws ends up as
 * Paint records. Tests name a window by its number, an index into the World's window list, while
 * the program holds a Window object that owns the WindowState behind that index. Reset must come
 * before InitializeWindowSystem, because it clears the initialized flag, without which no window
 * can be created or adopted.
 */
#include "support/null_window_system.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <utility>

namespace platform {

// Owned by its Window object; the World keeps only a raw pointer. The state can outlive the
// simulated window, in which case exists is false and the remaining Window calls have no effect.
struct WindowState {
  int number = 0;
  Rect area;
  WindowHandler* handler = nullptr;
  bool exists = true;
  // A flag rather than a count, so several Invalidate calls before the next dispatch lead to a
  // single paint.
  bool dirty = false;
  bool foreground = false;
  bool adopted = false;
  std::map<std::uint32_t, std::uint32_t> timers;  // id -> period
};

}  // namespace platform

namespace null_window {
namespace {

using platform::Rect;
using platform::WindowState;

struct World {
  std::vector<Rect> monitors;
  platform::Point cursor;
  bool locked = false;
  bool initialized = false;
  std::vector<WindowState*> windows;  // creation order; entries outlive destruction as null
  // Areas as they were at creation or adoption; a later PostResize changes only the WindowState.
  std::vector<Rect> areas;
  std::deque<std::function<void()>> queue;
  std::optional<int> quitCode;     // the first quit posted
  std::optional<int> pendingQuit;  // a quit posted and not yet dispatched
  std::vector<Paint> paints;
  std::function<void(const Paint&)> paintHook;
  std::vector<bool> announcements;
  std::map<std::uint64_t, Rect> foreign;
  int simulatedTicks = 0;
};

World& TheWorld() {
  static World world;
  return world;
}

// Turns a window number into its state. Gives null for a number out of range, a deleted Window
// object and a window that has been destroyed or has vanished.
WindowState* Live(int window) {
  World& world = TheWorld();
  if (window < 0 || window >= static_cast<int>(world.windows.size())) return nullptr;
  WindowState* state = world.windows[static_cast<std::size_t>(window)];
  return state != nullptr && state->exists ? state : nullptr;
}

// Makes a deep copy, so that a record stays valid after the painted picture changes or goes away.
// Rows are copied one by one because the source's stride may include padding: a picture 3 pixels
// wide contributes 12 bytes per row.
platform::Bitmap CopyOf(const platform::PixelView& picture) {
  platform::Bitmap copy(picture.width, picture.height, 32);
  if (copy.empty() || picture.pixels == nullptr) return copy;
  for (int y = 0; y < picture.height; ++y) {
    std::memcpy(copy.row(y), picture.pixels + static_cast<std::ptrdiff_t>(picture.stride) * y,
                static_cast<std::size_t>(picture.width) * 4);
  }
  return copy;
}

class RecordingPainter final : public platform::Painter {
 public:
  explicit RecordingPainter(int window) : window_(window) {}
  void FillBlack(const Rect& area) override { Record(Paint::Kind::black, area, {}); }
  void Copy(const platform::PixelView& picture, platform::Point at) override {
    // The target is the picture's size moved to the given point: 100 by 50 at (10, 20) is recorded
    // as (10, 20, 110, 70).
    Record(Paint::Kind::copy, {at.x, at.y, at.x + picture.width, at.y + picture.height}, CopyOf(picture));
  }
  void Stretch(const platform::PixelView& picture, const Rect& to) override {
    Record(Paint::Kind::stretch, to, CopyOf(picture));
  }

 private:
  void Record(Paint::Kind kind, const Rect& target, platform::Bitmap picture) {
    World& world = TheWorld();
    // Recorded before the hook runs, so the hook already finds this paint in Paints().
    world.paints.push_back(Paint{window_, kind, target, std::move(picture)});
    // The hook may post messages or clear the record; it gets its own copy.
    if (world.paintHook) {
      const Paint paint = world.paints.back();
      world.paintHook(paint);
    }
  }
  int window_;
};

// Captures the number, not the state pointer, and looks the window up at dispatch. A message whose
// window is gone by then is dropped silently instead of reaching a dangling pointer.
void Post(int window, std::function<void(WindowState&)> deliver) {
  TheWorld().queue.push_back([window, deliver = std::move(deliver)] {
    if (WindowState* state = Live(window)) deliver(*state);
  });
}

// What DispatchOne found.
enum class Dispatched { nothing, message, quit };

// Dispatches one waiting message: the queue first, then a paint (paints come when
// nothing else waits, as on the real systems), then a posted quit, whose code it
// gives back.
Dispatched DispatchOne(int& code) {
  World& world = TheWorld();
  if (!world.queue.empty()) {
    // Taken off the queue before it runs: a handler that pumps messages itself would otherwise
    // dispatch the same message again.
    std::function<void()> message = std::move(world.queue.front());
    world.queue.pop_front();
    message();
    return Dispatched::message;
  }
  // One window is painted per call, the earliest created first. Returning right after OnPaint also
  // matters because the handler may create a window, which can reallocate the list being walked.
  for (WindowState* state : world.windows) {
    if (state == nullptr || !state->exists || !state->dirty) continue;
    // Cleared before OnPaint, so that an Invalidate made while painting asks for another paint
    // instead of being lost.
    state->dirty = false;
    RecordingPainter painter(state->number);
    // The whole window is repainted, in its own coordinates: an area of (100, 50, 300, 200) is
    // passed as (0, 0, 200, 150).
    state->handler->OnPaint(painter, Rect{0, 0, state->area.width(), state->area.height()});
    return Dispatched::message;
  }
  if (world.pendingQuit) {
    code = *world.pendingQuit;
    world.pendingQuit.reset();
    return Dispatched::quit;
  }
  return Dispatched::nothing;
}

// The first running timer, as (window, id); nothing when none runs.
std::optional<std::pair<int, std::uint32_t>> NextTimer() {
  // Goes by window number, then by lowest id; the period plays no part. With timers 2 and 5
  // running in one window, 2 is chosen until it is killed.
  for (WindowState* state : TheWorld().windows) {
    if (state != nullptr && state->exists && !state->timers.empty()) {
      return std::make_pair(state->number, state->timers.begin()->first);
    }
  }
  return std::nullopt;
}

}  // namespace

void Reset(std::vector<Rect> monitors, platform::Point cursor, bool locked) {
  World& world = TheWorld();
  // A test may still hold Window objects from before. Marking their states as gone makes them
  // inert, since the new World no longer knows them.
  for (WindowState* state : world.windows) {
    if (state != nullptr) state->exists = false;
  }
  world = World{};
  // Bounding box of all monitors; the first one replaces the empty start value. (0, 0, 1920, 1080)
  // and (-1280, 0, 0, 1024) give (-1280, 0, 1920, 1080).
  Rect all;
  for (const Rect& monitor : monitors) {
    all = all.empty() ? monitor
                      : Rect{std::min(all.left, monitor.left), std::min(all.top, monitor.top),
                             std::max(all.right, monitor.right), std::max(all.bottom, monitor.bottom)};
  }
  // Without monitors there is no root window, and AdoptScreen then returns null.
  if (!all.empty()) world.foreign[kRootWindow] = all;
  world.monitors = std::move(monitors);
  world.cursor = cursor;
  world.locked = locked;
}

void AddForeignWindow(std::uint64_t id, Rect area) { TheWorld().foreign[id] = area; }

bool Adopted(int window) {
  WindowState* state = Live(window);
  return state != nullptr && state->adopted;
}

void PostResize(int window, Rect area) {
  Post(window, [area](WindowState& state) {
    state.area = area;
    state.handler->OnResize(area);
    // OnResize may have destroyed the window, and a destroyed window must not become dirty again.
    if (state.exists) state.dirty = true;
  });
}

void PostVanish(int window) {
  Post(window, [](WindowState& state) {
    // Cleared before OnClose, so the handler already sees Exists() return false.
    state.exists = false;
    state.dirty = false;
    state.timers.clear();
    state.handler->OnClose();
  });
}

const std::vector<Paint>& Paints() { return TheWorld().paints; }
void ClearPaints() { TheWorld().paints.clear(); }
void SetPaintHook(std::function<void(const Paint&)> hook) { TheWorld().paintHook = std::move(hook); }

std::vector<Rect> WindowAreas() { return TheWorld().areas; }
bool WindowExists(int window) { return Live(window) != nullptr; }

std::optional<std::uint32_t> TimerPeriod(int window, std::uint32_t id) {
  WindowState* state = Live(window);
  if (state == nullptr) return std::nullopt;
  auto found = state->timers.find(id);
  if (found == state->timers.end()) return std::nullopt;
  return found->second;
}

bool ForegroundTaken(int window) {
  WindowState* state = Live(window);
  return state != nullptr && state->foreground;
}

std::optional<int> QuitCode() { return TheWorld().quitCode; }
const std::vector<bool>& Announcements() { return TheWorld().announcements; }

void PostKey(int window, std::uint32_t key, bool system) {
  Post(window, [key, system](WindowState& state) { state.handler->OnKeyDown(key, system); });
}
void PostMouseMove(int window, platform::Point screen) {
  Post(window, [screen](WindowState& state) {
    // The pointer moves at dispatch, not when posted, so CursorPosition stays in step with the
    // messages delivered so far.
    TheWorld().cursor = screen;
    state.handler->OnMouseMove(screen);
  });
}
void PostButton(int window, platform::MouseButton button) {
  Post(window, [button](WindowState& state) { state.handler->OnButtonDown(button); });
}
void PostWheel(int window, std::int32_t delta, bool horizontal) {
  Post(window, [delta, horizontal](WindowState& state) { state.handler->OnWheel(delta, horizontal); });
}
void PostClose(int window) {
  // Only tells the handler; the window goes on existing until someone destroys it.
  Post(window, [](WindowState& state) { state.handler->OnClose(); });
}
void PostTimer(int window, std::uint32_t id) {
  Post(window, [id](WindowState& state) {
    // A tick that comes while the previous one is handled is delivered; the handler drops it.
    if (state.timers.count(id) != 0) state.handler->OnTimer(id);
  });
}

int SimulatedTicks() { return TheWorld().simulatedTicks; }

}  // namespace null_window

namespace platform {

using null_window::TheWorld;

Window::Window(std::unique_ptr<WindowState> state) : state_(std::move(state)) {}

Window::~Window() {
  Destroy();
  auto& windows = TheWorld().windows;
  // The slot is set to null, not erased, because erasing would shift the numbers of all later
  // windows.
  std::replace(windows.begin(), windows.end(), state_.get(), static_cast<WindowState*>(nullptr));
}

std::unique_ptr<Window> Window::Create(const Rect& area, WindowHandler& handler) {
  auto& world = TheWorld();
  if (area.empty() || !world.initialized) return nullptr;
  auto state = std::make_unique<WindowState>();
  state->number = static_cast<int>(world.windows.size());
  state->area = area;
  state->handler = &handler;
  world.windows.push_back(state.get());
  world.areas.push_back(area);
  std::unique_ptr<Window> window(new Window(std::move(state)));
  // Runs before Create returns, so the handler must use the reference it gets here; the caller has
  // no pointer yet.
  handler.OnCreate(*window);
  return window;
}

bool Window::Exists() const { return state_->exists; }

void Window::Invalidate() {
  if (state_->exists) state_->dirty = true;
}

void Window::SetTimer(std::uint32_t id, std::uint32_t period_ms) {
  // Setting an id that already runs replaces its period. A period of 0 is stored as 1, which is
  // also what TimerPeriod reports.
  if (state_->exists) state_->timers[id] = std::max<std::uint32_t>(period_ms, 1);
}

void Window::KillTimer(std::uint32_t id) { state_->timers.erase(id); }

bool Window::ForceForeground() {
  // An adopted window belongs to another program and cannot take the foreground.
  if (!state_->exists || state_->adopted) return false;
  state_->foreground = true;
  return true;
}

// Can be called repeatedly, and the destructor does so too. It does not call OnClose.
void Window::Destroy() {
  state_->exists = false;
  state_->dirty = false;
  state_->timers.clear();
}

Rect Window::Area() const { return state_->exists ? state_->area : Rect{}; }

std::unique_ptr<Window> Window::CreateOrdinary(const Size& size, const char*, WindowHandler& handler) {
  if (size.width <= 0 || size.height <= 0) return nullptr;
  return Create(Rect{0, 0, size.width, size.height}, handler);
}

std::unique_ptr<Window> Window::AdoptScreen(WindowHandler& handler) {
  return Adopt(null_window::kRootWindow, handler);
}

std::unique_ptr<Window> Window::Adopt(std::uint64_t id, WindowHandler& handler) {
  auto& world = TheWorld();
  const auto found = world.foreign.find(id);
  if (found == world.foreign.end() || !world.initialized) return nullptr;
  auto state = std::make_unique<WindowState>();
  state->number = static_cast<int>(world.windows.size());
  state->area = found->second;
  state->handler = &handler;
  state->adopted = true;
  world.windows.push_back(state.get());
  world.areas.push_back(found->second);
  std::unique_ptr<Window> window(new Window(std::move(state)));
  handler.OnCreate(*window);
  // An adopted window gets its first paint unasked, whereas Create leaves that to a later
  // Invalidate.
  window->Invalidate();
  return window;
}

Bitmap CreateFrameBitmap(std::int32_t width, std::int32_t height) { return Bitmap(width, height, 32); }

void PrepareFrameBitmap(Bitmap& frame) { (void)frame; }

bool InitializeWindowSystem() {
  TheWorld().initialized = true;
  return true;
}

std::vector<Rect> Monitors() { return TheWorld().initialized ? TheWorld().monitors : std::vector<Rect>{}; }

Point CursorPosition() { return TheWorld().cursor; }

void PostQuit(int code) {
  auto& world = TheWorld();
  if (!world.quitCode) world.quitCode = code;
  // The latest code is the one the loop returns, while QuitCode keeps the first: PostQuit(1) then
  // PostQuit(2) before any dispatch gives 2 from RunMessageLoop and 1 from QuitCode.
  world.pendingQuit = code;
}

int RunMessageLoop() {
  int code = 0;
  auto& world = TheWorld();
  for (;;) {
    const auto dispatched = null_window::DispatchOne(code);
    if (dispatched == null_window::Dispatched::quit) return code;
    if (dispatched == null_window::Dispatched::message) continue;
    const auto timer = null_window::NextTimer();
    // Gives up when nothing could ever wake the loop, or at the tick limit, which stops a test
    // whose timer never leads to a quit. Only Reset clears the tick count, so successive loops
    // share the limit.
    if (!timer || world.simulatedTicks >= null_window::kMaxSimulatedTicks) return null_window::kNoQuit;
    ++world.simulatedTicks;
    // The tick goes through the queue and is handled by the next DispatchOne, like any posted
    // message.
    null_window::PostTimer(timer->first, timer->second);
  }
}

// Dispatches at most count messages and stops early when nothing waits. Unlike RunMessageLoop it
// simulates no timer ticks.
void PumpMessages(int count) {
  for (int i = 0; i < count; ++i) {
    int code = 0;
    const auto dispatched = null_window::DispatchOne(code);
    if (dispatched == null_window::Dispatched::nothing) return;
    if (dispatched == null_window::Dispatched::quit) {
      // Puts the quit back, so that a RunMessageLoop called later still ends with it.
      PostQuit(code);
      return;
    }
  }
}

void AnnounceScreensaverRunning(bool running) { TheWorld().announcements.push_back(running); }

bool IsWorkstationLocked() { return TheWorld().locked; }

// These queries do not consult the windows added by AddForeignWindow; those serve adoption only.
bool ForeignWindowExists(std::uint64_t) { return false; }
bool ForeignWindowVisible(std::uint64_t) { return false; }
std::optional<Size> ForeignWindowSize(std::uint64_t) { return std::nullopt; }
bool DrawIntoForeignWindow(std::uint64_t, const PixelView&, Size) { return false; }

}  // namespace platform
