#pragma once
// Windows, input, paint, timers and the message loop of the slideshow, and the
// foreign preview window of the display settings.
//
// Everything here runs on the user-interface thread, the one that called
// InitializeWindowSystem. Window messages of the slideshow map onto these calls:
// paint -> WindowHandler::OnPaint, timer -> OnTimer, key and system-key down ->
// OnKeyDown, mouse move -> OnMouseMove (screen coordinates), buttons and wheel ->
// OnButtonDown and OnWheel, close -> OnClose.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/bitmap.h"

namespace platform {

// A rectangle in virtual-screen coordinates (the primary monitor's top left is 0, 0;
// a monitor left of or above it has negative coordinates); right and bottom are
// exclusive.
struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  [[nodiscard]] std::int32_t width() const { return right - left; }
  [[nodiscard]] std::int32_t height() const { return bottom - top; }
  // True when the rectangle has no area (IsRectEmpty).
  [[nodiscard]] bool empty() const { return right <= left || bottom <= top; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// A 32-bit picture in memory, top row first, bytes blue, green, red and one unused
// byte per pixel (the layout of a 32-bit device-independent bitmap). Not owned.
struct PixelView {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t stride = 0;  // bytes from one row to the next, at least 4 * width
  const std::uint8_t* pixels = nullptr;
};

// The pixels of a 32-bit bitmap (its fourth byte is not used for drawing); an empty
// view, which draws nothing, for any other bitmap.
[[nodiscard]] inline PixelView ViewOf(const Bitmap& bitmap) {
  if (bitmap.bitsPerPixel() != 32) return PixelView{};
  return PixelView{bitmap.width(), bitmap.height(), bitmap.pitch(), bitmap.row(0)};
}

// The part `area` of the picture (in its own coordinates, clipped to it), over the
// same pixels; an empty view when nothing of `area` lies inside.
[[nodiscard]] inline PixelView SubView(const PixelView& picture, const Rect& area) {
  const std::int32_t left = area.left < 0 ? 0 : area.left;
  const std::int32_t top = area.top < 0 ? 0 : area.top;
  const std::int32_t right = area.right > picture.width ? picture.width : area.right;
  const std::int32_t bottom = area.bottom > picture.height ? picture.height : area.bottom;
  if (picture.pixels == nullptr || right <= left || bottom <= top) return PixelView{};
  return PixelView{right - left, bottom - top, picture.stride,
                   picture.pixels + static_cast<std::ptrdiff_t>(top) * picture.stride +
                       static_cast<std::ptrdiff_t>(left) * 4};
}

// A zero-filled 32-bit bitmap for frames that windows show: where the display can
// read the program's memory (X11 shared memory) its pixels live there, so a paint
// that copies it 1:1 hands them over without a copy. Otherwise an ordinary bitmap.
// Throws std::bad_alloc like the Bitmap constructor.
[[nodiscard]] Bitmap CreateFrameBitmap(std::int32_t width, std::int32_t height);

// Readies a frame from CreateFrameBitmap to be composed again, whole. Where the
// display may go on reading the pixels of a frame after its paint (a Wayland
// compositor keeps a shared-memory buffer until the next one replaces it), `frame`
// is given other pixels of the same size that nothing reads, with an older frame
// in them; elsewhere nothing changes. Call before each composition of the frame.
void PrepareFrameBitmap(Bitmap& frame);

// Key codes in the Windows virtual-key numbering, so the core reads the same on
// every platform. Keys without an equivalent arrive as kKeyUnknown.
inline constexpr std::uint32_t kKeyBackspace = 0x08;
inline constexpr std::uint32_t kKeyTab = 0x09;
inline constexpr std::uint32_t kKeyReturn = 0x0D;
inline constexpr std::uint32_t kKeyShift = 0x10;
inline constexpr std::uint32_t kKeyControl = 0x11;
inline constexpr std::uint32_t kKeyAlt = 0x12;  // VK_MENU
inline constexpr std::uint32_t kKeyEscape = 0x1B;
inline constexpr std::uint32_t kKeySpace = 0x20;
inline constexpr std::uint32_t kKeyF1 = 0x70;  // F1..F24 follow in order
inline constexpr std::uint32_t kKeyUnknown = 0xFF;

enum class MouseButton { Left, Middle, Right, Other };

// The drawing surface of one paint of one window, valid only during OnPaint.
class Painter {
 public:
  virtual ~Painter() = default;
  // Fills the area of the window with solid black.
  virtual void FillBlack(const Rect& area) = 0;
  // Copies the picture 1:1 with its top-left corner at `at` (window coordinates).
  virtual void Copy(const PixelView& picture, Point at) = 0;
  // Stretches the whole picture onto `to` without keeping its aspect ratio; each
  // target pixel takes the nearest source pixel (no smoothing).
  virtual void Stretch(const PixelView& picture, const Rect& to) = 0;
};

class Window;

// What a window tells its owner. Calls arrive on the user-interface thread while
// RunMessageLoop or PumpMessages dispatches; a handler may destroy its window.
class WindowHandler {
 public:
  virtual ~WindowHandler() = default;
  // The window exists but is not shown yet (timers may be started here).
  virtual void OnCreate(Window& window) { (void)window; }
  // Draw the whole client area; `client` is (0, 0, width, height).
  virtual void OnPaint(Painter& painter, const Rect& client) = 0;
  virtual void OnTimer(std::uint32_t id) { (void)id; }
  // A key went down (also once per auto-repeat). `system` is set when Alt is held
  // or the key is Alt or F10 itself: the keys that Windows sends as system keys.
  virtual void OnKeyDown(std::uint32_t key, bool system) {
    (void)key;
    (void)system;
  }
  // The pointer moved; `screen` is its position in virtual-screen coordinates.
  virtual void OnMouseMove(Point screen) { (void)screen; }
  virtual void OnButtonDown(MouseButton button) { (void)button; }
  virtual void OnButtonUp(MouseButton button) { (void)button; }
  // One wheel notch is 120; positive away from the user (or to the right).
  virtual void OnWheel(std::int32_t delta, bool horizontal) {
    (void)delta;
    (void)horizontal;
  }
  // Something asked the window to close; it stays until its owner destroys it. An
  // adopted window that vanished arrives here too (the window no longer Exists).
  virtual void OnClose() {}
  // The window changed size (an adopted or an ordinary window); `area` is its new
  // rectangle in virtual-screen coordinates. A paint of the new size follows.
  virtual void OnResize(const Rect& area) { (void)area; }
};

struct WindowState;

// One undecorated top-most window exactly over a screen rectangle, with the cursor
// hidden over it (Create); or an ordinary window of the desktop (CreateOrdinary); or
// a window of another program drawn into (Adopt). Destroying the object destroys
// the window it created.
class Window {
 public:
  // Creates and shows the window over `area`, calling handler.OnCreate before it is
  // shown; null when `area` is empty or the window system is not initialised.
  // `handler` must outlive the window.
  [[nodiscard]] static std::unique_ptr<Window> Create(const Rect& area, WindowHandler& handler);
  // Creates and shows an ordinary decorated, resizable window of `size` with the
  // title `title` (UTF-8), placed by the desktop, with the normal cursor; input and
  // close arrive as for Create, size changes as OnResize. Null when `size` is empty
  // or the window system is not initialised.
  [[nodiscard]] static std::unique_ptr<Window> CreateOrdinary(const Size& size, const char* title,
                                                              WindowHandler& handler);
  // Draws into the existing window `id` of another program (a screensaver daemon's).
  // Only paints and size changes are taken from it: no input
  // reaches the handler, the cursor, mapping and place stay as they are, and
  // ForceForeground takes nothing. The window vanishing makes Exists false and
  // calls OnClose. Destroying the object lets go of the window, which stays. Null
  // when `id` names no window or the window system is not initialised. OnCreate is
  // called as for Create; a paint follows.
  // (CreateOrdinary, Adopt and AdoptScreen serve the X11 desktop's modes; a platform
  // without them returns null.)
  [[nodiscard]] static std::unique_ptr<Window> Adopt(std::uint64_t id, WindowHandler& handler);
  // Draws, as Adopt does, into the window that covers the whole screen, where the
  // window system has one (X11's root window); null where it has none.
  [[nodiscard]] static std::unique_ptr<Window> AdoptScreen(WindowHandler& handler);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // False once the window is destroyed (by Destroy or from outside).
  [[nodiscard]] bool Exists() const;
  // Asks for one paint of the whole window (coalesced until it is painted); nothing
  // once the window is gone.
  void Invalidate();
  // Starts or restarts timer `id` with `period_ms` (at least 1) from now. Ticks that
  // fall due while the previous tick is still being handled are dropped, not queued.
  void SetTimer(std::uint32_t id, std::uint32_t period_ms);
  // Stops timer `id`; nothing when it is not running.
  void KillTimer(std::uint32_t id);
  // Raises the window and takes the keyboard and pointer for it; false when another
  // program holds them or the window is gone.
  bool ForceForeground();
  // Destroys the window now, its timers and its grab with it; safe inside a handler
  // of this window and more than once.
  void Destroy();
  // The window's rectangle in virtual-screen coordinates as last known (its client
  // area for an ordinary window); empty when gone.
  [[nodiscard]] Rect Area() const;

 private:
  // The backend's own state; what only one window system has (an X11 window id, an
  // HWND) is reached through that backend's header.
  friend struct WindowState;
  explicit Window(std::unique_ptr<WindowState> state);
  std::unique_ptr<WindowState> state_;
};

// Connects to the display; false when there is none. Safe to call more than once.
// Where the platform has more than one window system (Linux: "wayland", "x11"),
// the first whose display answers serves the run, unless ChooseWindowSystem named one.
[[nodiscard]] bool InitializeWindowSystem();

// Makes InitializeWindowSystem try only the window system `name`; false (and no
// change) when the platform has none of that name. Call before it. Linux only.
bool ChooseWindowSystem(const char* name);

// The name of the window system in use; null before InitializeWindowSystem
// succeeded. Linux only.
[[nodiscard]] const char* WindowSystemName();

// Tells when the user has been idle for a while; destroying it stops the watch.
class IdleWatch {
 public:
  virtual ~IdleWatch() = default;
};

// Calls `idle` on the user-interface thread once `seconds` passed without input, and
// `resumed` at the next input after that, again each time (while the message loop
// dispatches). Null where the window system cannot tell (X11; a Wayland compositor
// with no idle protocol). Linux only.
[[nodiscard]] std::unique_ptr<IdleWatch> WatchIdle(std::uint32_t seconds, std::function<void()> idle,
                                                   std::function<void()> resumed);

// The monitors in the system's enumeration order, each with its rectangle in
// virtual-screen coordinates (the primary monitor at 0, 0); empty before
// InitializeWindowSystem succeeded.
[[nodiscard]] std::vector<Rect> Monitors();

// The pointer's position in virtual-screen coordinates (GetCursorPos); 0, 0 when
// there is no display.
[[nodiscard]] Point CursorPosition();

// Posts the quit message: RunMessageLoop returns `code` once the messages posted
// before it are handled.
void PostQuit(int code);

// Dispatches messages until the quit message; returns its code.
[[nodiscard]] int RunMessageLoop();

// Dispatches at most `count` messages that are already waiting and never blocks:
// returns at once when none is waiting and stops early when no further one is. A
// quit message met here is posted again with its code and ends the pumping.
void PumpMessages(int count);

// Tells the desktop that a screensaver is running (true) or no longer is (false).
void AnnounceScreensaverRunning(bool running);

// True when the user's session is locked; false when that cannot be found out.
[[nodiscard]] bool IsWorkstationLocked();

// A window of another program given by its number (the preview window).
// Every call survives the window vanishing at any moment.
// True when `id` names an existing window (IsWindow); false for 0.
[[nodiscard]] bool ForeignWindowExists(std::uint64_t id);
// True when the window and all its ancestors are shown (IsWindowVisible).
[[nodiscard]] bool ForeignWindowVisible(std::uint64_t id);
// The window's width and height; nothing when it is gone.
[[nodiscard]] std::optional<Size> ForeignWindowSize(std::uint64_t id);
// Stretches the whole picture onto (0, 0, size.width, size.height) of the window,
// nearest source pixel per target pixel; false when the window is gone.
bool DrawIntoForeignWindow(std::uint64_t id, const PixelView& picture, Size size);

}  // namespace platform
