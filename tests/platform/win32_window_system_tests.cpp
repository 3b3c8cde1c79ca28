// The Win32 window system under Wine: monitors, window creation and the message
// table, the painter's pixels, timers, the message pump and its quit rule, and
// the preview window of another program.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/win32_window.h"
#include "platform/window_system.h"
#include "win32_plain_window.h"

namespace {

using platform::MouseButton;
using platform::PixelView;
using platform::Point;
using platform::Rect;
using platform::Window;
using platform::win32::HwndOf;

// A COLORREF keeps red in its lowest byte, and GetPixel returns the same form, so PixelAt's
// results compare directly with these.
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kGreen = RGB(0, 255, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);

// A picture in four quadrants: red, green on top; blue, white below. `stride`
// leaves a gap after each row when it is larger than four bytes a pixel.
struct Quadrants {
  std::int32_t width, height, stride;
  std::vector<std::uint8_t> pixels;
  // A stride of 0 means rows without a gap. 40 x 20 gives 160 bytes a row and 3200 in all; with a
  // stride of 172 it is 3440, and the 12 spare bytes of each row keep 0x77. Code that ignored the
  // stride would shift the rows and show wrong colours. `pixels` is sized from the member
  // `stride`, so `stride` must stay declared before it.
  Quadrants(std::int32_t w, std::int32_t h, std::int32_t s = 0)
      : width(w), height(h), stride(s == 0 ? w * 4 : s), pixels(static_cast<std::size_t>(stride * h), 0x77) {
    for (std::int32_t y = 0; y < h; ++y) {
      for (std::int32_t x = 0; x < w; ++x) {
        // The halves start at w / 2 and h / 2: at 40 x 20, column 19 is still left and column 20
        // right, row 9 still top and row 10 bottom.
        const COLORREF c = y >= h / 2 ? (x >= w / 2 ? kWhite : kBlue) : (x >= w / 2 ? kGreen : kRed);
        std::uint8_t* p = &pixels[static_cast<std::size_t>(y * stride + x * 4)];
        // Pixels are stored blue, green, red and a spare zero byte, the reverse of the order in
        // RGB().
        p[0] = GetBValue(c);
        p[1] = GetGValue(c);
        p[2] = GetRValue(c);
        p[3] = 0;
      }
    }
  }
  // The view points into `pixels`, so the picture has to outlive every use of it.
  PixelView View() const { return PixelView{width, height, stride, pixels.data()}; }
};

enum class Draw { Black, Copy, Stretch };

// Writes down what the window system reports, so that a test can pump messages first and compare
// afterwards. `draw` and `picture` choose what a paint shows. Windows are created with a reference
// to it, so the tests declare it before the window, which makes it the later of the two to be
// destroyed.
struct Recorder : platform::WindowHandler {
  Draw draw = Draw::Black;
  // Not owned. It must be set before a paint with Copy or Stretch, which dereference it without a
  // check.
  const Quadrants* picture = nullptr;
  int paints = 0;
  // Starts as true so that a window whose OnCreate is not called fails the check for being hidden
  // at that moment.
  bool visibleAtCreate = true;
  HWND created = nullptr;
  std::vector<std::uint32_t> timers;
  std::vector<std::pair<std::uint32_t, bool>> keys;
  std::vector<Point> moves;
  std::vector<MouseButton> buttons;
  std::vector<std::pair<std::int32_t, bool>> wheels;
  int closes = 0;
  // Not owned. When set, the next key press destroys this window from inside its own message
  // handling.
  Window* destroyOnKey = nullptr;

