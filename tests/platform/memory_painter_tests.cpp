// Drawing into pixels in memory (the Wayland frames), and finding what of a frame is
// not black, which is all a new frame needs the compositor to draw again.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/linux/wayland/shm_painter.h"

namespace {

using platform::PixelView;
using platform::Rect;

struct Picture {
  std::int32_t width;
  std::int32_t height;
  std::vector<std::uint32_t> pixels;
  Picture(std::int32_t w, std::int32_t h) : width(w), height(h), pixels(std::size_t(w) * h, 0) {}
  void Set(std::int32_t x, std::int32_t y, std::uint32_t value) { pixels[std::size_t(y) * width + x] = value; }
  [[nodiscard]] PixelView View() const {
    return {width, height, width * 4, reinterpret_cast<const std::uint8_t*>(pixels.data())};
  }
};

TEST(LitAreaTest, TheSmallestRectangleAroundWhatIsNotBlack) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> lit;  // pixels set to a colour in a 16 x 9 picture
    Rect expected;
  };
  const Case cases[] = {
      {"all black", {}, Rect{}},
      {"one pixel", {{5, 4}}, Rect{5, 4, 6, 5}},
      {"the corners", {{0, 0}, {15, 8}}, Rect{0, 0, 16, 9}},
      {"a pillarboxed photo", {{3, 0}, {12, 8}, {7, 4}}, Rect{3, 0, 13, 9}},
      {"a letterboxed photo", {{0, 2}, {15, 6}}, Rect{0, 2, 16, 7}},
      {"edges found late in the rows", {{8, 1}, {2, 7}, {14, 3}}, Rect{2, 1, 15, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Picture picture(16, 9);
    for (const auto& [x, y] : c.lit) picture.Set(x, y, 0x00102030u);
    EXPECT_EQ(platform::linux_impl::LitArea(picture.View()), c.expected);
  }
}

TEST(LitAreaTest, TheUnusedFourthByteIsNotLightAndStrideIsHonoured) {
  Picture picture(8, 4);
  for (auto& pixel : picture.pixels) pixel = 0xFF000000u;  // black with the unused byte set
  EXPECT_TRUE(platform::linux_impl::LitArea(picture.View()).empty());
  picture.Set(6, 1, 0xFF000001u);
  picture.Set(7, 3, 0x00FFFFFFu);  // outside the narrower view below
  PixelView narrow = picture.View();
  narrow.width = 7;
  EXPECT_EQ(platform::linux_impl::LitArea(narrow), (Rect{6, 1, 7, 2}));
  EXPECT_TRUE(platform::linux_impl::LitArea(PixelView{}).empty());
}

}  // namespace
