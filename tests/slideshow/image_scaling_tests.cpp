// The scale rule, the pixel-format rule and loading photos ready to draw.

#include "slideshow/image_scaling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "slideshow/simd_level.h"
#include "support/temp_dir.h"

namespace slideshow {
namespace {

using platform::Bitmap;

// Blue varies along x, green along y and red along the diagonal, so swapped axes or channels would
// show. Blue stays between 28 and 243, so no byte overflows. The same arguments give the same
// picture, as the texture comes from a generator that starts at seed.
Bitmap Noise(int width, int height, int bits, unsigned seed) {
  Bitmap b(width, height, bits);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = b.row(y) + x * b.bytesPerPixel();
      seed = seed * 1103515245u + 12345u;
      // Smooth content with some texture, like a photo.
      p[0] = static_cast<std::uint8_t>(128 + 100 * std::sin(x * 0.02) + ((seed >> 16) & 15));
      p[1] = static_cast<std::uint8_t>(128 + 100 * std::cos(y * 0.015));
      p[2] = static_cast<std::uint8_t>((x + y) * 255 / (width + height));
    }
  return b;
}

// Peak signal-to-noise ratio in decibels over blue, green and red; alpha is not compared. The
// loops follow the size of a, so b must be at least as large. Equal pictures would divide by zero
// and get 99 instead.
double Psnr(const Bitmap& a, const Bitmap& b) {
  double sum = 0;
  long n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      for (int c = 0; c < 3; ++c) {
        const double d = a.row(y)[x * a.bytesPerPixel() + c] - b.row(y)[x * b.bytesPerPixel() + c];
        sum += d * d, ++n;
      }
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (sum / n));
}

// An APP1 "Exif" payload whose IFD0 holds one entry: tag 0x0112, SHORT, count 1, `value`.
std::vector<std::uint8_t> ExifOrientation(int value, bool bigEndian) {
  // The damaged blocks further down patch fixed offsets of this layout: byte order mark at 6,
  // IFD0's offset at 10, entry count at 14, then the entry from 16 with its type at 18 and its
  // value at 24.
  std::vector<std::uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0};
  // Writes the low bytes of v in the chosen order: put(8, 4) gives 0 0 0 8 in big-endian and 8 0 0
  // 0 in little-endian.
  auto put = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
      exif.push_back(static_cast<std::uint8_t>(v >> (8 * (bigEndian ? bytes - 1 - i : i))));
  };
  exif.push_back(bigEndian ? 'M' : 'I');
  exif.push_back(bigEndian ? 'M' : 'I');
  put(42, 2), put(8, 4);  // IFD0 right after the header
  put(1, 2);              // one entry
  // A SHORT fills only half of the entry's four-byte value field, hence the two zero bytes at the
  // end.
  put(0x0112, 2), put(3, 2), put(1, 4), put(static_cast<std::uint32_t>(value), 2), put(0, 2);
  put(0, 4);  // no next IFD
  return exif;
}

// A 40 x 24 JPEG, grey but for a red 8 x 8 block in its top-left corner, tagged with `exif`.
std::vector<std::uint8_t> CornerJpeg(const std::vector<std::uint8_t>& exif) {
  Bitmap b(40, 24, 24);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 40; ++x) {
      std::uint8_t* p = b.row(y) + 3 * x;
      const bool corner = x < 8 && y < 8;
      p[0] = corner ? 0 : 128, p[1] = corner ? 0 : 128, p[2] = corner ? 255 : 128;
    }
  return *platform::TranscodeToJpeg(*platform::EncodeJpeg(b, 95), exif);
}