  void OnCreate(Window& window) override {
    created = HwndOf(window);
    visibleAtCreate = IsWindowVisible(created) != FALSE;
  }
  void OnPaint(platform::Painter& painter, const Rect& client) override {
    ++paints;
    // Black goes under everything, so the pixels around a copied picture have a known colour.
    painter.FillBlack(client);
    if (draw == Draw::Copy) painter.Copy(picture->View(), Point{10, 10});
    if (draw == Draw::Stretch) painter.Stretch(picture->View(), client);
  }
  void OnTimer(std::uint32_t id) override { timers.push_back(id); }
  void OnKeyDown(std::uint32_t key, bool system) override {
    keys.emplace_back(key, system);
    if (destroyOnKey != nullptr) destroyOnKey->Destroy();
  }
  void OnMouseMove(Point screen) override { moves.push_back(screen); }
  void OnButtonDown(MouseButton button) override { buttons.push_back(button); }
  void OnWheel(std::int32_t delta, bool horizontal) override { wheels.emplace_back(delta, horizontal); }
  void OnClose() override { ++closes; }
};

// Pumps for about `ms` milliseconds.
void PumpFor(int ms) {
  // PumpMessages does not wait for messages, so the sleep in each round keeps this loop from
  // spinning until the time is up.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    platform::PumpMessages(50);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Pumps until `done` or about five seconds have passed.
template <typename Done>
bool PumpUntil(Done done) {
  // 500 rounds of 10 ms make the five seconds. `done` is asked before the first round, so a
  // condition already met pumps nothing, and once more after the loop, so it must be free of side
  // effects.
  for (int i = 0; i < 500 && !done(); ++i) {
    platform::PumpMessages(50);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// Takes client coordinates. For a point outside the visible part of the window GetPixel returns
// CLR_INVALID, which equals none of the colours above, so the comparison fails instead of passing
// by chance.
COLORREF PixelAt(HWND hwnd, int x, int y) {
  HDC dc = GetDC(hwnd);
  const COLORREF colour = GetPixel(dc, x, y);
  ReleaseDC(hwnd, dc);
  return colour;
}

class Win32WindowSystem : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test's body. The call is repeated for each test, so
  // it has to succeed on an initialized system too.
  void SetUp() override { ASSERT_TRUE(platform::InitializeWindowSystem()); }
  // Leaves no quit message behind for the next test.
  void TearDown() override {
    // Messages are taken out without being dispatched, so no handler runs here. PeekMessageW also
    // returns a waiting WM_QUIT, which would otherwise end the next test's message loop at once.
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
};

TEST_F(Win32WindowSystem, MonitorsStartAtTheOriginAndCoverTheScreen) {
  const std::vector<Rect> monitors = platform::Monitors();
  ASSERT_FALSE(monitors.empty());
  // The first monitor listed must be the primary one: its corner is the origin of the screen
  // coordinates, and SM_CXSCREEN and SM_CYSCREEN give its size.
  EXPECT_EQ(monitors[0].left, 0);
  EXPECT_EQ(monitors[0].top, 0);
  EXPECT_EQ(monitors[0].width(), GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(monitors[0].height(), GetSystemMetrics(SM_CYSCREEN));
  EXPECT_TRUE(platform::InitializeWindowSystem());  // again: the class is registered once
}

TEST_F(Win32WindowSystem, WindowIsATopmostPopupOverItsAreaCreatedBeforeShown) {
  Recorder recorder;
  EXPECT_EQ(Window::Create(Rect{10, 10, 10, 50}, recorder), nullptr);  // empty area
  auto window = Window::Create(Rect{20, 30, 220, 130}, recorder);
  ASSERT_NE(window, nullptr);
  HWND hwnd = HwndOf(*window);
  EXPECT_EQ(recorder.created, hwnd);
  EXPECT_FALSE(recorder.visibleAtCreate);
  EXPECT_TRUE(IsWindowVisible(hwnd));
  // WS_POPUP is the top bit, which makes it negative in the signed LONG that GetWindowLongW
  // returns; the cast brings both sides to the same type.
  EXPECT_EQ(GetWindowLongW(hwnd, GWL_STYLE) & WS_POPUP, static_cast<LONG>(WS_POPUP));
  EXPECT_EQ(GetWindowLongW(hwnd, GWL_STYLE) & WS_CAPTION, 0);
  EXPECT_NE(GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  EXPECT_STREQ(name, L"TPhotoSSaver");
  // Without a frame, the outer rectangle is exactly the area asked for.
  RECT rect{};
  GetWindowRect(hwnd, &rect);
  EXPECT_EQ(rect.left, 20);
  EXPECT_EQ(rect.top, 30);
  EXPECT_EQ(rect.right, 220);
  EXPECT_EQ(rect.bottom, 130);
  // The background is never erased and the cursor is hidden over the window.
  EXPECT_EQ(SendMessageW(hwnd, WM_ERASEBKGND, 0, 0), 1);
  // An arrow is set first, so a null cursor afterwards shows that handling WM_SETCURSOR removed
  // it.
  SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
  EXPECT_EQ(SendMessageW(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd), HTCLIENT), 1);
  EXPECT_EQ(GetCursor(), nullptr);
  window->Destroy();
  // The Window object outlives its system window. From here on it answers that nothing exists and
  // gives a null handle.
  EXPECT_FALSE(window->Exists());
  EXPECT_EQ(HwndOf(*window), nullptr);
  EXPECT_FALSE(IsWindow(hwnd));
  window->Destroy();  // twice is fine
}

TEST_F(Win32WindowSystem, PainterFillsCopiesAndStretches) {
  const Quadrants picture(40, 20);
  // The same picture twice, the second with 12 unused bytes after each row, to show that the
  // painter goes by the stride.
  const Quadrants gapped(40, 20, 40 * 4 + 12);
  struct Case {
    Draw draw;
    const Quadrants* picture;
    std::vector<std::pair<POINT, COLORREF>> expected;
  };
  // The points sit on the edges where an error of one pixel shows. A 40 x 20 picture at (10, 10)
  // covers columns 10 to 49 and rows 10 to 29, so (50, 10) and (10, 30) are the first points
  // outside. Stretched to 200 x 100 each pixel becomes 5 x 5: (99, 49) comes from (19, 9), the
  // last red one, and (100, 50) from (20, 10), the first white one.
  const Case cases[] = {
      {Draw::Black, &picture, {{{5, 5}, kBlack}, {{150, 90}, kBlack}}},
      // 1:1 at (10, 10): red at the top left, white at the bottom right, black around.
      {Draw::Copy, &picture, {{{10, 10}, kRed}, {{49, 10}, kGreen}, {{10, 29}, kBlue}, {{49, 29}, kWhite},
                              {{50, 10}, kBlack}, {{10, 30}, kBlack}}},
      {Draw::Copy, &gapped, {{{10, 10}, kRed}, {{49, 29}, kWhite}}},
      // Stretched onto the whole 200 x 100 window, aspect not kept.
      {Draw::Stretch, &picture, {{{0, 0}, kRed}, {{199, 0}, kGreen}, {{0, 99}, kBlue}, {{199, 99}, kWhite},
                                 {{99, 49}, kRed}, {{100, 50}, kWhite}}},
      {Draw::Stretch, &gapped, {{{0, 0}, kRed}, {{199, 99}, kWhite}}},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    recorder.draw = c.draw;
    recorder.picture = c.picture;
    auto window = Window::Create(Rect{0, 0, 200, 100}, recorder);
    ASSERT_NE(window, nullptr);
    // Pixels hidden under another window cannot be read back through GetPixel.
    window->ForceForeground();
    // Creating and raising the window may have painted already. Counting from here makes the wait
    // below end with a later paint.
    const int before = recorder.paints;
    window->Invalidate();
    ASSERT_TRUE(PumpUntil([&] { return recorder.paints > before; }));
    for (const auto& [point, colour] : c.expected) {
      EXPECT_EQ(PixelAt(HwndOf(*window), point.x, point.y), colour)
          << "draw " << static_cast<int>(c.draw) << " at " << point.x << "," << point.y;
    }
  }
}

TEST_F(Win32WindowSystem, MessagesReachTheHandler) {
  Recorder recorder;
  auto window = Window::Create(Rect{0, 0, 100, 100}, recorder);
  ASSERT_NE(window, nullptr);
  HWND hwnd = HwndOf(*window);
  // The pointer is put at a place different from the (1, 2) in the posted move, so the recorded
  // position tells which of the two was used.
  SetCursorPos(40, 50);
  PostMessageW(hwnd, WM_KEYDOWN, VK_SPACE, 0);
  // Bit 29 of a key message's lParam says that Alt is held down, as it is for a real system key.
  PostMessageW(hwnd, WM_SYSKEYDOWN, 'X', 1 << 29);
  PostMessageW(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(1, 2));  // client coordinates are not used
  PostMessageW(hwnd, WM_LBUTTONDOWN, 0, 0);
  PostMessageW(hwnd, WM_MBUTTONDOWN, 0, 0);
  PostMessageW(hwnd, WM_RBUTTONDOWN, 0, 0);
  // The wheel distance is the high word of wParam. -120 travels as 0xFF88 and has to be read back
  // as a signed value to stay negative.
  PostMessageW(hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)), 0);
  PostMessageW(hwnd, WM_MOUSEHWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0);
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  // Posted messages are retrieved in the order of posting, so once the close has arrived the ones
  // before it have been handled too.
  ASSERT_TRUE(PumpUntil([&] { return recorder.closes == 1; }));
  EXPECT_EQ(recorder.keys, (std::vector<std::pair<std::uint32_t, bool>>{{platform::kKeySpace, false}, {'X', true}}));
  // SetCursorPos may move the pointer over the window first: every move reads the cursor.
  ASSERT_FALSE(recorder.moves.empty());
  EXPECT_EQ(recorder.moves.back(), (Point{40, 50}));
  EXPECT_EQ(recorder.buttons, (std::vector<MouseButton>{MouseButton::Left, MouseButton::Middle, MouseButton::Right}));
  EXPECT_EQ(recorder.wheels, (std::vector<std::pair<std::int32_t, bool>>{{-WHEEL_DELTA, false}, {WHEEL_DELTA, true}}));
  EXPECT_TRUE(window->Exists());  // a close request leaves the window to its owner
}

TEST_F(Win32WindowSystem, TimersTickUntilKilledAndADestroyInsideAHandlerIsSafe) {
  Recorder recorder;
  auto window = Window::Create(Rect{0, 0, 50, 50}, recorder);
  ASSERT_NE(window, nullptr);
  window->SetTimer(1000, 20);
  // Two ticks, not one, show that the timer repeats.
  ASSERT_TRUE(PumpUntil([&] { return recorder.timers.size() >= 2; }));
  EXPECT_EQ(recorder.timers[0], 1000u);
  window->KillTimer(1000);
  window->KillTimer(7);  // never started
  // A tick that was already queued when the timer was killed may still arrive. This first stretch
  // lets it through before the count is taken; the 200 ms after it would hold about ten more ticks
  // of 20 ms.
  PumpFor(100);
  const std::size_t ticks = recorder.timers.size();
  PumpFor(200);
  EXPECT_EQ(recorder.timers.size(), ticks);

  // `window` keeps the object alive while the key handler destroys the system window beneath it,
  // so the calls further down still have a valid object to work on.
  recorder.destroyOnKey = window.get();
  PostMessageW(HwndOf(*window), WM_KEYDOWN, 'A', 0);
  ASSERT_TRUE(PumpUntil([&] { return !window->Exists(); }));
  window->SetTimer(1, 10);  // nothing once the window is gone
  window->Invalidate();
  EXPECT_FALSE(window->ForceForeground());
}

TEST_F(Win32WindowSystem, PumpMessagesNeverBlocksAndPostsTheQuitAgain) {
  // The limit is generous: it tells a call that returns from one that waits for a message, and
  // does not measure speed.
  const auto start = std::chrono::steady_clock::now();
  platform::PumpMessages(5);  // nothing waiting
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

  // Both calls to PumpMessages meet the quit. Each has to post it again with its code, or
  // RunMessageLoop would find none and wait without end.
  platform::PostQuit(7);
  platform::PumpMessages(5);
  platform::PumpMessages(5);
  EXPECT_EQ(platform::RunMessageLoop(), 7);
}

TEST_F(Win32WindowSystem, PostedMessagesAreHandledBeforeTheQuit) {
  Recorder recorder;
  auto window = Window::Create(Rect{0, 0, 50, 50}, recorder);
  ASSERT_NE(window, nullptr);
  // Windows delivers WM_QUIT when no other posted message is waiting, so the loop handles the key
  // before it ends with 3.
  PostMessageW(HwndOf(*window), WM_KEYDOWN, 'B', 0);
  platform::PostQuit(3);
  EXPECT_EQ(platform::RunMessageLoop(), 3);
  EXPECT_EQ(recorder.keys.size(), 1u);
}

// The output of screen_probe.exe (built beside this program), run as a process of
// its own: what another program sees of the screen.
std::string ScreenProbe() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring probe(path, length);
  // Cuts the program's own name and keeps the separator. If the path had none, find_last_of gives
  // npos, adding 1 wraps to 0, and the whole string goes, leaving a bare file name.
  probe.erase(probe.find_last_of(L"\\/") + 1);
  probe += L"screen_probe.exe";
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (CreatePipe(&read, &write, &inherit, 0) == FALSE) return "no pipe";
  // The pipe was created with both ends inheritable. The read end is taken out again, so the child
  // receives just the end it writes to.
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write;
  startup.hStdError = write;
  PROCESS_INFORMATION child{};
  // CreateProcessW may write into the command line, so it needs a buffer of its own that can be
  // changed. The quotes hold a path with spaces together.
  std::wstring command = L"\"" + probe + L"\"";
  const bool started =
      CreateProcessW(probe.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child);
  // The parent's copy of the write end must be closed before reading. While it stays open the pipe
  // does not end with the child, and the last ReadFile would wait for ever.
  CloseHandle(write);
  std::string output;
  char buffer[256];
  DWORD got = 0;
  while (started && ReadFile(read, buffer, sizeof(buffer), &got, nullptr) && got > 0) output.append(buffer, got);
  CloseHandle(read);
  if (!started) return "screen_probe.exe did not start";
  // The wait comes after the output has been read to its end: a child blocked on a full pipe would
  // not exit.
  WaitForSingleObject(child.hProcess, INFINITE);
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
  return output;
}

TEST_F(Win32WindowSystem, ScreensaverFlagAndWorkstationLock) {
  // The flag is the system's: another process reads it while it is set, and
  // reads it cleared afterwards.
  platform::AnnounceScreensaverRunning(true);
  const std::string whileRunning = ScreenProbe();
  platform::AnnounceScreensaverRunning(false);
  const std::string afterwards = ScreenProbe();
  // rfind with position 0 looks at the start of the text alone, which makes it a test for a
  // prefix. A text such as "no pipe" from a failed probe fails it and is printed as the message.
  EXPECT_EQ(whileRunning.rfind("screensaver 1", 0), 0U) << whileRunning;
  EXPECT_EQ(afterwards.rfind("screensaver 0", 0), 0U) << afterwards;
  // Wine's input desktop is always "Default".
  EXPECT_FALSE(platform::IsWorkstationLocked());
}

TEST_F(Win32WindowSystem, ForeignWindowIsFoundDrawnAndLost) {
  // Created hidden, so that existing and being visible can be told apart. A pop-up without a
  // border has a client area of the full 152 x 112.
  HWND host = win32_test::PlainWindow(300, 200, 152, 112, false);
  ASSERT_NE(host, nullptr);
  const auto id = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(host));
  EXPECT_FALSE(platform::ForeignWindowExists(0));
  EXPECT_TRUE(platform::ForeignWindowExists(id));
  EXPECT_FALSE(platform::ForeignWindowVisible(id));
  ShowWindow(host, SW_SHOWNOACTIVATE);
  // Messages caused by showing the host are handled before the picture is drawn into it.
  platform::PumpMessages(20);
  EXPECT_TRUE(platform::ForeignWindowVisible(id));
  ASSERT_EQ(platform::ForeignWindowSize(id), (platform::Size{152, 112}));
  const Quadrants picture(8, 4);
  // 8 x 4 is stretched to the size given, 19 times in width and 28 times in height. The opposite
  // corners of the host must then show the first and the last quadrant.
  EXPECT_TRUE(platform::DrawIntoForeignWindow(id, picture.View(), platform::Size{152, 112}));
  EXPECT_EQ(PixelAt(host, 0, 0), kRed);
  EXPECT_EQ(PixelAt(host, 151, 111), kWhite);
  DestroyWindow(host);
  // The id is now a stale handle. Each call has to report that with false or an empty result, as
  // the other program may close its window at any time.
  EXPECT_FALSE(platform::ForeignWindowExists(id));
  EXPECT_FALSE(platform::ForeignWindowVisible(id));
  EXPECT_FALSE(platform::ForeignWindowSize(id).has_value());
  EXPECT_FALSE(platform::DrawIntoForeignWindow(id, picture.View(), platform::Size{152, 112}));
}

}  // namespace
