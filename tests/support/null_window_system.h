#pragma once
// A window system without a display, in the spirit of a dummy video driver: it
// implements platform/window_system.h for unit tests of the slideshow controller.
// Monitors, the pointer and the lock state are what the test sets; every paint is
// recorded with a copy of the picture it was given; input, timer ticks and quit
// messages go through one message queue that PumpMessages and RunMessageLoop
// dispatch in order. Time is simulated: when nothing is waiting, RunMessageLoop
// fires the next running timer.
//
// Linked into a test binary in place of the real window system. Single-threaded,
// like the real one.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/bitmap.h"
#include "platform/window_system.h"

namespace null_window {

// One paint of one window.
struct Paint {
  enum class Kind { black, copy, stretch };
  int window = 0;  // creation order, from 0
  Kind kind = Kind::black;
  platform::Rect target;  // the area filled or drawn, in window coordinates
  platform::Bitmap picture;  // a 32-bit copy of what was copied or stretched; empty for black
};

// Starts afresh: no windows, no messages, no paints, no quit; the given monitors,
// pointer position and lock state.
void Reset(std::vector<platform::Rect> monitors, platform::Point cursor = {}, bool locked = false);

// Every paint since Reset or ClearPaints, in order.
[[nodiscard]] const std::vector<Paint>& Paints();
void ClearPaints();
// Called after every paint is recorded (for example to post input in the middle of a fade).
void SetPaintHook(std::function<void(const Paint&)> hook);

// Areas of the windows created since Reset, in creation order (also those destroyed since).
[[nodiscard]] std::vector<platform::Rect> WindowAreas();
// Whether window `window` (creation order) still exists.
[[nodiscard]] bool WindowExists(int window);
// Period of timer `id` of window `window`; nothing when it does not run.
[[nodiscard]] std::optional<std::uint32_t> TimerPeriod(int window, std::uint32_t id);
// True when a window took the keyboard and pointer (ForceForeground).
[[nodiscard]] bool ForegroundTaken(int window);

// The quit code once PostQuit has been called, the first one if more than once.
[[nodiscard]] std::optional<int> QuitCode();
// Every AnnounceScreensaverRunning call, in order.
[[nodiscard]] const std::vector<bool>& Announcements();

// Queue input for window `window`; delivered by the next dispatch, like a real message.
void PostKey(int window, std::uint32_t key, bool system = false);
void PostMouseMove(int window, platform::Point screen);  // also moves the pointer
void PostButton(int window, platform::MouseButton button);
void PostWheel(int window, std::int32_t delta, bool horizontal = false);
void PostClose(int window);
// Queues a tick of timer `id` of window `window` (dropped at dispatch if the timer is gone).
void PostTimer(int window, std::uint32_t id);

// Windows of other programs that Window::Adopt finds: `id` over `area`. The root
// window, kRootWindow, covers the monitors' bounding box; AdoptScreen finds it. Input
// posted to an adopted window is delivered too (a real one gets none), so tests see
// what the handler does with it.
inline constexpr std::uint64_t kRootWindow = 0x100;
void AddForeignWindow(std::uint64_t id, platform::Rect area);
// Whether window `window` was adopted rather than created.
[[nodiscard]] bool Adopted(int window);
// Queues a size change of window `window` to `area` (OnResize, then a paint).
void PostResize(int window, platform::Rect area);
// Queues the disappearance of adopted window `window` (no longer Exists, then OnClose).
void PostVanish(int window);

// Most timer ticks RunMessageLoop simulates before it gives up and returns kNoQuit.
inline constexpr int kMaxSimulatedTicks = 1000;
inline constexpr int kNoQuit = -1000;
// Ticks RunMessageLoop has simulated since Reset.
[[nodiscard]] int SimulatedTicks();

}  // namespace null_window
