// Frame composition: fade alphas, positions, cut-off, the placeholder, the logo cycle,
// the overlays, and the one-pass fade against the step-by-step drawing.

#include "slideshow/frame_composer.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

#include "platform/texts.h"
#include "slideshow/overlay_images.h"
#include "slideshow/simd_level.h"

namespace slideshow {
namespace {

using platform::Bitmap;
using Pixel = std::array<int, 4>;

Bitmap Uniform(int width, int height, int bits, std::array<std::uint8_t, 4> bgra) {
  Bitmap b(width, height, bits, bits == 32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) std::copy_n(bgra.begin(), b.bytesPerPixel(), b.row(y) + x * b.bytesPerPixel());
  return b;
}

// Reads four bytes in blue, green, red, alpha order, so it fits 32-bit bitmaps only; in a 24-bit
// one the offset 4 * x would land in another pixel. The values are widened to int so that failures
// print numbers rather than characters.
Pixel At(const Bitmap& frame, int x, int y) {
  const std::uint8_t* p = frame.row(y) + 4 * x;
  return {p[0], p[1], p[2], p[3]};
}

// Stores the two pointers, not copies, so both bitmaps must outlive the slot.
MonitorSlot Slot(const Bitmap* oldImage, const Bitmap* newImage) {
  MonitorSlot slot;
  slot.oldImage = oldImage, slot.oldWidth = oldImage->width(), slot.oldHeight = oldImage->height();
  slot.newImage = newImage, slot.newWidth = newImage->width(), slot.newHeight = newImage->height();
  return slot;
}

SlideState Fading(std::int32_t logoPhase = 0, std::int32_t logoCount = 5) {
  SlideState s;
  s.fading = 1, s.logoPhase = logoPhase, s.logoCount = logoCount, s.overlaySlides = 0;
  return s;
}

TEST(FrameComposer, OldPhotoAlphaAndPositions) {
  // The table fits 250 - 1.5 * a with the fraction dropped and negative results held at 0: 13
  // gives 230.5 and so 230, 166 gives 1, 167 gives -0.5 and so 0.
  const std::pair<int, int> alphas[] = {{10, 235}, {13, 230}, {100, 100}, {166, 1}, {167, 0}, {169, 0}, {253, 0}};
  for (auto [a, old] : alphas) EXPECT_EQ(OldPhotoAlpha(a), old) << a;

  struct Case {
    int W, H, w, h;
    PixelPoint centred, overlay;
  } cases[] = {
      {1920, 1080, 600, 170, {660, 455}, {660, 606}},
      {1920, 1080, 500, 80, {710, 500}, {710, 666}},
      {1920, 1080, 1920, 1824, {0, -372}, {0, -496}},
      {8, 6, 11, 9, {-1, -1}, {-1, -2}},  // signed division truncates toward zero
      {100, 50, 600, 170, {-250, -60}, {-250, -80}},
  };
  // Both positions halve the free width. CentredPosition also halves the free height, while
  // OverlayPosition takes two thirds of it: for 600 x 170 on 1920 x 1080 that is 1320 / 2 = 660,
  // 910 / 2 = 455 and 910 * 2 / 3 = 606. An image larger than the frame gets a negative position
  // and is cut off.
  for (const Case& c : cases) {
    EXPECT_EQ(CentredPosition(c.W, c.H, c.w, c.h), c.centred);
    EXPECT_EQ(OverlayPosition(c.W, c.H, c.w, c.h), c.overlay);
  }
}

TEST(FrameComposer, ExactPixelsOfFadeFrames) {
  // Old photo fills the 8 × 6 frame, the new one is 4 × 2 in its middle.
  const Bitmap oldPhoto = Uniform(8, 6, 24, {200, 100, 50, 0});
  const Bitmap newPhoto = Uniform(4, 2, 24, {10, 20, 30, 0});
  const MonitorSlot slot = Slot(&oldPhoto, &newPhoto);
  struct Case {
    int alpha;
    Pixel oldOnly, both;
  } cases[] = {
      {10, {184, 92, 46, 0}, {177, 89, 45, 0}},  // old at 235, new at 10
      {166, {1, 0, 0, 0}, {7, 13, 20, 0}},       // old at 1
      {169, {0, 0, 0, 0}, {7, 13, 20, 0}},       // old no longer drawn
      {253, {0, 0, 0, 0}, {10, 20, 30, 0}},
  };
  // At alpha 10 the old photo's blue is 200 * 235 / 255 = 184 on black, and the new photo over it
  // gives (10 * 10 + 184 * 245) / 255 = 177. The new photo starts at (2, 2), so (2, 2) and (5, 3)
  // are its first and last pixels and a shift by one would show.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alpha);
    // The braced list deduces a single function pointer type, so both functions must keep the same
    // signature and have no overloads.
    for (auto compose : {ComposeFrame, ComposeFrameStepByStep}) {
      Bitmap frame(8, 6, 32);
      compose(frame, Fading(), slot, {}, c.alpha);
      EXPECT_EQ(At(frame, 0, 0), c.oldOnly);
      EXPECT_EQ(At(frame, 7, 5), c.oldOnly);
      EXPECT_EQ(At(frame, 2, 2), c.both);
      EXPECT_EQ(At(frame, 5, 3), c.both);
    }
  }
  // The finished frame is the new photo copied on black.
  SlideState finished;
  finished.overlaySlides = 0, finished.logoPhase = 0;
  Bitmap frame(8, 6, 32);
  // Outside a fade the old photo leaves no trace, although it is larger than the new one: the
  // corner it would have covered is black.
  ComposeFrame(frame, finished, slot, {}, 255);
  EXPECT_EQ(At(frame, 0, 0), (Pixel{0, 0, 0, 0}));
  EXPECT_EQ(At(frame, 2, 2), (Pixel{10, 20, 30, 0}));
}

TEST(FrameComposer, PlaceholderIsNeverDrawnInAFade) {
  const Bitmap placeholder = Uniform(1, 1, 32, {255, 255, 255, 255});
  const Bitmap photo = Uniform(2, 2, 24, {100, 100, 100, 0});
  for (int alpha : {10, 100, 253}) {
    // The frame starts with 9 in each byte, so the zeros expected below also prove that composing
    // clears what the frame held before.
    Bitmap frame = Uniform(5, 5, 32, {9, 9, 9, 9});
    ComposeFrame(frame, Fading(), Slot(&placeholder, &placeholder), {}, alpha);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 5; ++x) ASSERT_EQ(At(frame, x, y), (Pixel{0, 0, 0, 0}));
    // First slide: the photo fades in on black.
    ComposeFrame(frame, Fading(), Slot(&placeholder, &photo), {}, 10);
    // The 2 x 2 photo starts at (5 - 2) / 2 = 1 and so covers columns and rows 1 and 2. Its value
    // is 100 * 10 / 255 = 3.9, rounded to 4; a white placeholder drawn beneath it would make this
    // pixel brighter.
    EXPECT_EQ(At(frame, 2, 2), (Pixel{4, 4, 4, 0}));
    EXPECT_EQ(At(frame, 0, 0), (Pixel{0, 0, 0, 0}));
  }
}

