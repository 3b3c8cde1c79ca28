// The slideshow's windows and message loop on Win32: one registered class, top-most
// pop-up windows, the thread's message queue, GDI painting from 32-bit DIBs, and the
// preview window of the display settings by its HWND.

#include "platform/window_system.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "platform/win32/win32_window.h"

namespace platform {
namespace {

constexpr wchar_t kWindowClass[] = L"TPhotoSSaver";
// The name of the desktop that takes input while the session is unlocked.
constexpr wchar_t kDefaultDesktop[] = L"default";
// GetUserObjectInformationW gets a buffer of this many bytes for the desktop's name.
constexpr DWORD kDesktopNameBytes = 255;

bool g_initialized = false;

HINSTANCE Module() { return GetModuleHandleW(nullptr); }

HWND ToHwnd(std::uint64_t id) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id)); }

// A BITMAPINFO for a top-down 32-bit picture.
BITMAPINFO InfoFor(const PixelView& picture) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = picture.width;
  info.bmiHeader.biHeight = -picture.height;  // negative: the first row is the top one
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

// The picture's rows packed as a DIB packs 32-bit rows (no gap between them): the
// pixels themselves when they already are, else a copy kept in `packed`.
const void* PackedRows(const PixelView& picture, std::vector<std::uint8_t>& packed) {
  const std::size_t row = static_cast<std::size_t>(picture.width) * 4;
  if (static_cast<std::size_t>(picture.stride) == row) return picture.pixels;
  packed.resize(row * static_cast<std::size_t>(picture.height));
  for (std::int32_t y = 0; y < picture.height; ++y) {
    std::memcpy(packed.data() + row * static_cast<std::size_t>(y),
                picture.pixels + static_cast<std::size_t>(picture.stride) * static_cast<std::size_t>(y), row);
  }
  return packed.data();
}

bool Drawable(const PixelView& picture) {
  return picture.pixels != nullptr && picture.width > 0 && picture.height > 0 && picture.stride >= picture.width * 4;
}

// Stretches the whole picture onto `to` of `dc`, nearest source pixel per target pixel.
void StretchPicture(HDC dc, const PixelView& picture, const Rect& to) {
  if (!Drawable(picture) || to.empty()) return;
  std::vector<std::uint8_t> packed;
  const void* bits = PackedRows(picture, packed);
  const BITMAPINFO info = InfoFor(picture);
  SetStretchBltMode(dc, COLORONCOLOR);
  StretchDIBits(dc, to.left, to.top, to.width(), to.height(), 0, 0, picture.width, picture.height, bits, &info,
                DIB_RGB_COLORS, SRCCOPY);
}

// Draws into the paint context of one WM_PAINT.
class GdiPainter final : public Painter {
 public:
  explicit GdiPainter(HDC dc) : dc_(dc) {}

  void FillBlack(const Rect& area) override {
    const RECT rect{area.left, area.top, area.right, area.bottom};
    SetBkColor(dc_, RGB(0, 0, 0));
    ExtTextOutW(dc_, 0, 0, ETO_OPAQUE, &rect, nullptr, 0, nullptr);
  }

  void Copy(const PixelView& picture, Point at) override {
    if (!Drawable(picture)) return;
    std::vector<std::uint8_t> packed;
    const void* bits = PackedRows(picture, packed);
    const BITMAPINFO info = InfoFor(picture);
    SetDIBitsToDevice(dc_, at.x, at.y, static_cast<DWORD>(picture.width), static_cast<DWORD>(picture.height), 0, 0,
                      0, static_cast<UINT>(picture.height), bits, &info, DIB_RGB_COLORS);
  }

  void Stretch(const PixelView& picture, const Rect& to) override { StretchPicture(dc_, picture, to); }

 private:
  HDC dc_;
};

Point CursorNow() {
  POINT point{};
  if (!GetCursorPos(&point)) return Point{};
  return Point{point.x, point.y};
}

}  // namespace

// --- windows --------------------------------------------------------------------

struct WindowState {
  // The state of `window`, for the calls of this backend's own header.
  static const WindowState& Of(const Window& window) { return *window.state_; }

  HWND hwnd = nullptr;  // null once the window is destroyed
  WindowHandler* handler = nullptr;
  Window* owner = nullptr;
};

