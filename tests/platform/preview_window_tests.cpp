// Preview mode as the display settings use it: `photoscr /p <window id>` draws
// into a window that this test makes, and ends when that window is hidden or gone.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "support/service_skip.h"
#include "support/x_display.h"

namespace {

using Clock = std::chrono::steady_clock;
using test_support::XConnection;

// The test window's own colour, which the picture never has.
constexpr std::uint32_t kMagenta = 0xFF00FF;

// The program in preview mode, as a child process on the current DISPLAY.
class PreviewProcess {
 public:
  explicit PreviewProcess(const std::string& window) {
    pid_ = fork();
    if (pid_ == 0) {
      execl(PHOTOSCR_EXE, PHOTOSCR_EXE, "/p", window.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~PreviewProcess() {
    if (pid_ > 0 && !exit_code_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  PreviewProcess(const PreviewProcess&) = delete;
  PreviewProcess& operator=(const PreviewProcess&) = delete;

  // Its exit code once it ended within `limit`; nothing while it still runs.
  std::optional<int> WaitForExit(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!exit_code_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      } else if (Clock::now() >= deadline) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    return exit_code_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test_support::UseDisplay("DISPLAY").empty()) PHOTOSCR_SKIP_WITHOUT_SERVICE("DISPLAY is not set");
    x_ = std::make_unique<XConnection>();
  }

  // A plain window of the test's own, magenta until something draws into it.
  ::Window MakeWindow(int x, int y, unsigned width, unsigned height) {
    ::Display* d = x_->get();
    ::Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, width, height, 0, 0,
                                          kMagenta);
    XSetWindowAttributes attributes;
    attributes.override_redirect = True;
    XChangeWindowAttributes(d, window, CWOverrideRedirect, &attributes);
    XSync(d, False);
    return window;
  }

  // Waits until the pixel no longer shows the window's own colour.
  bool DrawnAt(::Window window, int x, int y) {
    const auto deadline = Clock::now() + test_support::kXWait;
    while (x_->Pixel(x, y, window) == kMagenta) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  std::unique_ptr<XConnection> x_;
};

TEST_F(PreviewTest, EndsAtOnceWithZeroWithoutAWindow) {
  ::Display* d = x_->get();
  const Pixmap pixmap = XCreatePixmap(d, DefaultRootWindow(d), 8, 8, DefaultDepth(d, 0));
  const ::Window gone = MakeWindow(0, 0, 10, 10);
  XDestroyWindow(d, gone);
  XSync(d, False);
  for (const std::string& handle :
       {std::string("0"), std::string("junk"), std::to_string(pixmap), std::to_string(gone)}) {
    SCOPED_TRACE(handle);
    PreviewProcess preview(handle);
    EXPECT_EQ(preview.WaitForExit(std::chrono::seconds(3)), 0);
  }
  XFreePixmap(d, pixmap);
}

TEST_F(PreviewTest, WaitsForTheWindowThenDrawsStretchedUntilItIsHidden) {
  ::Display* d = x_->get();
  const ::Window window = MakeWindow(40, 30, 300, 200);
  PreviewProcess preview(std::to_string(window));
  // Not shown yet: the preview waits for it.
  EXPECT_EQ(preview.WaitForExit(std::chrono::milliseconds(300)), std::nullopt);

  XMapRaised(d, window);
  XSync(d, False);
  // The whole window is covered, corner to corner.
  EXPECT_TRUE(DrawnAt(window, 0, 0));
  EXPECT_TRUE(DrawnAt(window, 299, 199));

  // Growing the window later does not grow the drawing: its size was read once.
  XResizeWindow(d, window, 400, 300);
  XSync(d, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  EXPECT_EQ(x_->Pixel(350, 250, window), kMagenta);
  EXPECT_NE(x_->Pixel(299, 199, window), kMagenta);

  XUnmapWindow(d, window);
  XSync(d, False);
  const auto hidden = Clock::now();
  EXPECT_EQ(preview.WaitForExit(std::chrono::seconds(2)), 0);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - hidden);
  RecordProperty("exit_after_hide_ms", static_cast<int>(took.count()));
  XDestroyWindow(d, window);
}

TEST_F(PreviewTest, EndsWhenTheWindowIsDestroyed) {
  ::Display* d = x_->get();
  const ::Window window = MakeWindow(10, 10, 152, 112);
  XMapRaised(d, window);
  XSync(d, False);
  PreviewProcess preview(std::to_string(window));
  EXPECT_TRUE(DrawnAt(window, 151, 111));
  XDestroyWindow(d, window);
  XSync(d, False);
  EXPECT_EQ(preview.WaitForExit(std::chrono::seconds(2)), 0);
}

}  // namespace
