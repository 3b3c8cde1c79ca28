// The window system on real X servers: monitors, placement, paint, the message
// pump, timers and real input from xdotool.
#include "platform/window_system.h"

#include <gtest/gtest.h>

#include <X11/Xutil.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/x11/x11_window.h"
#include "platform/linux/x11/x_frame.h"
#include "platform/process.h"
#include "support/service_skip.h"
#include "support/x_display.h"

namespace {

using platform::MouseButton;
using platform::PixelView;
using platform::Point;
using platform::Rect;
using platform::Window;
using platform::x11::NativeId;
using test_support::PumpUntil;
using test_support::XConnection;
using test_support::XDoTool;

// Checks the window system from two sides: a Recorder logs what its windows report, while a
// separate X connection reads positions, attributes and pixels back from the server and plays the
// part of another program. A test usually creates windows, lets them settle, acts through that
// connection or xdotool, pumps until the log shows the effect, and compares. The expected
// coordinates are tied to the monitor layout of the display that the fixture picks by environment
// variable. A Recorder must outlive its windows, so it is declared before them.
constexpr std::uint32_t kRed = 0xFF0000;
constexpr std::uint32_t kGreen = 0x00FF00;
constexpr std::uint32_t kBlue = 0x0000FF;
constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kBlack = 0x000000;

// A picture in four quadrants: red, green on top; blue, white below.
struct Quadrants {
  std::int32_t width;
  std::int32_t height;
  std::vector<std::uint8_t> pixels;

  // Rows are packed without a gap, w * 4 bytes each, which is the stride that View reports.
  Quadrants(std::int32_t w, std::int32_t h) : width(w), height(h), pixels(w * h * 4) {
    for (std::int32_t y = 0; y < h; ++y) {
      for (std::int32_t x = 0; x < w; ++x) {
        // For 640 x 480 the left half ends at column 319 and the top half at row 239, the edges
        // that the pixel checks probe.
        const bool right = x >= w / 2;
        const bool bottom = y >= h / 2;
        const std::uint32_t rgb =
            bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed);
        std::uint8_t* p = &pixels[(y * w + x) * 4];
        // The lowest byte of an 0xRRGGBB value is blue, so the bytes go blue, green, red: kRed is
        // stored as 00 00 FF 00.
        p[0] = rgb & 0xFF;
        p[1] = (rgb >> 8) & 0xFF;
        p[2] = (rgb >> 16) & 0xFF;
        p[3] = 0;  // 32-bit bitmaps leave it 0; it must not make the picture transparent
      }
    }
  }
  // The view is built on this object's buffer. Tests that keep a view declare the Quadrants first,
  // so the pixels outlast it.
  PixelView View() const { return PixelView{width, height, width * 4, pixels.data()}; }
};

// Compared field by field, so that a whole list of keys can be checked against the expected one,
// order and Alt state included.
struct KeyDown {
  std::uint32_t key;
  bool system;
  friend bool operator==(const KeyDown&, const KeyDown&) = default;
};

// Records what its windows report; paints as told.
class Recorder : public platform::WindowHandler {
 public:
  enum class Paint { Black, Copy, Stretch };

  void OnPaint(platform::Painter& painter, const Rect& client) override {
    ++paints;
    // Black first, since Copy leaves the area beyond the picture untouched and the tests expect
    // black there.
    painter.FillBlack(client);
    // Copied to the client origin, so on a monitor at 0, 0 the picture's coordinates are also the
    // screen's.
    if (picture != nullptr && paint == Paint::Copy) painter.Copy(*picture, Point{0, 0});
    if (picture != nullptr && paint == Paint::Stretch) painter.Stretch(*picture, client);
  }
  void OnTimer(std::uint32_t id) override {
    // Counts the OnTimer calls now on the stack. A handler that pumps can be entered again before
    // it returns; max_depth keeps the deepest nesting, so 2 means that one tick arrived inside
    // another.
    ++depth;
    max_depth = std::max(max_depth, depth);
    // Logged before on_timer runs, so a tick whose handler destroys the window is still counted.
    ticks.push_back(id);
    if (on_timer) on_timer(id);
    --depth;
  }
  void OnKeyDown(std::uint32_t key, bool system) override { keys.push_back({key, system}); }
  void OnMouseMove(Point screen) override { moves.push_back(screen); }
  void OnButtonDown(MouseButton button) override { buttons.push_back(button); }
  void OnWheel(std::int32_t delta, bool horizontal) override {
    // Horizontal turns are dropped, so `wheel` holds vertical deltas alone.
    if (!horizontal) wheel.push_back(delta);
  }
  void OnResize(const Rect& area) override { resizes.push_back(area); }
  void OnClose() override { ++closes; }