TEST(FrameComposer, PhotoTallerThanTheFrameIsCutOffOnBothSides) {
  for (int height : {10, 9}) {
    Bitmap photo(4, height, 24);
    // Each byte of row y holds 10 * y, so a pixel read from the frame tells which photo row it
    // came from. The largest value, 90, still fits a byte.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < 4 * 3; ++x) photo.row(y)[x] = static_cast<std::uint8_t>(10 * y);
    MonitorSlot slot = Slot(&photo, &photo);
    SlideState finished;
    finished.logoPhase = 0, finished.overlaySlides = 0;
    Bitmap frame(4, 6, 32);
    ComposeFrame(frame, finished, slot, {}, 255);
    const int skipped = (height - 6) / 2;  // 2 rows off the top and 2 off the bottom; for 9 rows, 1 and 2
    for (int y = 0; y < 6; ++y) EXPECT_EQ(At(frame, 1, y)[0], 10 * (y + skipped)) << height << " row " << y;
  }
}

// The logo starts at column 0 and row 40 in both frame heights used here, so its single row is the
// last one of the 41-row frame. The rows beside it and the frame's own alpha, 77, must stay as
// they are.
TEST(FrameComposer, LogoWeightsAndClipping) {
  Bitmap logo(3, 1, 32);
  const std::uint8_t pixels[] = {200, 200, 200, 128, 90, 90, 90, 0, 255, 0, 0, 255};
  std::copy(std::begin(pixels), std::end(pixels), logo.row(0));
  SlideState state;  // logo phase 1
  struct Case {
    LogoMode mode;
    int strength;
    Pixel first, second, third;
  } cases[] = {
      {LogoMode::finished, 0, {125, 125, 125, 77}, {50, 50, 50, 77}, {255, 0, 0, 77}},
      {LogoMode::incoming, 100, {79, 79, 79, 77}, {50, 50, 50, 77}, {130, 30, 30, 77}},
  };
  // In finished mode the strength has no effect: it is 0 here, and the half-transparent pixel
  // still gives (200 * 128 + 50 * 127) / 255 = 125. In incoming mode it scales the pixel's alpha
  // first, 128 * 100 / 255 = 50, and the result is (200 * 50 + 50 * 205) / 255 = 79.
  for (const Case& c : cases) {
    Bitmap frame = Uniform(2, 41, 32, {50, 50, 50, 77});  // the third logo pixel is outside
    DrawLogo(frame, state, logo, c.strength, c.mode);
    EXPECT_EQ(At(frame, 0, 40), c.first);
    EXPECT_EQ(At(frame, 1, 40), c.second);
    EXPECT_EQ(At(frame, 0, 39), (Pixel{50, 50, 50, 77}));
    Bitmap wide = Uniform(4, 42, 32, {50, 50, 50, 77});
    DrawLogo(wide, state, logo, c.strength, c.mode);
    EXPECT_EQ(At(wide, 2, 40), c.third);
    EXPECT_EQ(At(wide, 2, 41), (Pixel{50, 50, 50, 77}));
  }
}