namespace {

WindowState* StateOf(HWND hwnd) { return reinterpret_cast<WindowState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

MouseButton ButtonOf(UINT message) {
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
      return MouseButton::Left;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
      return MouseButton::Middle;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
      return MouseButton::Right;
    default:
      return MouseButton::Other;
  }
}

// Every handler call is the last thing a case does: the handler may destroy the
// window and with it the state.
LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* state = static_cast<WindowState*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    state->hwnd = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
  }
  WindowState* state = StateOf(hwnd);
  if (state == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  WindowHandler& handler = *state->handler;
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(hwnd, &paint);
      RECT client{};
      GetClientRect(hwnd, &client);
      GdiPainter painter(dc);
      handler.OnPaint(painter, Rect{client.left, client.top, client.right, client.bottom});
      EndPaint(hwnd, &paint);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;  // the paint covers the whole window; erasing first would flicker
    case WM_TIMER:
      handler.OnTimer(static_cast<std::uint32_t>(wparam));
      return 1;
    case WM_SETCURSOR:
      SetCursor(nullptr);
      return 1;
    case WM_MOUSEMOVE:
      // Screen coordinates of the cursor itself, not the message's client coordinates.
      handler.OnMouseMove(CursorNow());
      return 0;
    case WM_LBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_XBUTTONDOWN:
      handler.OnButtonDown(ButtonOf(message));
      return message == WM_XBUTTONDOWN ? TRUE : 0;
    case WM_LBUTTONUP:
    case WM_MBUTTONUP:
    case WM_RBUTTONUP:
    case WM_XBUTTONUP:
      handler.OnButtonUp(ButtonOf(message));
      return message == WM_XBUTTONUP ? TRUE : 0;
    case WM_KEYDOWN:
      handler.OnKeyDown(static_cast<std::uint32_t>(wparam), false);
      return 0;
    case WM_SYSKEYDOWN:
      handler.OnKeyDown(static_cast<std::uint32_t>(wparam), true);
      return 0;
    case WM_MOUSEWHEEL:
      handler.OnWheel(GET_WHEEL_DELTA_WPARAM(wparam), false);
      return 0;
    case WM_MOUSEHWHEEL:
      handler.OnWheel(GET_WHEEL_DELTA_WPARAM(wparam), true);
      return 0;
    case WM_CREATE:
      handler.OnCreate(*state->owner);
      return 0;
    case WM_CLOSE:
      handler.OnClose();
      return 0;  // the owner decides whether the window goes
    case WM_NCDESTROY:
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      state->hwnd = nullptr;
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

Window::Window(std::unique_ptr<WindowState> state) : state_(std::move(state)) {}

Window::~Window() { Destroy(); }

std::unique_ptr<Window> Window::Create(const Rect& area, WindowHandler& handler) {
  if (area.empty() || !g_initialized) return nullptr;
  auto state = std::make_unique<WindowState>();
  state->handler = &handler;
  WindowState* raw = state.get();
  std::unique_ptr<Window> result(new Window(std::move(state)));
  raw->owner = result.get();
  // Created hidden so the handler's OnCreate (WM_CREATE) runs before it is shown.
  CreateWindowExW(WS_EX_TOPMOST, kWindowClass, nullptr, WS_POPUP, area.left, area.top, area.width(), area.height(),
                  nullptr, nullptr, Module(), raw);
  if (result->Exists()) ShowWindow(raw->hwnd, SW_SHOW);
  return result;
}

// The X11 desktop's modes (a decorated test window, drawing into another program's
// window) have no Windows counterpart here.
std::unique_ptr<Window> Window::CreateOrdinary(const Size&, const char*, WindowHandler&) { return nullptr; }

std::unique_ptr<Window> Window::Adopt(std::uint64_t, WindowHandler&) { return nullptr; }

std::unique_ptr<Window> Window::AdoptScreen(WindowHandler&) { return nullptr; }

bool Window::Exists() const { return state_->hwnd != nullptr && IsWindow(state_->hwnd); }

Rect Window::Area() const {
  RECT rect{};
  if (!Exists() || !GetWindowRect(state_->hwnd, &rect)) return Rect{};
  return Rect{rect.left, rect.top, rect.right, rect.bottom};
}

void Window::Invalidate() {
  if (Exists()) InvalidateRect(state_->hwnd, nullptr, FALSE);
}

void Window::SetTimer(std::uint32_t id, std::uint32_t period_ms) {
  // WM_TIMER is never queued twice: a tick due while one is pending is dropped.
  if (Exists()) ::SetTimer(state_->hwnd, id, period_ms == 0 ? 1 : period_ms, nullptr);
}

void Window::KillTimer(std::uint32_t id) {
  if (Exists()) ::KillTimer(state_->hwnd, id);
}

bool Window::ForceForeground() {
  if (!Exists()) return false;
  HWND hwnd = state_->hwnd;
  if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
  if (GetForegroundWindow() == hwnd) return true;
  // Every system this build runs on (the NT family from Windows 2000 on) restricts
  // foreground changes: join the foreground thread's input first, then, if that was
  // not enough, lift the foreground lock time-out for a moment.
  const DWORD foreground_thread = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
  const DWORD window_thread = GetWindowThreadProcessId(hwnd, nullptr);
  const bool attached = foreground_thread != 0 && AttachThreadInput(window_thread, foreground_thread, TRUE) != FALSE;
  BringWindowToTop(hwnd);
  SetForegroundWindow(hwnd);
  if (attached) AttachThreadInput(window_thread, foreground_thread, FALSE);
  if (attached && GetForegroundWindow() == hwnd) return true;
  DWORD timeout = 0;
  SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
  SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, SPIF_SENDCHANGE);
  BringWindowToTop(hwnd);
  SetForegroundWindow(hwnd);
  SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<void*>(static_cast<std::uintptr_t>(timeout)),
                        SPIF_SENDCHANGE);
  return GetForegroundWindow() == hwnd;
}