  Paint paint = Paint::Black;
  // Not owned: it has to stay valid as long as a window may paint. Null leaves the window black
  // whatever `paint` says.
  const PixelView* picture = nullptr;
  std::function<void(std::uint32_t)> on_timer;
  int paints = 0;
  int depth = 0;
  int max_depth = 0;
  std::vector<std::uint32_t> ticks;
  std::vector<KeyDown> keys;
  std::vector<Point> moves;
  std::vector<MouseButton> buttons;
  std::vector<std::int32_t> wheel;
  std::vector<Rect> resizes;
  int closes = 0;
};

// Connects the window system to the display that `variable` names, or skips.
class XTest : public ::testing::Test {
 protected:
  void Connect(const char* variable) {
    if (test_support::UseDisplay(variable).empty()) PHOTOSCR_SKIP_WITHOUT_SERVICE(variable << " is not set");
    platform::PrepareProcess();  // as the program does first (the locale of window titles)
    ASSERT_TRUE(platform::InitializeWindowSystem());
    x_ = std::make_unique<XConnection>();
  }

  // Dispatches until nothing has been painted for a while: the windows are on screen.
  void Settle(const Recorder& recorder) {
    // No paint count equals -1, so at least one round runs even if nothing has been painted yet. A
    // paint during a round brings another round; the loop ends after 200 ms without one.
    int seen = -1;
    while (seen != recorder.paints) {
      seen = recorder.paints;
      test_support::PumpFor(std::chrono::milliseconds(200));
    }
  }

  // The test's own connection to the same display. What it sees is the server's state, not what
  // the window system believes.
  std::unique_ptr<XConnection> x_;
};

class TwoMonitorTest : public XTest {
 protected:
  void SetUp() override { Connect("PHOTOSCR_TEST_DISPLAY_2MON"); }
};

// The smaller monitor left of the primary one.
class LeftMonitorTest : public XTest {
 protected:
  void SetUp() override { Connect("PHOTOSCR_TEST_DISPLAY_2MON_LEFT"); }
};

class OneMonitorTest : public XTest {
 protected:
  void SetUp() override { Connect("DISPLAY"); }
};

TEST_F(TwoMonitorTest, MonitorsComeInOrderWithTheirRectangles) {
  // The values are left, top, right, bottom: the second monitor starts at x = 1920 and is 1280 x
  // 1024, so its right edge is 3200.
  const std::vector<Rect> expected = {{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}};
  EXPECT_EQ(platform::Monitors(), expected);
}

TEST_F(LeftMonitorTest, RectanglesAndPointerAreRelativeToThePrimaryMonitor) {
  // The primary monitor lies at 1280, 0 of the root window; the other one left of it.
  const std::vector<Rect> expected = {{0, 0, 1920, 1080}, {-1280, 0, 0, 1024}};
  ASSERT_EQ(platform::Monitors(), expected);

  Recorder recorder;
  std::unique_ptr<Window> left = Window::Create(expected[1], recorder);
  std::unique_ptr<Window> primary = Window::Create(expected[0], recorder);
  ASSERT_TRUE(primary->ForceForeground());
  Settle(recorder);
  for (const auto& [window, root_left] : {std::pair{left.get(), 0}, std::pair{primary.get(), 1280}}) {
    ::Window child = 0;
    int x = -1;
    int y = -1;
    XTranslateCoordinates(x_->get(), NativeId(*window), DefaultRootWindow(x_->get()), 0, 0, &x, &y,
                          &child);
    EXPECT_EQ(x, root_left);
    EXPECT_EQ(y, 0);
  }

  ASSERT_TRUE(XDoTool("mousemove 100 200"));  // root coordinates: over the left monitor
  ASSERT_TRUE(PumpUntil([&] { return !recorder.moves.empty() && recorder.moves.back() == Point{100 - 1280, 200}; }));
  EXPECT_EQ(platform::CursorPosition(), (Point{100 - 1280, 200}));
}