TEST(FrameComposer, LogoCycleOverSixteenSlides) {
  const Bitmap photo = Uniform(200, 100, 24, {100, 100, 100, 0});
  const Bitmap placeholder(1, 1, 32);
  OverlayImages overlays;
  // Covers columns 0 to 159 and rows 40 to 78, so (10, 50) lies inside the logo and (170, 50)
  // beside it.
  overlays.logo = Uniform(160, 39, 32, {255, 255, 255, 255});
  // Logo pixel of the finished slide and of its first fade frame (a = 10).
  const std::pair<int, int> expected[16] = {
      {255, 13}, {255, 255}, {255, 255},                                             // slides 1-3, fading in on slide 1
      {100, 236},                                                                   // slide 4: fading out with slide 3
      {100, 92}, {100, 92}, {100, 92}, {100, 92}, {100, 92}, {100, 92}, {100, 92},  // 5-11
      {100, 92}, {100, 92},                                                         // 12-13
      {255, 98}, {255, 255}, {255, 255},                                            // 14-16
  };
  SlideState state;
  state.overlaySlides = 0;
  for (int slide = 1; slide <= 16; ++slide) {
    SCOPED_TRACE(slide);
    // Must run once per slide and before composing, because the counters it moves decide whether
    // the logo stands, fades in, fades out or is absent. From the default state the logo shows for
    // three slides and is absent for ten, so slide 14 fades it in again.
    AdvanceSlideCounters(state);
    const MonitorSlot slot = Slot(slide == 1 ? &placeholder : &photo, &photo);
    Bitmap frame(200, 100, 32);
    state.fading = 1;
    ComposeFrame(frame, state, slot, overlays, 10);
    // Without a logo this frame holds 100 * 235 / 255 = 92, which the new photo at 10 leaves at
    // 92. On slide 14 the incoming logo makes it (255 * 10 + 92 * 245) / 255 = 98. On slide 1 the
    // old image is the placeholder, so only the photo's 4 lies beneath the logo and the result is
    // 13.
    EXPECT_EQ(At(frame, 10, 50)[0], expected[slide - 1].second);
    Bitmap reference(200, 100, 32);
    ComposeFrameStepByStep(reference, state, slot, overlays, 10);
    EXPECT_EQ(frame, reference);
    // The finished frame goes into the bitmap that still holds the fade frame, so the comparison
    // with the reference has to come first.
    state.fading = 0;
    ComposeFrame(frame, state, slot, overlays, 255);
    EXPECT_EQ(At(frame, 10, 50)[0], expected[slide - 1].first);
    EXPECT_EQ(At(frame, 170, 50)[0], 100);  // right of the logo
  }
}