void Window::Destroy() {
  // WM_NCDESTROY clears the handle; timers go with the window.
  if (Exists()) DestroyWindow(state_->hwnd);
  state_->hwnd = nullptr;
}

HWND win32::HwndOf(const Window& window) {
  return window.Exists() ? WindowState::Of(window).hwnd : nullptr;
}

// Frames are drawn from the program's own memory (StretchDIBits reads it directly).
Bitmap CreateFrameBitmap(std::int32_t width, std::int32_t height) { return Bitmap(width, height, 32); }

void PrepareFrameBitmap(Bitmap& frame) { (void)frame; }

// --- the window system ------------------------------------------------------------

bool InitializeWindowSystem() {
  if (g_initialized) return true;
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = Module();
  window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  window_class.lpszClassName = kWindowClass;
  g_initialized = RegisterClassExW(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  return g_initialized;
}

namespace {

BOOL CALLBACK CollectMonitor(HMONITOR, HDC, LPRECT rect, LPARAM data) {
  reinterpret_cast<std::vector<Rect>*>(data)->push_back(Rect{rect->left, rect->top, rect->right, rect->bottom});
  return TRUE;
}

}  // namespace

std::vector<Rect> Monitors() {
  std::vector<Rect> monitors;
  if (!g_initialized) return monitors;
  // Virtual-screen coordinates already put the primary monitor's top left at 0, 0.
  EnumDisplayMonitors(nullptr, nullptr, CollectMonitor, reinterpret_cast<LPARAM>(&monitors));
  return monitors;
}

Point CursorPosition() { return CursorNow(); }

void PostQuit(int code) { PostQuitMessage(code); }

int RunMessageLoop() {
  MSG message;
  for (;;) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) return static_cast<int>(message.wParam);
    if (got == -1) return 1;  // the queue is unusable: end as a user's end would
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void PumpMessages(int count) {
  MSG message;
  if (!PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE)) return;
  for (int i = 0; i < count; ++i) {
    // A message for a window of the ANSI kind is taken and dispatched as ANSI, so
    // its text parameters arrive in the form that window expects.
    const bool wide = message.hwnd == nullptr || IsWindowUnicode(message.hwnd);
    const BOOL got = wide ? GetMessageW(&message, nullptr, 0, 0) : GetMessageA(&message, nullptr, 0, 0);
    if (got == 0 || got == -1) {
      // The quit message belongs to the loop further out: post it again.
      PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    TranslateMessage(&message);
    if (wide) {
      DispatchMessageW(&message);
    } else {
      DispatchMessageA(&message);
    }
    if (!PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE)) return;
  }
}

void AnnounceScreensaverRunning(bool running) {
  BOOL previous = FALSE;
  SystemParametersInfoW(SPI_SETSCREENSAVERRUNNING, running ? TRUE : FALSE, &previous, 0);
}

bool IsWorkstationLocked() {
  HDESK desktop = OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS);
  if (desktop == nullptr) return false;
  wchar_t name[kDesktopNameBytes / sizeof(wchar_t) + 1] = {};
  DWORD needed = 0;
  // Unlocked, input goes to the desktop "Default"; locked, to "Winlogon".
  const bool read = GetUserObjectInformationW(desktop, UOI_NAME, name, kDesktopNameBytes, &needed) != FALSE;
  const bool locked = !read || lstrcmpiW(name, kDefaultDesktop) != 0;
  CloseDesktop(desktop);
  return locked;
}

// --- the preview window ------------------------------------------------------------

bool ForeignWindowExists(std::uint64_t id) { return id != 0 && IsWindow(ToHwnd(id)) != FALSE; }

bool ForeignWindowVisible(std::uint64_t id) { return id != 0 && IsWindowVisible(ToHwnd(id)) != FALSE; }

std::optional<Size> ForeignWindowSize(std::uint64_t id) {
  RECT rect{};
  if (id == 0 || !GetWindowRect(ToHwnd(id), &rect)) return std::nullopt;
  return Size{rect.right - rect.left, rect.bottom - rect.top};
}

bool DrawIntoForeignWindow(std::uint64_t id, const PixelView& picture, Size size) {
  HWND hwnd = ToHwnd(id);
  if (!ForeignWindowExists(id)) return false;
  HDC dc = GetDC(hwnd);
  if (dc == nullptr) return false;
  StretchPicture(dc, picture, Rect{0, 0, size.width, size.height});
  ReleaseDC(hwnd, dc);
  return true;
}

}  // namespace platform