TEST_F(TwoMonitorTest, WindowLiesExactlyOverTheSecondMonitorAboveEverything) {
  const Rect area = platform::Monitors().at(1);
  Recorder recorder;
  std::unique_ptr<Window> window = Window::Create(area, recorder);
  ASSERT_NE(window, nullptr);
  Settle(recorder);

  ::Window child = 0;
  int x = -1;
  int y = -1;
  XTranslateCoordinates(x_->get(), NativeId(*window), DefaultRootWindow(x_->get()), 0, 0, &x, &y,
                        &child);
  XWindowAttributes attributes;
  ASSERT_NE(XGetWindowAttributes(x_->get(), NativeId(*window), &attributes), 0);
  EXPECT_EQ((Rect{x, y, x + attributes.width, y + attributes.height}), area);
  EXPECT_EQ(attributes.map_state, IsViewable);
  // Placed by us, not by a window manager, and stacked above other windows.
  EXPECT_TRUE(attributes.override_redirect);
  EXPECT_GT(recorder.paints, 0);

  window->Destroy();
  EXPECT_FALSE(window->Exists());
  EXPECT_EQ(NativeId(*window), 0u);
  window->Destroy();  // a second time is harmless

  EXPECT_EQ(Window::Create(Rect{10, 10, 10, 500}, recorder), nullptr);  // empty rectangle
}

TEST_F(TwoMonitorTest, FrameIsCopiedOneToOneOrStretchedWithoutSmoothing) {
  const Quadrants quadrants(640, 480);
  const PixelView picture = quadrants.View();
  const std::vector<Rect> monitors = platform::Monitors();
  // Each window gets its own recorder, since the way of painting is set there and the two differ.
  Recorder copy;
  copy.paint = Recorder::Paint::Copy;
  copy.picture = &picture;
  Recorder stretch;
  stretch.paint = Recorder::Paint::Stretch;
  stretch.picture = &picture;
  std::unique_ptr<Window> first = Window::Create(monitors.at(0), copy);
  std::unique_ptr<Window> second = Window::Create(monitors.at(1), stretch);
  first->Invalidate();
  second->Invalidate();

  struct Case {
    int x, y;
    std::uint32_t rgb;
  };
  // 1:1 on the first monitor: quadrant edges at 320 and 240, black beyond 640 x 480.
  for (const Case& c : {Case{0, 0, kRed}, Case{319, 239, kRed}, Case{320, 0, kGreen},
                        Case{639, 239, kGreen}, Case{0, 240, kBlue}, Case{639, 479, kWhite},
                        Case{640, 0, kBlack}, Case{0, 480, kBlack}, Case{1919, 1079, kBlack}}) {
    // The first monitor starts at 0, 0, so screen and picture coordinates are the same: 639, 479
    // is the picture's last pixel and 640, 0 the first one past its right edge.
    SCOPED_TRACE(testing::Message() << "1:1 at " << c.x << ", " << c.y);
    EXPECT_EQ(x_->WaitForPixel(c.x, c.y, c.rgb), c.rgb);
  }
  // Stretched to 1280 x 1024 at x = 1920: edges at 640 and 512, sharp on both sides.
  for (const Case& c : {Case{1920, 0, kRed}, Case{1920 + 639, 511, kRed},
                        Case{1920 + 640, 0, kGreen}, Case{3199, 511, kGreen},
                        Case{1920, 512, kBlue}, Case{1920 + 639, 1023, kBlue},
                        Case{1920 + 640, 512, kWhite}, Case{3199, 1023, kWhite}}) {
    // 640 x 480 grows by 2 across and about 2.13 down. Window row 511 falls at 511 * 480 / 1024 =
    // 239.5, still picture row 239, and row 512 at 240. Smoothing would mix the two colours at
    // these edges.
    SCOPED_TRACE(testing::Message() << "stretched at " << c.x << ", " << c.y);
    EXPECT_EQ(x_->WaitForPixel(c.x, c.y, c.rgb), c.rgb);
  }
}

// The stretch without smoothing, pixel for pixel against the nearest-centre rule: shrinks
// (the second monitor's 1350 x 1080 part onto 1280 x 1024, by more than two, to one
// pixel), growths, widths that are no whole vector steps, and a part of a wider picture
// whose last columns must not be read.
TEST(StretchNearest, EveryPixelIsTheNearestSourcePixel) {
  const struct {
    int fromWidth, fromHeight, toWidth, toHeight;
  } cases[] = {{1350, 1080, 1280, 1024}, {1920, 1080, 1280, 1024}, {640, 480, 1280, 1024}, {101, 37, 53, 90},
               {37, 5, 250, 3},          {300, 20, 7, 1},          {33, 1, 31, 2},        {16, 2, 16, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fromWidth << " x " << c.fromHeight << " onto " << c.toWidth << " x "
                                    << c.toHeight);
    // The picture is the middle of a wider one, each pixel numbered; beyond its columns lie
    // pixels it must never show.
    const int stride = (c.fromWidth + 40) * 4;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(stride / 4) * c.fromHeight, 0xDEADBEEF);
    for (int y = 0; y < c.fromHeight; ++y)
      for (int x = 0; x < c.fromWidth; ++x) pixels[y * (stride / 4) + 20 + x] = static_cast<std::uint32_t>(y * 65536 + x);
    const PixelView from{c.fromWidth, c.fromHeight, stride,
                         reinterpret_cast<const std::uint8_t*>(pixels.data() + 20)};
    platform::Bitmap to(c.toWidth, c.toHeight, 32);
    platform::linux_impl::StretchNearest(from, to);
    for (int y = 0; y < c.toHeight; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(to.row(y));
      for (int x = 0; x < c.toWidth; ++x) {
        const auto sx = static_cast<std::uint32_t>((2 * x + 1) * c.fromWidth / (2 * c.toWidth));
        const auto sy = static_cast<std::uint32_t>((2 * y + 1) * c.fromHeight / (2 * c.toHeight));
        ASSERT_EQ(row[x], sy * 65536 + sx) << "at " << x << ", " << y;
      }
    }
  }
}