TEST(FrameComposer, HintAndSavedNoticeOnAFullHdFrame) {
  const OverlayImages overlays = LoadOverlayImages(kHintResource);
  ASSERT_EQ(overlays.hint.width(), 600);
  ASSERT_EQ(overlays.saved.width(), 500);
  const Bitmap photo = Uniform(1920, 1080, 24, {200, 200, 200, 0});
  const MonitorSlot slot = Slot(&photo, &photo);
  struct Case {
    std::int32_t overlaySlides;
    bool saved;
    int changedLeft;  // first column darkened on the panel's middle row, or -1 for no overlay
    int row;
  } cases[] = {
      {1, false, 660, 606 + 85},
      {2, true, 710, 666 + 40},
      {0, false, -1, 606 + 85},
      {-1, true, -1, 666 + 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.overlaySlides << (c.saved ? " saved" : " hint"));
    SlideState state;
    state.logoPhase = 0, state.overlaySlides = c.overlaySlides, state.showSavedNotice = c.saved;
    for (int fading : {0, 1}) {
      state.fading = fading;
      Bitmap frame(1920, 1080, 32);
      ComposeFrame(frame, state, slot, overlays, fading ? 200 : 255);
      // Read from the frame because it differs: 200 when finished, but 200 * 200 / 255 = 157 at
      // fade alpha 200, where the old photo is no longer drawn. The panel does not fade with the
      // photos, so one formula serves both: 200 becomes 60 and 157 becomes 47.
      const int plain = At(frame, 100, c.row)[0];
      if (c.changedLeft < 0) {
        EXPECT_EQ(At(frame, 700, c.row)[0], plain);
        EXPECT_EQ(At(frame, 960, c.row - 40)[0], plain);
        continue;
      }
      EXPECT_EQ(At(frame, c.changedLeft - 1, c.row)[0], plain);
      EXPECT_EQ(At(frame, c.changedLeft, c.row)[0], (plain * 76 + 127) / 255);  // the panel's alpha is 179
      // The first column right of the panel: 1919 - 660 + 1 = 1260, which is 660 + 600.
      EXPECT_EQ(At(frame, 1919 - c.changedLeft + 1, c.row)[0], plain);
    }
  }
}

TEST(FrameComposer, OfflineNoticeInTheLowerRightCornerBesideTheHint) {
  const OverlayImages overlays = LoadOverlayImages(kHintResource);
  const Bitmap& notice = overlays.offline;
  ASSERT_FALSE(notice.empty());
  ASSERT_LT(notice.width(), 600) << "meant to be small";
  ASSERT_LE(notice.height(), 40);
  // The notice keeps 16 pixels from the right and bottom edges. One of 504 x 27 starts at (1400,
  // 1037), and the row probed below is then 1037 + 13 = 1050, well under the hint's last row, 775.
  const PixelPoint at = OfflineNoticePosition(1920, 1080, notice.width(), notice.height());
  EXPECT_EQ(at, (PixelPoint{1920 - 16 - notice.width(), 1080 - 16 - notice.height()}));
  const Bitmap photo = Uniform(1920, 1080, 24, {200, 200, 200, 0});
  const MonitorSlot slot = Slot(&photo, &photo);
  const int row = at.y + notice.height() / 2;
  for (const bool offline : {false, true}) {
    for (const std::int32_t overlaySlides : {2, 0}) {
      SCOPED_TRACE(testing::Message() << (offline ? "offline" : "online") << ", overlay " << overlaySlides);
      SlideState state;
      state.logoPhase = 0, state.overlaySlides = overlaySlides, state.showOfflineNotice = offline;
      for (int fading : {0, 1}) {
        state.fading = fading;
        Bitmap frame(1920, 1080, 32);
        ComposeFrame(frame, state, slot, overlays, fading ? 200 : 255);
        const int plain = At(frame, 100, row)[0];
        EXPECT_EQ(At(frame, at.x - 1, row)[0], plain);
        // The panel's left edge in its middle row: black at alpha 128.
        EXPECT_EQ(At(frame, at.x + 1, row)[0], offline ? (plain * 127 + 127) / 255 : plain);
        EXPECT_EQ(At(frame, 1919 - 15, row)[0], plain);
        // The hint keeps its place and its look whether the notice is drawn or not.
        EXPECT_EQ(At(frame, 660, 606 + 85)[0], overlaySlides > 0 ? (plain * 76 + 127) / 255 : plain);
      }
    }
  }
}