TEST(Orientation, EachExifValueTurnsThePhotoUprightBeforeScaling) {
  // Where the stored top-left corner is seen: 0 top left, 1 top right, 2 bottom right, 3 bottom left.
  const int cornerSeenAt[9] = {0, 0, 1, 2, 3, 0, 1, 2, 3};
  for (bool bigEndian : {false, true})
    for (int value = 1; value <= 8; ++value) {
      SCOPED_TRACE(testing::Message() << "orientation " << value << (bigEndian ? " big-endian" : " little-endian"));
      const auto jpeg = CornerJpeg(ExifOrientation(value, bigEndian));
      EXPECT_EQ(platform::ReadImageHeader(jpeg)->orientation, value);
      EXPECT_EQ(platform::ReadImageHeader(jpeg)->width, 40);  // the header keeps the stored size
      // Unscaled, then scaled by 2 on a monitor that the upright size decides.
      for (int scale : {1, 2}) {
        // Values 5 to 8 swap width and height. Two values share each corner, such as 2 and 6, and
        // only the size tells them apart.
        const bool turned = value >= 5;
        const int w = (turned ? 24 : 40) * scale, h = (turned ? 40 : 24) * scale;
        // For value 6 at scale 2 the monitor is 100 x 80: the upright 24 x 40 photo is portrait,
        // so the height rules and gives 48 x 80. Had the stored 40 x 24 decided, the width would
        // have been fitted to 100. At scale 1 the photo already fits and keeps its size.
        const Bitmap b = GetImageFromBytes(jpeg, turned ? 100 : 80, turned ? h : 100, scale == 2);
        ASSERT_EQ(b.width(), w);
        ASSERT_EQ(b.height(), h);
        const int corner = cornerSeenAt[value];
        // Two stored pixels in from the edges lies inside the red block, away from its border,
        // where compression and scaling mix the colours.
        const int x = (corner == 1 || corner == 2) ? w - 2 * scale : 2 * scale;
        const int y = (corner >= 2) ? h - 2 * scale : 2 * scale;
        const std::uint8_t* red = b.row(y) + 3 * x;
        const std::uint8_t* grey = b.row(h - 1 - y) + 3 * (w - 1 - x);  // the opposite corner
        EXPECT_GT(red[2], 200);
        EXPECT_LT(red[0], 60);
        EXPECT_NEAR(grey[2], 128, 20);
      }
    }
}

TEST(Orientation, DamagedExifBlocksAreIgnored) {
  auto truncatedIfd = ExifOrientation(6, false);
  // Offset 14 is the low byte of the little-endian entry count. In the big-endian block below, the
  // low byte of IFD0's four-byte offset comes last, at 13.
  truncatedIfd[14] = 40;  // forty entries declared, one present
  auto loopingIfd = ExifOrientation(6, true);
  loopingIfd[13] = 0;  // IFD0 said to start at offset 0, inside the header itself
  auto wrongType = ExifOrientation(6, false);
  wrongType[18] = 4;  // LONG instead of SHORT
  auto notTiff = ExifOrientation(6, false);
  notTiff[6] = 'X';
  auto cut = ExifOrientation(6, false);
  // Sixteen bytes keep the header and an entry count of 1, but not the entry.
  cut.resize(16);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> exif;
  } cases[] = {
      {"value 0", ExifOrientation(0, false)},
      {"value 9", ExifOrientation(9, true)},
      {"entry count past the end", truncatedIfd},
      {"IFD0 inside the header", loopingIfd},
      {"orientation of the wrong type", wrongType},
      {"no byte order mark", notTiff},
      {"only the Exif name", {'E', 'x', 'i', 'f', 0, 0}},
      {"block cut after the header", cut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto jpeg = CornerJpeg(c.exif);
    const auto header = platform::ReadImageHeader(jpeg);
    ASSERT_TRUE(header);
    // A damaged block counts as orientation 1 and the photo still loads, so bad metadata does not
    // cost the picture.
    EXPECT_EQ(header->orientation, 1);
    const Bitmap b = GetImageFromBytes(jpeg, 1920, 1080, false);
    EXPECT_EQ(b.width(), 40);
    EXPECT_GT(b.row(2)[3 * 2 + 2], 200);  // the red corner stays top left
  }
}

TEST(ScaledPhotoSize, FollowsOrientationAndTruncates) {
  struct Case {
    int w, h, W, H;
    bool stretch;
    std::optional<PixelSize> expected;
  } cases[] = {
      {800, 600, 1920, 1080, false, std::nullopt},
      {800, 600, 1920, 1080, true, PixelSize{1920, 1440}},
      {1000, 2000, 1920, 1080, false, PixelSize{540, 1080}},
      {1200, 1200, 1920, 1080, false, PixelSize{1080, 1080}},
      {2000, 1900, 1920, 1080, false, PixelSize{1920, 1824}},
      {1920, 1080, 1920, 1080, false, std::nullopt},
      {1920, 1080, 1920, 1080, true, PixelSize{1920, 1080}},
      {1921, 1080, 1920, 1080, false, PixelSize{1920, 1079}},
      {1900, 1081, 1920, 1080, false, PixelSize{1920, 1092}},  // landscape: the width rules, taller than the monitor
      {300, 7000, 1920, 1080, false, PixelSize{46, 1080}},
      {40000, 1, 1920, 1080, false, PixelSize{1920, 0}},  // too thin to scale: shown unscaled
  };
  // A photo that fits gets no new size unless stretch is on. Otherwise one that is wider than high
  // takes the monitor's width, any other takes its height, and the remaining side is truncated:
  // 1080 * 1920 / 1921 = 1079. A 1900 x 1081 photo is one row too high, so the width rule enlarges
  // it to 1920 x 1092.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << (c.stretch ? " stretch" : ""));
    EXPECT_EQ(ScaledPhotoSize(c.w, c.h, c.W, c.H, c.stretch), c.expected);
  }
}