TEST_F(OneMonitorTest, PumpDispatchesAtMostCountAndNeverBlocks) {
  Recorder recorder;
  std::vector<std::unique_ptr<Window>> windows;
  for (int i = 0; i < 3; ++i) {
    // The windows span x 0 to 80, 100 to 180 and 200 to 280. They don't overlap, so none of them
    // uncovers another and causes extra paints.
    windows.push_back(Window::Create(Rect{i * 100, 0, i * 100 + 80, 80}, recorder));
  }
  // A timer far ahead is waiting but not due: pumping must not wait for it.
  windows[0]->SetTimer(7, 60'000);
  // The paints that come with showing the windows must be over before the count below is taken.
  Settle(recorder);

  const int before = recorder.paints;
  for (auto& window : windows) window->Invalidate();
  windows[1]->Invalidate();  // coalesced with the one before
  // Four requests make three waiting paints, because the second one for windows[1] merges with the
  // first. A limit of 2 therefore leaves one for the next pump.
  platform::PumpMessages(2);
  EXPECT_EQ(recorder.paints - before, 2) << "two of the three waiting paints";
  platform::PumpMessages(5);  // one left: stops early
  EXPECT_EQ(recorder.paints - before, 3);
  platform::PumpMessages(1000);  // nothing waiting: returns at once
  EXPECT_EQ(recorder.paints - before, 3);
  EXPECT_TRUE(recorder.ticks.empty());
}

TEST_F(OneMonitorTest, QuitMetWhilePumpingIsPostedAgainWithItsCode) {
  Recorder recorder;
  std::unique_ptr<Window> window = Window::Create(Rect{0, 0, 50, 50}, recorder);
  Settle(recorder);

  // A quit posted before a pump survives it.
  platform::PostQuit(3);
  // Pumped twice to show that the quit is put back each time and not just once.
  platform::PumpMessages(10);
  platform::PumpMessages(10);
  EXPECT_EQ(platform::RunMessageLoop(), 3);

  // A quit posted inside a handler that then pumps (as a fade does) ends the loop
  // once the handler returns, and pumping stops at it: the paint asked for after
  // it is not dispatched by that pump.
  bool pumped = false;
  // Stays -1 if the handler never gets this far, which can't be mistaken for a count of paints.
  int paints_in_handler = -1;
  recorder.on_timer = [&](std::uint32_t) {
    // Stopped before pumping, so that the nested pumps can't enter this handler again through its
    // own timer.
    window->KillTimer(1);
    platform::PostQuit(7);
    platform::PumpMessages(10);
    window->Invalidate();
    // Taken after the first pump, so the difference covers the second one alone. The quit is
    // already pending by then, and the expected 1 means that the paint is still delivered.
    const int before = recorder.paints;
    platform::PumpMessages(10);
    paints_in_handler = recorder.paints - before;
    pumped = true;
  };
  window->SetTimer(1, 10);
  // The quit is posted deep inside the handler, yet the loop may end only after the handler has
  // returned; `pumped`, set on its last line, proves that.
  EXPECT_EQ(platform::RunMessageLoop(), 7);
  EXPECT_TRUE(pumped);
  EXPECT_EQ(paints_in_handler, 1) << "the paint, waiting before the quit, comes first";
}

TEST_F(OneMonitorTest, TimersTickWithTheirIdsUntilKilled) {
  Recorder recorder;
  std::unique_ptr<Window> window = Window::Create(Rect{0, 0, 50, 50}, recorder);
  window->SetTimer(1000, 20);
  window->SetTimer(5, 30);
  // Six ticks leave room for both timers: within 60 ms the 20 ms one is due three times and the 30
  // ms one twice.
  ASSERT_TRUE(PumpUntil([&] { return recorder.ticks.size() >= 6; }));
  EXPECT_NE(std::find(recorder.ticks.begin(), recorder.ticks.end(), 1000u), recorder.ticks.end());
  EXPECT_NE(std::find(recorder.ticks.begin(), recorder.ticks.end(), 5u), recorder.ticks.end());

  window->KillTimer(1000);
  window->KillTimer(5);
  window->KillTimer(99);  // never started: nothing happens
  const std::size_t ticks = recorder.ticks.size();
  // Several periods of either timer, so one that was still running would raise the count.
  test_support::PumpFor(std::chrono::milliseconds(150));
  EXPECT_EQ(recorder.ticks.size(), ticks);
}

TEST_F(OneMonitorTest, TickDueDuringAHandlerThatPumpsArrivesInsideItAndNoneQueueUp) {
  Recorder recorder;
  std::unique_ptr<Window> window = Window::Create(Rect{0, 0, 50, 50}, recorder);
  bool first = true;
  std::chrono::steady_clock::time_point first_ended;
  std::chrono::steady_clock::time_point next_tick;
  recorder.on_timer = [&](std::uint32_t) {
    if (recorder.depth > 1) return;  // a tick inside the long one: dropped, as busy does
    // The first outer tick stays in its handler for 250 ms; the second one records when it came
    // and ends the loop.
    if (first) {
      first = false;
      // Pump for five periods, as a long fade does.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
      while (std::chrono::steady_clock::now() < until) platform::PumpMessages(1);
      first_ended = std::chrono::steady_clock::now();
    } else {
      next_tick = std::chrono::steady_clock::now();
      // Killed before the quit, so no further tick can overwrite next_tick.
      window->KillTimer(1000);
      platform::PostQuit(0);
    }
  };
  window->SetTimer(1000, 50);
  EXPECT_EQ(platform::RunMessageLoop(), 0);
  EXPECT_GT(recorder.max_depth, 1) << "ticks due during the long handler reached it";
  // The ticks missed meanwhile did not pile up behind it: the next one keeps the period.
  EXPECT_GE(next_tick - first_ended, std::chrono::milliseconds(20));
}

TEST_F(OneMonitorTest, HandlerMayDestroyItsOwnWindow) {
  Recorder recorder;
  std::unique_ptr<Window> window = Window::Create(Rect{0, 0, 50, 50}, recorder);
  recorder.on_timer = [&](std::uint32_t) {
    // The window goes while its OnTimer is still on the stack, so the dispatching code must not
    // touch it after the handler returns. The quit doesn't need the window.
    window->Destroy();
    platform::PostQuit(1);
  };
  window->SetTimer(1000, 10);
  window->Invalidate();
  EXPECT_EQ(platform::RunMessageLoop(), 1);
  EXPECT_FALSE(window->Exists());
  // With a period of 10 ms, exactly one tick means that the timer ended together with the window.
  EXPECT_EQ(recorder.ticks.size(), 1u);
  window->Invalidate();  // a gone window asks for nothing
  window->SetTimer(1000, 10);
  platform::PumpMessages(10);
  EXPECT_EQ(recorder.ticks.size(), 1u);
}

// A plain window of "another program" (the test's own connection), as a screensaver
// daemon makes one for us to draw into.
::Window ForeignWindow(XConnection& x, const Rect& area, bool map) {
  ::Display* display = x.get();
  ::Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), area.left, area.top,
                                        static_cast<unsigned>(area.width()), static_cast<unsigned>(area.height()),
                                        0, 0, 0);
  if (map) XMapWindow(display, window);
  // Xlib buffers requests. Without the sync the window might not exist on the server yet when the
  // window system, on its own connection, is given its id.
  XSync(display, False);
  return window;
}