Bitmap RandomBitmap(std::mt19937& rng, int width, int height, int bits) {
  Bitmap b(width, height, bits, bits == 32);
  for (auto& byte : b.bytes()) byte = static_cast<std::uint8_t>(rng());
  return b;
}

// Every vector level this CPU has, each checked against the plain drawing; the level is
// put back afterwards.
class EachSimdLevel : public testing::TestWithParam<SimdLevel> {
 protected:
  // Levels are compared as ordered values, and one above the CPU's is skipped before the cap is
  // touched; a skip in SetUp also keeps the test body from running. ComposeFrame has no level
  // argument, so the cap is the only way to choose its code path.
  void SetUp() override {
    if (GetParam() > AvailableSimdLevel()) GTEST_SKIP() << "not available on this CPU";
    CapSimdLevel(GetParam());
  }
  // GoogleTest calls this after a failed assertion too, so a lowered cap does not carry over into
  // the tests that follow.
  void TearDown() override { CapSimdLevel(kHighestSimdLevel); }
};
// Indexed by the enum's numeric value, so the names must stand in the order of SimdLevel, and a
// new level needs an entry here as well as in the list below. GoogleTest accepts only letters,
// digits and underscores in these names.
std::string LevelName(const testing::TestParamInfo<SimdLevel>& info) {
  static const char* const kNames[] = {"scalar", "avx2", "avx512", "avx512vbmi"};
  return kNames[static_cast<int>(info.param)];
}
INSTANTIATE_TEST_SUITE_P(Levels, EachSimdLevel, testing::Values(SimdLevel::scalar, SimdLevel::avx2, SimdLevel::avx512,
                                                         SimdLevel::avx512vbmi),
                         LevelName);

TEST_P(EachSimdLevel, OnePassMatchesStepByStepOnRandomImages) {
  std::mt19937 rng(20261218);
  const Bitmap placeholder(1, 1, 32);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    // Photos up to 40 pixels larger than the frame each way give both bars and cut-off edges. The
    // 160-pixel logo is wider than any of these frames, and it can show only in those with more
    // than 40 rows.
    const int W = 1 + static_cast<int>(rng() % 90), H = 1 + static_cast<int>(rng() % 70);
    auto randomPhoto = [&](int maxW, int maxH) {
      return RandomBitmap(rng, 1 + static_cast<int>(rng() % maxW), 1 + static_cast<int>(rng() % maxH),
                          rng() % 2 ? 24 : 32);
    };
    const Bitmap oldPhoto = randomPhoto(W + 40, H + 40);
    const Bitmap newPhoto = randomPhoto(W + 40, H + 40);
    OverlayImages overlays{RandomBitmap(rng, 160, 39, 32), RandomBitmap(rng, 1 + rng() % 60, 1 + rng() % 30, 32),
                           RandomBitmap(rng, 1 + rng() % 50, 1 + rng() % 20, 32),
                           RandomBitmap(rng, 1 + rng() % 80, 1 + rng() % 20, 32),
                           RandomBitmap(rng, 1 + rng() % 50, 1 + rng() % 20, 32)};
    SlideState state;
    state.fading = 1;
    state.logoPhase = static_cast<std::int32_t>(rng() % 2);
    state.logoCount = static_cast<std::int32_t>(rng() % 3);
    state.overlaySlides = static_cast<std::int32_t>(rng() % 3) - 1;
    state.showSavedNotice = rng() % 2;
    state.showOfflineNotice = rng() % 2;
    state.showNoFolderNotice = rng() % 2;
    // About one round in five has no old photo and one in seven no new one, so both can also be
    // missing together.
    MonitorSlot slot = Slot(rng() % 5 ? &oldPhoto : &placeholder, rng() % 7 ? &newPhoto : &placeholder);
    // Moves on by one to nine whole fade steps, so it meets only alphas on the grid that starts at
    // kFadeFirstAlpha.
    for (int alpha = kFadeFirstAlpha; alpha < 255; alpha += kFadeAlphaStep * (1 + static_cast<int>(rng() % 9))) {
      // The two frames start from different random bytes. They can match afterwards only if both
      // ways of drawing set each byte, alpha included, without depending on what the frame held
      // before.
      Bitmap fused = RandomBitmap(rng, W, H, 32);
      Bitmap reference = RandomBitmap(rng, W, H, 32);
      ComposeFrame(fused, state, slot, overlays, alpha);
      ComposeFrameStepByStep(reference, state, slot, overlays, alpha);
      ASSERT_EQ(fused, reference) << "alpha " << alpha << " frame " << W << " x " << H;
    }
  }
}

