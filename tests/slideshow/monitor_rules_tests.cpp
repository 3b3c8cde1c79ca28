// The rules of several monitors, through the controller on the null window system
// with the real settings store and photo storage, on Linux and under Wine alike:
// one window per monitor with a rectangle, the first of the largest monitors sets
// the frame's size, a monitor of that size shows the frame 1:1, one of another
// shape the frame's centre stretched onto it, and with "useallmonitors" off only
// the monitor at x = 0 shows the slideshow.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/image_codec.h"
#include "settings/registry.h"
#include "settings/saver_settings.h"
#include "slideshow/slide_show.h"
#include "support/null_window_system.h"
#include "support/scoped_variable.h"
#include "support/temp_dir.h"
#ifdef _WIN32
#include "support/registry_redirection.h"
#endif

namespace {

namespace fs = std::filesystem;
using null_window::Paint;
using platform::Rect;
using test_support::ScopedVariable;

// A settings store, data folders and an installed default list of one photo of
// their own for each test.
class MonitorRulesTest : public ::testing::Test {
 protected:
  MonitorRulesTest()
#ifdef _WIN32
      : redirection_(dir_.path()),
#else
      : hkcu_("PHOTOSCR_REGISTRY_HKCU", (dir_ / "hkcu.sqlite").string()),
        hklm_("PHOTOSCR_REGISTRY_HKLM", (dir_ / "hklm.sqlite").string()),
        data_("XDG_DATA_HOME", (dir_ / "data").string()),
        config_("XDG_CONFIG_HOME", (dir_ / "config").string()),
        bus_("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus").string()),
#endif
        // Nothing listens there: the statistics ping fails at once.
        stat_("PHOTOSCR_STAT_HOST", std::string("127.0.0.1:9")) {
    slide_show_testing::ResetRunState();
    fs::create_directories(dir_ / "install");
    platform::Bitmap photo(320, 240, 32);
    for (int y = 0; y < photo.height(); ++y) {
      for (int x = 0; x < photo.width(); ++x) photo.row(y)[4 * x + 2] = 200;  // red
    }
    const auto jpeg = platform::EncodeJpeg(photo, 95);
    test_support::WriteFile(dir_ / "install" / "red", std::string(jpeg->begin(), jpeg->end()));
    test_support::WriteFile(dir_ / "install" / "default.xml",
                            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<collection name=\"default\">\n"
                            " <image url=\"http://127.0.0.1/d/red_XL.jpg\"/>\n</collection>\n");
    registry::key machine;
    machine.open(platform::kHkeyLocalMachine, kSettingsKeyPath, true);
    machine[kInstallPathValue].write(platform::Utf8ToWide((dir_ / "install").string()) + platform::kPathSeparator);
  }

  ~MonitorRulesTest() override {
    show_.reset();
    null_window::Reset({});
  }

  // Runs the first slide on these monitors; the paints of its finished frame, one a window.
  std::vector<Paint> FirstSlide(std::vector<Rect> monitors, bool useAllMonitors) {
    SaverSettings settings;
    settings.autodownload = false;
    settings.Save();
    // The settings dialog has no control for it, so Save leaves it alone.
    registry::key user;
    user.open(platform::kHkeyCurrentUser, kSettingsKeyPath, true);
    user[u"useallmonitors"].write(static_cast<std::uint32_t>(useAllMonitors ? 1 : 0));
    null_window::Reset(std::move(monitors));
    EXPECT_TRUE(platform::InitializeWindowSystem());
    show_ = std::make_unique<CSlideShow>();
    EXPECT_TRUE(show_->Initialize());
    // The last paint of each window shows the finished frame.
    std::vector<Paint> last(null_window::WindowAreas().size());
    for (const Paint& paint : null_window::Paints()) last[paint.window] = paint;
    return last;
  }

  test_support::TempDir dir_;
#ifdef _WIN32
  test_support::RegistryRedirection redirection_;
#else
  ScopedVariable hkcu_, hklm_, data_, config_, bus_;
#endif
  ScopedVariable stat_;
  std::unique_ptr<CSlideShow> show_;
};

constexpr Rect kMain{0, 0, 400, 300};
constexpr Rect kSmallRight{400, 0, 600, 150};   // half the size, the same shape
constexpr Rect kTallLeft{-200, 0, 0, 400};      // another shape, left of the main one

TEST_F(MonitorRulesTest, EveryMonitorShowsTheFrameWhenAllMonitorsAreUsed) {
  const std::vector<Paint> paints = FirstSlide({kMain, kSmallRight, kTallLeft}, true);
  ASSERT_EQ(null_window::WindowAreas(), (std::vector<Rect>{kMain, kSmallRight, kTallLeft}));
  ASSERT_EQ(paints.size(), 3u);
  // The largest monitor sets the frame: 1:1 there.
  EXPECT_EQ(paints[0].kind, Paint::Kind::copy);
  EXPECT_EQ(paints[0].picture.width(), 400);
  EXPECT_EQ(paints[0].picture.height(), 300);
  // The others stretch the frame, or the part of it of their shape, onto the whole window.
  const std::vector<Rect> areas = null_window::WindowAreas();
  for (int window : {1, 2}) {
    EXPECT_EQ(paints[window].kind, Paint::Kind::stretch) << window;
    const Rect& area = areas[window];
    EXPECT_EQ(paints[window].target, (Rect{0, 0, area.width(), area.height()})) << window;
  }
  EXPECT_EQ(paints[1].picture.width(), 400);  // same shape: the whole frame
  EXPECT_LT(paints[2].picture.width(), 400);  // taller: the frame's centre, its full height
  EXPECT_EQ(paints[2].picture.height(), 300);
}

TEST_F(MonitorRulesTest, OnlyTheMonitorAtXZeroShowsItWhenAllMonitorsAreNotUsed) {
  const std::vector<Paint> paints = FirstSlide({kSmallRight, kMain, kTallLeft}, false);
  ASSERT_EQ(paints.size(), 3u);
  EXPECT_EQ(paints[0].kind, Paint::Kind::black);
  EXPECT_EQ(paints[1].kind, Paint::Kind::copy);
  EXPECT_EQ(paints[2].kind, Paint::Kind::black);
}

TEST_F(MonitorRulesTest, TheFirstOfEqualMonitorsIsTheLargestAndAnEmptyOneGetsNoWindow) {
  const Rect twin{400, 0, 800, 300};
  const Rect empty{800, 0, 800, 300};
  const std::vector<Paint> paints = FirstSlide({kMain, empty, twin}, true);
  EXPECT_EQ(null_window::WindowAreas(), (std::vector<Rect>{kMain, twin}));
  ASSERT_EQ(paints.size(), 2u);
  EXPECT_EQ(paints[0].kind, Paint::Kind::copy);
  EXPECT_EQ(paints[1].kind, Paint::Kind::copy);  // the same size: 1:1 as well
}

}  // namespace