TEST(TargetFormat, PixelFormatRule) {
  struct Case {
    platform::SourcePixelFormat source;
    BitmapFormat expected;
  } cases[] = {
      {{24, false, false, true}, {24, false}},   // JPEG, RGB PNG, 24-bit BMP
      {{32, false, true, true}, {32, true}},     // PNG with alpha
      {{64, false, true, false}, {32, true}},    // 16-bit PNG with alpha: alpha wins
      {{8, true, false, true}, {32, false}},     // palette and grey
      {{48, false, false, false}, {32, false}},  // 16-bit RGB PNG
      {{32, false, false, false}, {32, false}},  // CMYK JPEG
      {{16, false, false, true}, {32, false}},   // 16-bit BMP
  };
  // Alpha decides first and gives 32 bits with alpha. Without it, a 24-bit source stays at 24 and
  // the other depths listed become 32 without alpha.
  for (const Case& c : cases) EXPECT_EQ(TargetFormat(c.source), c.expected);
}

TEST(ResampleBicubic, KeepsFlatColourAndDoesNotBleedTransparentColour) {
  Bitmap flat(37, 23, 24);
  for (auto& byte : flat.bytes()) byte = 77;
  // The sizes shrink both sides, enlarge both, and shrink the height alone. Exactly 77 must come
  // out, at the edges too, so the filter may neither lighten nor darken a flat area.
  for (PixelSize size : {PixelSize{10, 7}, PixelSize{80, 51}, PixelSize{37, 5}}) {
    Bitmap out(size.width, size.height, 24);
    ResampleBicubic(flat, out);
    for (int y = 0; y < out.height(); ++y)
      for (int x = 0; x < out.width() * 3; ++x) ASSERT_EQ(out.row(y)[x], 77);
  }
  // Left half transparent red, right half opaque blue: no red appears anywhere.
  Bitmap alpha(40, 20, 32, true);
  // An output column spans about three source columns (40 / 13), so the middle one mixes both
  // halves. Red stays 0 there only if each pixel's colour is weighted by its alpha.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) {
      std::uint8_t* p = alpha.row(y) + 4 * x;
      if (x < 20) p[2] = 255, p[3] = 0;
      else p[0] = 255, p[3] = 255;
    }
  Bitmap small(13, 7, 32, true);
  ResampleBicubic(alpha, small);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 13; ++x) EXPECT_EQ(small.row(y)[4 * x + 2], 0) << x << "," << y;
  EXPECT_EQ(small.row(3)[4 * 12 + 3], 255);
  EXPECT_EQ(small.row(3)[4 * 0 + 3], 0);
}

TEST(ResampleBicubic, VectorKernelsGiveThePlainKernelsBytes) {
  if (AvailableSimdLevel() < SimdLevel::avx2) GTEST_SKIP() << "no vector kernels on this CPU";
  struct Case {
    int inW, inH, outW, outH, bits;
  } cases[] = {
      {2250, 1500, 1920, 1280, 24}, {123, 77, 40, 300, 32}, {5, 3, 17, 9, 24}, {1, 1, 3, 2, 32}, {64, 64, 1, 1, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.inW << " x " << c.inH << " -> " << c.outW << " x " << c.outH);
    const Bitmap source = Noise(c.inW, c.inH, c.bits, 9);
    Bitmap vector(c.outW, c.outH, c.bits), plain(c.outW, c.outH, c.bits);
    ResampleBicubic(source, vector);
    // The cap stays in force until it is lifted, so it is lifted right after the plain run. Left
    // in place, the later cases would compare the plain kernels with themselves.
    CapSimdLevel(SimdLevel::scalar);
    ResampleBicubic(source, plain);
    CapSimdLevel(kHighestSimdLevel);
    EXPECT_EQ(vector, plain);
  }
}