// The hint and notices over finished and fading frames, with runs of fully transparent black
// pixels (left as they are) and of opaque ones beside blended ones, at every column offset.
TEST_P(EachSimdLevel, OverlayBlendMatchesThePlainBlend) {
  std::mt19937 rng(20270104);
  const Bitmap photo = RandomBitmap(rng, 97, 61, 24);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    Bitmap hint = RandomBitmap(rng, 1 + static_cast<int>(rng() % 70), 1 + static_cast<int>(rng() % 9), 32);
    for (int y = 0; y < hint.height(); ++y)
      for (int x = 0; x < hint.width(); ++x) {
        std::uint8_t* p = hint.row(y) + 4 * x;
        // Changes every five columns and shifts by one with each row and round. Row 0 of round 0
        // has five transparent pixels, five opaque ones and ten that keep their random alpha, then
        // repeats from column 20.
        const unsigned kind = (x / 5 + y + round) % 4;
        if (kind == 0) p[0] = p[1] = p[2] = p[3] = 0;
        if (kind == 1) p[3] = 255;
      }
    OverlayImages overlays;
    overlays.hint = hint;
    SlideState state;
    state.logoPhase = 0, state.overlaySlides = 1;
    for (int fading : {0, 1}) {
      state.fading = fading;
      // The hint can be 70 columns wide and the frame only 60, so some hints are cut off at the
      // sides.
      const int W = 60 + static_cast<int>(rng() % 40), H = 20 + static_cast<int>(rng() % 40);
      Bitmap fast = RandomBitmap(rng, W, H, 32);
      Bitmap plain = fast;
      ComposeFrame(fast, state, Slot(&photo, &photo), overlays, fading ? 130 : 255);
      ComposeFrameStepByStep(plain, state, Slot(&photo, &photo), overlays, fading ? 130 : 255);
      ASSERT_EQ(fast, plain) << "hint " << hint.width() << " x " << hint.height() << " frame " << W << " x " << H;
    }
  }
}

TEST_P(EachSimdLevel, OnePassMatchesStepByStepOnFullHdPhotos) {
  std::mt19937 rng(7);
  const Bitmap oldPhoto = RandomBitmap(rng, 1920, 1280, 24);  // landscape, cut off at top and bottom
  const Bitmap newPhoto = RandomBitmap(rng, 1620, 1080, 24);  // portrait-ish, black bars left and right
  const OverlayImages overlays = LoadOverlayImages(kHintResource);
  SlideState state = Fading(0, 0);  // the logo fades out between the photos
  state.overlaySlides = 1;
  // The old photo is drawn at 235, 100 and 1 for the first three alphas and not at all for 253, so
  // the last frame takes the case without it.
  for (int alpha : {10, 100, 166, 253}) {
    Bitmap fused(1920, 1080, 32), reference(1920, 1080, 32);
    ComposeFrame(fused, state, Slot(&oldPhoto, &newPhoto), overlays, alpha);
    ComposeFrameStepByStep(reference, state, Slot(&oldPhoto, &newPhoto), overlays, alpha);
    ASSERT_EQ(fused, reference) << alpha;
  }
}