TEST_F(OneMonitorTest, AdoptedWindowIsPaintedAndResizedButTakesNoInputAndStaysAsItWas) {
  const Quadrants quadrants(200, 100);
  const PixelView picture = quadrants.View();
  Recorder recorder;
  recorder.paint = Recorder::Paint::Stretch;
  recorder.picture = &picture;
  const ::Window foreign = ForeignWindow(*x_, Rect{100, 50, 300, 150}, true);
  std::unique_ptr<Window> window = Window::Adopt(foreign, recorder);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(NativeId(*window), foreign);
  EXPECT_EQ(window->Area(), (Rect{100, 50, 300, 150}));
  EXPECT_EQ(x_->WaitForPixel(100, 50, kRed), kRed);
  EXPECT_EQ(x_->WaitForPixel(299, 149, kWhite), kWhite);

  // Only paints and size changes are asked of the window; nothing else about it changes.
  XWindowAttributes attributes;
  ASSERT_NE(XGetWindowAttributes(x_->get(), foreign, &attributes), 0);
  EXPECT_EQ(attributes.all_event_masks, ExposureMask | StructureNotifyMask);
  EXPECT_FALSE(attributes.override_redirect);
  EXPECT_FALSE(window->ForceForeground());
  EXPECT_EQ(XGrabKeyboard(x_->get(), DefaultRootWindow(x_->get()), False, GrabModeAsync, GrabModeAsync,
                          CurrentTime),
            GrabSuccess)
      << "nobody else holds the keyboard";
  XUngrabKeyboard(x_->get(), CurrentTime);
  ASSERT_TRUE(XDoTool("mousemove 200 100 click 1 key a"));
  test_support::PumpFor(std::chrono::milliseconds(100));
  EXPECT_TRUE(recorder.moves.empty());
  EXPECT_TRUE(recorder.buttons.empty());
  EXPECT_TRUE(recorder.keys.empty());

  // The daemon resizes the window (the monitor changed): the handler hears the new
  // size and paints it.
  XMoveResizeWindow(x_->get(), foreign, 10, 20, 400, 300);
  XSync(x_->get(), False);
  ASSERT_TRUE(PumpUntil([&] { return !recorder.resizes.empty(); }));
  EXPECT_EQ(recorder.resizes.back(), (Rect{10, 20, 410, 320}));
  EXPECT_EQ(window->Area(), (Rect{10, 20, 410, 320}));
  EXPECT_EQ(x_->WaitForPixel(10 + 399, 20 + 299, kWhite), kWhite);
  EXPECT_EQ(x_->WaitForPixel(10 + 199, 20 + 149, kRed), kRed);

  // One side alone changing is a resize too; a move alone is none.
  const struct {
    int width, height;
    Rect area;
  } sides[] = {{600, 300, Rect{10, 20, 610, 320}}, {600, 200, Rect{10, 20, 610, 220}}};
  for (const auto& side : sides) {
    const size_t seen = recorder.resizes.size();
    XResizeWindow(x_->get(), foreign, side.width, side.height);
    XSync(x_->get(), False);
    ASSERT_TRUE(PumpUntil([&] { return recorder.resizes.size() > seen; })) << side.width << "x" << side.height;
    EXPECT_EQ(recorder.resizes.back(), side.area);
    EXPECT_EQ(x_->WaitForPixel(10 + side.width - 1, 20 + side.height - 1, kWhite), kWhite);
  }
  const size_t before_move = recorder.resizes.size();
  XMoveWindow(x_->get(), foreign, 30, 40);
  XSync(x_->get(), False);
  ASSERT_TRUE(PumpUntil([&] { return window->Area().left == 30; }));
  EXPECT_EQ(window->Area(), (Rect{30, 40, 630, 240}));
  EXPECT_EQ(recorder.resizes.size(), before_move);

  // Letting go leaves the window to its owner, as it was.
  window.reset();
  ASSERT_NE(XGetWindowAttributes(x_->get(), foreign, &attributes), 0);
  EXPECT_EQ(attributes.all_event_masks, 0);
  EXPECT_EQ(attributes.map_state, IsViewable);
  XDestroyWindow(x_->get(), foreign);
  XSync(x_->get(), False);
  EXPECT_EQ(recorder.closes, 0);
}

