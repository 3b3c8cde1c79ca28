// The part of the composed frame each monitor shows, and the bitmap views it draws.

#include "slideshow/monitor_mapping.h"

#include <gtest/gtest.h>

#include <vector>

namespace slideshow {
namespace {

using platform::Rect;
using platform::Size;

TEST(FrameSourceRect, SameShapeShowsAllOtherShapesTheCentreWithOneScale) {
  struct Case {
    Size frame;
    Size monitor;
    Rect part;
  };
  const std::vector<Case> cases = {
      {{1920, 1080}, {1920, 1080}, {0, 0, 1920, 1080}},     // the largest monitor itself
      {{1920, 1080}, {1280, 720}, {0, 0, 1920, 1080}},      // same shape, smaller: stretched whole
      {{1920, 1080}, {1280, 1024}, {285, 0, 1635, 1080}},   // 5:4 beside 16:9: 1350 middle columns
      {{1920, 1080}, {1080, 1920}, {656, 0, 1264, 1080}},   // a monitor turned upright
      {{1280, 1024}, {1920, 1080}, {0, 152, 1280, 872}},    // a flatter monitor: 720 middle rows
      {{3840, 2160}, {2560, 1600}, {192, 0, 3648, 2160}},   // 16:10 beside 16:9
      {{1920, 1080}, {0, 0}, {0, 0, 1920, 1080}},           // no monitor: nothing to fit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.monitor.width << "x" << c.monitor.height << " from " << c.frame.width
                                    << "x" << c.frame.height);
    const Rect part = FrameSourceRect(c.frame, c.monitor);
    EXPECT_EQ(part, c.part);
    // One scale factor for both axes, to within a pixel of rounding.
    if (c.monitor.width > 0) {
      EXPECT_NEAR(static_cast<double>(part.width()) / c.monitor.width,
                  static_cast<double>(part.height()) / c.monitor.height, 1.0 / c.monitor.height + 1.0 / c.monitor.width);
    }
  }
}

TEST(SubView, PartOfAPictureOverTheSamePixelsClippedToIt) {
  std::vector<std::uint8_t> pixels(10 * 4 * 8);
  const platform::PixelView whole{10, 8, 40, pixels.data()};
  const platform::PixelView part = platform::SubView(whole, Rect{2, 3, 7, 8});
  EXPECT_EQ(part.width, 5);
  EXPECT_EQ(part.height, 5);
  EXPECT_EQ(part.stride, 40);
  EXPECT_EQ(part.pixels, pixels.data() + 3 * 40 + 2 * 4);
  const platform::PixelView clipped = platform::SubView(whole, Rect{-5, -5, 20, 20});
  EXPECT_EQ(clipped.pixels, pixels.data());
  EXPECT_EQ(clipped.width, 10);
  EXPECT_EQ(clipped.height, 8);
  EXPECT_EQ(platform::SubView(whole, Rect{10, 0, 12, 8}).pixels, nullptr);
}

}  // namespace
}  // namespace slideshow