// The hint and the offline notice blended inside the one pass: on frames where they share
// rows (1000 x 295, 1000 x 260), where the hint is cut off at both sides (520 x 400) and
// where it meets the logo (drawn after the logo then: 700 x 260, 333 x 120), each frame
// byte for byte as drawn step by step.
TEST_P(EachSimdLevel, OverlaysInTheOnePassMatchStepByStep) {
  std::mt19937 rng(20270105);
  const OverlayImages overlays = LoadOverlayImages(kHintResource);
  const struct {
    int width, height;
  } frames[] = {{1000, 295}, {1000, 260}, {520, 400}, {700, 260}, {333, 120}};
  // At 1000 x 295 the hint covers rows 83 to 252 and the 27-row notice starts at 295 - 16 - 27 =
  // 252, so they share exactly one row; at 1000 x 260 they share rows 217 to 229. At 333 x 120 the
  // hint starts at (-133, -33) and is cut off on all four sides.
  for (const auto& size : frames) {
    const Bitmap oldPhoto = RandomBitmap(rng, size.width - 7, size.height + 9, 24);
    // Wider and shorter than the frame, where the old photo is narrower and taller, so bars and
    // cut-off edges occur together in both directions.
    const Bitmap newPhoto = RandomBitmap(rng, size.width + 5, size.height - 11, 32);
    for (int offline : {0, 1}) {
      SlideState state = Fading(0, 0);
      state.overlaySlides = 1;
      state.showOfflineNotice = offline;
      for (int alpha : {13, 130, 250}) {
        Bitmap fused = RandomBitmap(rng, size.width, size.height, 32);
        Bitmap reference = fused;
        ComposeFrame(fused, state, Slot(&oldPhoto, &newPhoto), overlays, alpha);
        ComposeFrameStepByStep(reference, state, Slot(&oldPhoto, &newPhoto), overlays, alpha);
        ASSERT_EQ(fused, reference) << size.width << " x " << size.height << " offline " << offline << " alpha "
                                    << alpha;
      }
    }
  }
}

TEST(OverlayImages, ResourcesByNumberAndType) {
  EXPECT_EQ(HintResourceNumber(5), 206);
  EXPECT_EQ(HintResourceNumber(6), 210);
  struct Case {
    int number;
    bool png;
    int width, height, bits;
  } cases[] = {
      {205, false, 160, 39, 32}, {202, false, 152, 112, 24}, {206, true, 600, 170, 32},
      {210, true, 600, 170, 32}, {208, true, 500, 80, 32},
      // The offline notice is as wide as its text: the English twin is narrower.
      {212, true, platform::TextLanguage() == "ru" ? 504 : 409, 27, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    const Bitmap b = c.png ? LoadPngResource(c.number) : LoadBitmapResource(c.number);
    EXPECT_EQ(b.width(), c.width);
    EXPECT_EQ(b.height(), c.height);
    EXPECT_EQ(b.bitsPerPixel(), c.bits);
    if (c.png) {
      // The panel: black on the middle row's left edge (alpha 179, the offline notice's
      // lighter 128), transparent corner.
      EXPECT_EQ(At(b, 2, c.height / 2), (Pixel{0, 0, 0, c.number == kOfflineNoticeResource ? 128 : 179}));
      EXPECT_EQ(At(b, 0, 0)[3], 0);
    }
  }
  // A number of the other resource type, or one that does not exist, gives an empty bitmap, so
  // callers have to check empty().
  EXPECT_TRUE(LoadPngResource(205).empty());  // a bitmap, not a PNG
  EXPECT_TRUE(LoadPngResource(999).empty());
  EXPECT_TRUE(LoadBitmapResource(206).empty());
  const Bitmap logo = LoadBitmapResource(kLogoResource);
  EXPECT_EQ(At(logo, 150, 19)[3], 255);  // the white panel is opaque
}

}  // namespace
}  // namespace slideshow