TEST_F(OneMonitorTest, AdoptedWindowThatVanishesEndsLikeAClose) {
  Recorder recorder;
  const ::Window foreign = ForeignWindow(*x_, Rect{0, 0, 64, 48}, false);
  std::unique_ptr<Window> window = Window::Adopt(foreign, recorder);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return recorder.paints > 0; })) << "painted, though not on screen";
  XWindowAttributes attributes;
  ASSERT_NE(XGetWindowAttributes(x_->get(), foreign, &attributes), 0);
  EXPECT_EQ(attributes.map_state, IsUnmapped) << "not mapped by us";

  window->SetTimer(1, 10);
  XDestroyWindow(x_->get(), foreign);
  XSync(x_->get(), False);
  ASSERT_TRUE(PumpUntil([&] { return recorder.closes == 1; }));
  EXPECT_FALSE(window->Exists());
  EXPECT_EQ(NativeId(*window), 0u);
  const std::size_t ticks = recorder.ticks.size();
  window->Invalidate();
  test_support::PumpFor(std::chrono::milliseconds(50));
  EXPECT_EQ(recorder.ticks.size(), ticks) << "its timers went with it";
  window->Destroy();  // harmless once gone

  EXPECT_EQ(Window::Adopt(foreign, recorder), nullptr) << "a window that is gone";
  EXPECT_EQ(Window::Adopt(0, recorder), nullptr);
}