class GetImageTest : public testing::Test {
 protected:
  // Building the string from iterators keeps zero bytes in the data. Names must differ within a
  // test, since its files share one directory.
  platform::WString Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    test_support::WriteFile(dir_ / name, std::string(bytes.begin(), bytes.end()));
    return platform::Utf8ToWide((dir_ / name).string());
  }
  // Without PHOTOSCR_SOURCE_DIR the path is relative to the current directory, so the tests must
  // then be started from the source root.
  platform::WString Fixture(const std::string& name) {
    const char* top = std::getenv("PHOTOSCR_SOURCE_DIR");
    return platform::Utf8ToWide((std::filesystem::path(top ? top : ".") / "tests/fixtures/images" / name).string());
  }
  test_support::TempDir dir_;
};

TEST_F(GetImageTest, SizesAndDepthsOfLoadedPhotos) {
  struct Case {
    const char* name;
    platform::WString path;
    bool stretch;
    int width, height, bits;
    bool alpha;
  } cases[] = {
      {"small jpeg", Write("a.jpg", *platform::EncodeJpeg(Noise(800, 600, 24, 1))), false, 800, 600, 24, false},
      {"stretched jpeg", Write("b.jpg", *platform::EncodeJpeg(Noise(800, 600, 24, 2))), true, 1920, 1440, 24, false},
      {"tall jpeg", Write("c.jpg", *platform::EncodeJpeg(Noise(1000, 2000, 24, 3))), false, 540, 1080, 24, false},
      {"wide jpeg", Write("d.jpg", *platform::EncodeJpeg(Noise(2000, 1900, 24, 4))), false, 1920, 1824, 24, false},
      {"png with alpha", Fixture("pattern_rgba.png"), false, 23, 17, 32, true},
      {"png with alpha stretched", Fixture("pattern_rgba.png"), true, 1920, 1419, 32, true},
      {"gif unscaled", Fixture("pattern.gif"), false, 23, 17, 32, false},
      {"gif stretched", Fixture("pattern.gif"), true, 1920, 1419, 32, false},
      {"8-bit bmp stretched", Fixture("pattern_8.bmp"), true, 1920, 1419, 32, false},
  };
  // The 23 x 17 fixtures stretch to a height of 17 * 1920 / 23 = 1419. The depth follows the
  // source format, not the scaling: the GIF comes out with 32 bits and no alpha in both sizes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bitmap b = GetImage(c.path, 1920, 1080, c.stretch);
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(b.width(), c.width);
    EXPECT_EQ(b.height(), c.height);
    EXPECT_EQ(b.bitsPerPixel(), c.bits);
    EXPECT_EQ(b.hasAlpha(), c.alpha);
  }
}

TEST_F(GetImageTest, UnreadableFilesGiveNoBitmap) {
  std::vector<std::uint8_t> truncated = *platform::EncodeJpeg(Noise(300, 200, 24, 5));
  // The picture data now stops halfway, and a partly decoded photo must not be returned.
  truncated.resize(truncated.size() / 2);
  const platform::WString paths[] = {
      Write("truncated.jpg", truncated),
      Write("text.jpg", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'h', 'o', 't', 'o'}),
      Write("empty.jpg", {}),
      Fixture("many_scans.jpg"),
      platform::Utf8ToWide((dir_ / "missing.jpg").string()),
  };
  for (const auto& path : paths) EXPECT_TRUE(GetImage(path, 1920, 1080, true).empty());
}

TEST_F(GetImageTest, DctScaledDecodeGivesTheSameSizeAndNearlyTheSamePixels) {
  const auto jpeg = *platform::EncodeJpeg(Noise(3000, 2000, 24, 6), 92);
  const Bitmap fast = GetImageFromBytes(jpeg, 1920, 1080, false);
  ASSERT_EQ(fast.width(), 1920);
  ASSERT_EQ(fast.height(), 1280);
  const auto full = platform::DecodeImage(jpeg);
  ASSERT_TRUE(full);
  // Confirms that the reference was decoded at full size, so that ResampleBicubic alone scales it.
  ASSERT_EQ(full->bitmap.width(), 3000);
  Bitmap slow(1920, 1280, 24);
  ResampleBicubic(full->bitmap, slow);
  // 38 dB means a mean squared error of 255 * 255 / 10^3.8, about 10, which is a typical
  // difference of some 3 levels out of 255.
  EXPECT_GT(Psnr(fast, slow), 38.0);
}

}  // namespace
}  // namespace slideshow