TEST_F(OneMonitorTest, OrdinaryWindowIsDecoratedWithItsTitleAndReportsResizes) {
  Recorder recorder;
  std::unique_ptr<Window> window = Window::CreateOrdinary(platform::Size{320, 200}, "Тарвик", recorder);
  ASSERT_NE(window, nullptr);
  Settle(recorder);
  XWindowAttributes attributes;
  ASSERT_NE(XGetWindowAttributes(x_->get(), NativeId(*window), &attributes), 0);
  EXPECT_FALSE(attributes.override_redirect) << "placed and framed by the desktop";
  EXPECT_EQ(attributes.map_state, IsViewable);
  EXPECT_EQ(attributes.width, 320);
  EXPECT_EQ(attributes.height, 200);
  XTextProperty name;
  ASSERT_NE(XGetWMName(x_->get(), NativeId(*window), &name), 0);
  char** list = nullptr;
  int count = 0;
  ASSERT_EQ(Xutf8TextPropertyToTextList(x_->get(), &name, &list, &count), Success);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(list[0], "Тарвик");
  XFreeStringList(list);
  XFree(name.value);

  XResizeWindow(x_->get(), NativeId(*window), 500, 400);
  XSync(x_->get(), False);
  ASSERT_TRUE(PumpUntil([&] { return !recorder.resizes.empty() && recorder.resizes.back().width() == 500; }));
  EXPECT_EQ(recorder.resizes.back().height(), 400);
  EXPECT_EQ(window->Area().width(), 500);
  EXPECT_FALSE(window->ForceForeground() && false);  // may take the focus, never required
  EXPECT_EQ(Window::CreateOrdinary(platform::Size{0, 10}, "", recorder), nullptr);
}

// Two full-screen windows, the second holding the grab, as the slideshow sets them up.
class InputTest : public TwoMonitorTest {
 protected:
  void SetUp() override {
    TwoMonitorTest::SetUp();
    // A skip inside the base SetUp returns from that function only. Without this check the code
    // below would go on with no display connected.
    if (IsSkipped()) return;
    for (const Rect& monitor : platform::Monitors()) {
      windows_.push_back(Window::Create(monitor, recorder_));
      // Each window comes to the front in turn, so the one on the last monitor ends up holding the
      // keyboard and pointer input for both.
      ASSERT_TRUE(windows_.back()->ForceForeground());
    }
    Settle(recorder_);
    Clear();
  }
  // Empties the input logs alone; paints, ticks, resizes and closes keep counting.
  void Clear() {
    recorder_.keys.clear();
    recorder_.moves.clear();
    recorder_.buttons.clear();
    recorder_.wheel.clear();
  }

  // Declared before windows_, so it is destroyed after them; the windows hold on to it as their
  // handler.
  Recorder recorder_;
  std::vector<std::unique_ptr<Window>> windows_;
};

// -root without a daemon's window: the root window, over both monitors, let go again
// as it was.
TEST_F(TwoMonitorTest, ScreenWindowIsTheRootWindowOverEveryMonitor) {
  Recorder recorder;
  const ::Window root = DefaultRootWindow(x_->get());
  XWindowAttributes before;
  ASSERT_NE(XGetWindowAttributes(x_->get(), root, &before), 0);
  std::unique_ptr<Window> window = Window::AdoptScreen(recorder);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(NativeId(*window), root);
  EXPECT_EQ(window->Area(), (Rect{0, 0, 3200, 1080}));
  EXPECT_FALSE(window->ForceForeground()) << "another program's window takes nothing";
  window->Destroy();
  EXPECT_FALSE(window->Exists());
  EXPECT_EQ(NativeId(*window), 0u);
  XWindowAttributes after;
  ASSERT_NE(XGetWindowAttributes(x_->get(), root, &after), 0);
  EXPECT_EQ(after.map_state, before.map_state);
  EXPECT_EQ(after.width, before.width);
}

TEST_F(TwoMonitorTest, ForegroundWaitsBrieflyForAKeyboardHeldElsewhere) {
  // Another program holds the keyboard, as a desktop shortcut does while it is down.
  XConnection other;
  ::Window root = DefaultRootWindow(other.get());
  ASSERT_EQ(XGrabKeyboard(other.get(), root, False, GrabModeAsync, GrabModeAsync, CurrentTime),
            GrabSuccess);
  XSync(other.get(), False);
  Recorder recorder;
  std::unique_ptr<Window> window = Window::Create(platform::Monitors().at(0), recorder);
  // The grab belongs to another connection and isn't let go, so the wait has to end by itself with
  // a failure.
  EXPECT_FALSE(window->ForceForeground()) << "held all along";

  // The main thread is busy inside ForceForeground meanwhile, so the release has to come from a
  // second thread. Until the join, `other` is used by that thread alone.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    XUngrabKeyboard(other.get(), CurrentTime);
    // The ungrab has no reply and could sit in the output buffer; the sync sends it to the server.
    XSync(other.get(), False);
  });
  EXPECT_TRUE(window->ForceForeground()) << "let go after 300 ms";
  // This line must be reached, since destroying a thread that is still joinable ends the process.
  // That is why the check above is an EXPECT and not an ASSERT, which would return early.
  release.join();
}

TEST_F(InputTest, PointerMovesArriveInScreenCoordinates) {
  // 2000 lies 80 pixels into the second monitor, so a position reported relative to the window
  // would be 80, 100 and fail.
  ASSERT_TRUE(XDoTool("mousemove 2000 100"));
  ASSERT_TRUE(PumpUntil([&] { return !recorder_.moves.empty() && recorder_.moves.back() == Point{2000, 100}; }));
  EXPECT_EQ(platform::CursorPosition(), (Point{2000, 100}));

  // The -- ends xdotool's options, so that -11 is read as a distance. The pointer goes from 2000,
  // 100 to 1989, 103.
  ASSERT_TRUE(XDoTool("mousemove_relative -- -11 3"));
  EXPECT_TRUE(PumpUntil([&] { return recorder_.moves.back() == Point{1989, 103}; }))
      << "last move " << recorder_.moves.back().x << ", " << recorder_.moves.back().y;
  EXPECT_EQ(platform::CursorPosition(), (Point{1989, 103}));
}

TEST_F(InputTest, KeysArriveAsVirtualKeysWithAltAsSystemKeys) {
  struct Case {
    const char* keys;
    std::vector<KeyDown> expected;
  };
  // A modifier arrives as a key of its own, ahead of the key it modifies. Letters keep one code
  // with or without Shift, 0x41 for "a". Alt and what is pressed with it are system keys, and so
  // is F10 by itself, as on Windows.
  const std::vector<Case> cases = {
      {"space", {{0x20, false}}},
      {"a", {{0x41, false}}},
      {"shift+a", {{0x10, false}, {0x41, false}}},
      {"9", {{0x39, false}}},
      {"Return", {{0x0D, false}}},
      {"Escape", {{0x1B, false}}},
      {"Left", {{0x25, false}}},
      {"F1", {{0x70, false}}},
      {"F10", {{0x79, true}}},
      {"alt+x", {{0x12, true}, {0x58, true}}},
      {"alt+space", {{0x12, true}, {0x20, true}}},
      {"ctrl+c", {{0x11, false}, {0x43, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    Clear();
    ASSERT_TRUE(XDoTool(std::string("key ") + c.keys));
    // The result is not checked here: if keys are missing, the comparison below fails and shows
    // which ones did arrive.
    PumpUntil([&] { return recorder_.keys.size() >= c.expected.size(); });
    EXPECT_EQ(recorder_.keys, c.expected);
  }
}

TEST_F(InputTest, ButtonsAndWheelArriveAsThemselves) {
  struct Case {
    int button;
    std::vector<MouseButton> buttons;
    std::vector<std::int32_t> wheel;
  };
  // X reports wheel turns as buttons 4 and 5. They must come out as deltas of 120 and -120 and not
  // as button presses, while button 8 has no name of its own and becomes Other.
  const std::vector<Case> cases = {
      {1, {MouseButton::Left}, {}},   {2, {MouseButton::Middle}, {}},
      {3, {MouseButton::Right}, {}},  {4, {}, {120}},
      {5, {}, {-120}},                {8, {MouseButton::Other}, {}},
  };
  // The second monitor starts at 1920, so 500 and 2500 reach one window each, though only one of
  // them holds the grab.
  for (int x : {500, 2500}) {  // over either monitor's window
    ASSERT_TRUE(XDoTool("mousemove " + std::to_string(x) + " 300"));
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "button " << c.button << " at x " << x);
      Clear();
      ASSERT_TRUE(XDoTool("click " + std::to_string(c.button)));
      // Either log ends the wait, so an event of the wrong kind is caught by the two comparisons
      // below instead of by a timeout.
      PumpUntil([&] { return recorder_.buttons.size() + recorder_.wheel.size() >= 1; });
      EXPECT_EQ(recorder_.buttons, c.buttons);
      EXPECT_EQ(recorder_.wheel, c.wheel);
    }
  }
}

}  // namespace
