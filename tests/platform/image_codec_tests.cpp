// Decoding of every format into bitmaps, the header limits, DCT-scaled JPEG decoding
// and JPEG encoding.

#include "platform/image_codec.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>

#include "platform/common/image_formats.h"
#include "support/temp_dir.h"

namespace {

using platform::Bitmap;
using platform::DecodeImage;
using platform::SourcePixelFormat;
using platform::image_formats::Crc32;

std::filesystem::path Fixture(const std::string& name) {
  const char* top = std::getenv("PHOTOSCR_SOURCE_DIR");
  return std::filesystem::path(top ? top : ".") / "tests/fixtures/images" / name;
}

std::vector<std::uint8_t> FixtureBytes(const std::string& name) {
  const std::string text = test_support::ReadFile(Fixture(name));
  return {text.begin(), text.end()};
}

std::array<int, 3> Bgr(const Bitmap& b, int x, int y) {
  const std::uint8_t* p = b.row(y) + x * b.bytesPerPixel();
  return {p[0], p[1], p[2]};
}

// Largest difference of any colour byte between two bitmaps of the same size.
int MaxColourDifference(const Bitmap& a, const Bitmap& b) {
  int worst = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const auto pa = Bgr(a, x, y), pb = Bgr(b, x, y);
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(pa[c] - pb[c]));
    }
  return worst;
}

Bitmap Gradient(int width, int height, int bits) {
  Bitmap b(width, height, bits);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = b.row(y) + x * b.bytesPerPixel();
      p[0] = static_cast<std::uint8_t>(x * 255 / width);
      p[1] = static_cast<std::uint8_t>(y * 255 / height);
      p[2] = static_cast<std::uint8_t>((x + y) * 127 / (width + height));
    }
  return b;
}

void PutBe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A PNG that is a signature, a header declaring width × height RGB pixels and an empty image data chunk.
std::vector<std::uint8_t> PngHeaderOnly(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> chunk = {'I', 'H', 'D', 'R'};
  PutBe32(chunk, width);
  PutBe32(chunk, height);
  chunk.insert(chunk.end(), {8, 2, 0, 0, 0});
  PutBe32(png, 13);
  png.insert(png.end(), chunk.begin(), chunk.end());
  PutBe32(png, Crc32(chunk.data(), chunk.size()));
  const std::uint8_t idat[] = {'I', 'D', 'A', 'T'};
  PutBe32(png, 0);
  png.insert(png.end(), std::begin(idat), std::end(idat));
  PutBe32(png, Crc32(idat, 4));
  return png;
}

// The JPEG with its frame header's height and width replaced.
std::vector<std::uint8_t> WithJpegSize(std::vector<std::uint8_t> jpeg, int width, int height) {
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
      jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8), jpeg[i + 6] = static_cast<std::uint8_t>(height);
      jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8), jpeg[i + 8] = static_cast<std::uint8_t>(width);
      break;
    }
  return jpeg;
}

void WithLe16Into(std::vector<std::uint8_t>& data, std::size_t at, int v) {
  data[at] = static_cast<std::uint8_t>(v), data[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

std::vector<std::uint8_t> WithLe16(std::vector<std::uint8_t> data, std::size_t at, std::uint16_t v) {
  WithLe16Into(data, at, v);
  return data;
}

std::vector<std::uint8_t> WithLe32(std::vector<std::uint8_t> data, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) data[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  return data;
}

// A GIF of a width × height screen and image whose LZW data is two bytes (four pixels of
// colour 0: clear, 0, 0 0, 0): 35 bytes in all.
std::vector<std::uint8_t> TinyGif(int width, int height) {
  std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
  gif.insert(gif.end(), {0x2C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 0x84, 0x01, 0, 0x3B});
  for (std::size_t at : {6u, 24u}) WithLe16Into(gif, at, width), WithLe16Into(gif, at + 2, height);
  gif.resize(35, 0);
  return gif;
}

std::vector<std::uint8_t> Truncated(std::vector<std::uint8_t> data) {
  data.resize(data.size() * 2 / 3);
  return data;
}

struct FormatCase {
  const char* file;
  SourcePixelFormat format;
  int bitmapBits;
  bool bitmapAlpha;
  const char* reference;  // PNG whose colours the decoded pixels must show
  int tolerance;          // largest colour difference allowed (lossy formats)
};

TEST(ImageCodec, BufferedJpegsNeedDataForTheirCoefficients) {
  // A JPEG of width x height with `padding` more bytes of scan data, marked progressive or not.
  auto padded = [](int width, int height, std::size_t padding, bool progressive) {
    auto jpeg = WithJpegSize(*platform::EncodeJpeg(Gradient(64, 48, 24)), width, height);
    jpeg.insert(jpeg.end() - 2, padding, 0);
    for (std::size_t i = 2; progressive && i + 1 < jpeg.size(); ++i)
      if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
        jpeg[i + 1] = 0xC2;
        break;
      }
    return jpeg;
  };
  // 10000 x 10000 at 4:2:0 are 2.3 million blocks: 293 KB of data are enough for one bit
  // each, but a progressive decoder would keep 300 MB of coefficients for them: over the
  // coefficient budget, a limit rather than damage.
  EXPECT_TRUE(platform::image_formats::HoldsDeclaredImage(padded(10000, 10000, 300'000, false)));
  EXPECT_FALSE(platform::image_formats::HoldsDeclaredImage(padded(10000, 10000, 300'000, true)));
  EXPECT_FALSE(DecodeImage(padded(10000, 10000, 300'000, true), 1920, 1080));
  EXPECT_EQ(platform::ExceededImageLimit(padded(10000, 10000, 300'000, true)), "192 MB of JPEG coefficients");
  EXPECT_EQ(platform::ExceededImageLimit(padded(10000, 10000, 300'000, false)), std::nullopt);
  // Zeros after the end marker are no coded data: they buy nothing.
  auto trailing = padded(10000, 10000, 0, false);
  trailing.insert(trailing.end(), 300'000, 0);
  EXPECT_FALSE(platform::image_formats::HoldsDeclaredImage(trailing));
  // 12 megapixels (36 MB of coefficients) fit whatever the file's size: a smooth photo codes
  // in very few bytes, and the budget does not follow them.
  EXPECT_TRUE(platform::image_formats::HoldsDeclaredImage(padded(4000, 3000, 400'000, true)));
  EXPECT_TRUE(platform::image_formats::HoldsDeclaredImage(padded(4000, 3000, 200'000, true)));
  // 24 MP at 4:4:4 (144 MB) fits, 6000 x 6000 at 4:4:4 (216 MB) does not.
  auto sampled444 = [&](int width, int height) {
    auto jpeg = padded(width, height, 1'200'000, true);
    for (std::size_t i = 2; i + 12 < jpeg.size(); ++i)
      if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC2) {
        jpeg[i + 11] = 0x11;  // the luminance's sampling, as the chroma's
        break;
      }
    return jpeg;
  };
  EXPECT_TRUE(platform::image_formats::HoldsDeclaredImage(sampled444(6000, 4000)));
  EXPECT_FALSE(platform::image_formats::HoldsDeclaredImage(sampled444(6000, 6000)));
  EXPECT_TRUE(platform::ExceededImageLimit(sampled444(6000, 6000)));
  // A baseline file whose first scan holds only the luminance is kept whole the same way.
  auto luminanceFirst = padded(10000, 10000, 300'000, false);
  for (std::size_t i = 2; i + 4 < luminanceFirst.size(); ++i)
    if (luminanceFirst[i] == 0xFF && luminanceFirst[i + 1] == 0xDA) {
      luminanceFirst[i + 4] = 1;
      break;
    }
  EXPECT_FALSE(platform::image_formats::HoldsDeclaredImage(luminanceFirst));
}

TEST(ImageCodec, DecodesEachFormatWithItsPixelFormat) {
  const FormatCase cases[] = {
      {"pattern.png", {24, false, false, true}, 24, false, "pattern.png", 0},
      {"pattern_rgba.png", {32, false, true, true}, 32, true, "pattern.png", 0},
      {"pattern_palette.png", {8, true, false, true}, 32, false, "pattern.png", 0},
      {"pattern_gray.png", {8, true, false, true}, 32, false, "pattern_gray.png", 0},
      {"pattern_48.png", {48, false, false, false}, 32, false, "pattern.png", 0},
      {"pattern.gif", {8, true, false, true}, 32, false, "pattern.png", 0},
      {"pattern_interlaced.gif", {8, true, false, true}, 32, false, "pattern.png", 0},
      {"pattern_1.bmp", {1, true, false, true}, 32, false, "pattern_1.png", 0},
      {"pattern_4.bmp", {4, true, false, true}, 32, false, "pattern_4.png", 0},
      {"pattern_8.bmp", {8, true, false, true}, 32, false, "pattern.png", 0},
      {"pattern_565.bmp", {16, false, false, true}, 32, false, "pattern.png", 8},  // one 5-bit step
      {"pattern_24.bmp", {24, false, false, true}, 24, false, "pattern.png", 0},
      {"pattern_32a.bmp", {32, false, true, true}, 32, true, "pattern.png", 0},
      {"gray.jpg", {8, true, false, true}, 32, false, "pattern_gray.png", 12},
      {"cmyk.jpg", {32, false, false, false}, 32, false, "pattern.png", 80},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.file);
    const auto bytes = FixtureBytes(c.file);
    const auto header = platform::ReadImageHeader(bytes);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, 23);
    EXPECT_EQ(header->height, 17);
    EXPECT_EQ(header->format, c.format);
    const auto image = DecodeImage(bytes);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->format, c.format);
    EXPECT_EQ(image->bitmap.bitsPerPixel(), c.bitmapBits);
    EXPECT_EQ(image->bitmap.hasAlpha(), c.bitmapAlpha);
    const auto reference = DecodeImage(FixtureBytes(c.reference));
    ASSERT_TRUE(reference);
    ASSERT_EQ(image->bitmap.width(), reference->bitmap.width());
    EXPECT_LE(MaxColourDifference(image->bitmap, reference->bitmap), c.tolerance);
    if (c.bitmapAlpha) {
      EXPECT_NEAR(image->bitmap.row(5)[4 * 7 + 3], 128, 1);
    }
  }
}

// Crafted pictures (tests/fixtures/images/make_damaged.py) against the pixels ImageMagick
// gives for them (the ref_*.png files, written at 8 bits with the values it decoded, no
// colour conversion); nothing for one that must be refused. The same table runs on Linux
// and under Wine (GDI+ for JPEG and PNG, the portable decoders for GIF and BMP).
#ifdef _WIN32
constexpr int kChromaUpsamplingTolerance = 12;
#else
constexpr int kChromaUpsamplingTolerance = 4;
#endif

TEST(ImageCodec, CraftedPicturesMatchTheReferenceDecoder) {
  struct Case {
    const char* file;
    const char* reference;  // nullptr: refused
    int tolerance;          // largest colour difference allowed, and why
  } cases[] = {
      // 16-bit PNGs, interlaced or not: the samples rounded to 8 bits (ImageMagick's
      // rounding differs from ours by one level on some samples).
      {"png16_grey.png", "ref_png16_grey.png", 1},
      {"png16_grey_interlaced.png", "ref_png16_grey.png", 1},
      {"png16_greya.png", "ref_png16_greya.png", 1},
      {"png16_greya_interlaced.png", "ref_png16_greya.png", 1},
      {"png16_rgb.png", "ref_png16_rgb.png", 1},
      {"png16_rgb_interlaced.png", "ref_png16_rgb.png", 1},
      {"png16_rgba.png", "ref_png16_rgba.png", 1},
      {"png16_rgba_interlaced.png", "ref_png16_rgba.png", 1},
      // The stored values, whatever the colour chunks say: exact.
      {"png_gamma_1.png", "ref_png_gamma_1.png", 0},
      {"png16_no_colour_info.png", "ref_png16_no_colour_info.png", 0},
      {"png_bad_idat_crc.png", nullptr, 0},
      // Run-length BMPs: exact; pixels a delta or an end of line skips are colour 0.
      {"rle8.bmp", "ref_rle8.png", 0},
      {"rle4.bmp", "ref_rle4.png", 0},
      {"rle8_delta.bmp", "ref_rle8_delta.png", 0},
      {"rle8_run_leaves_row.bmp", nullptr, 0},
      {"rle8_delta_leaves.bmp", nullptr, 0},
      {"bmp_header_beyond_file.bmp", nullptr, 0},
      {"bmp_palette_beyond_file.bmp", nullptr, 0},
      // GIFs: a still of four tiles is drawn whole; an animation's first frame only.
      {"gif_tiles.gif", "ref_gif_tiles.png", 0},
      {"gif_two_frames.gif", "ref_gif_two_frames.png", 0},
      {"gif_no_image.gif", nullptr, 0},
      {"gif_empty_image.gif", nullptr, 0},
      {"gif_index_out_of_table.gif", nullptr, 0},
      // JPEGs that decode whole despite a warning: as the clean file (IDCT and upsampling
      // of the decoders differ by a few levels).
      {"jpeg_stray_bytes.jpg", "ref_pattern_std.png", 4},
      {"jpeg_no_huffman_tables.jpg", "ref_pattern_std.png", 4},
      // Progressive JPEGs, whose coefficients are kept between scans (compactly on Linux,
      // where the pixels are those of the reference exactly; GDI+ has a decoder of its own).
      {"pattern_progressive.jpg", "ref_pattern_progressive.png", 4},
      {"progressive_444.jpg", "ref_progressive_444.png", 4},
      // GDI+ (Wine's) upsamples the halved chroma without libjpeg's interpolation: up to
      // 10 levels apart on this picture's strong colour edges.
      {"progressive_420.jpg", "ref_progressive_420.png", kChromaUpsamplingTolerance},
      // JPEGs whose structure is damaged: refused before any decoder sees them.
      {"jpeg_segment_past_end.jpg", nullptr, 0},
      {"jpeg_tables_after_scan.jpg", nullptr, 0},
      {"jpeg_scan_without_data.jpg", nullptr, 0},
      {"jpeg_missing_huffman_table.jpg", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto bytes = FixtureBytes(c.file);
    const auto image = DecodeImage(bytes);
    if (c.reference == nullptr) {
      EXPECT_FALSE(image);
      EXPECT_FALSE(DecodeImage(bytes, 10, 10));
      EXPECT_FALSE(platform::TranscodeToJpeg(bytes));
      continue;
    }
    EXPECT_TRUE(image);
    const auto reference = DecodeImage(FixtureBytes(c.reference));
    ASSERT_TRUE(reference);
    if (!image) continue;
    ASSERT_EQ(image->bitmap.width(), reference->bitmap.width());
    ASSERT_EQ(image->bitmap.height(), reference->bitmap.height());
    EXPECT_LE(MaxColourDifference(image->bitmap, reference->bitmap), c.tolerance);
    EXPECT_EQ(image->bitmap.hasAlpha(), reference->bitmap.hasAlpha());
    if (image->bitmap.hasAlpha()) {
      int worst = 0;
      for (int y = 0; y < image->bitmap.height(); ++y)
        for (int x = 0; x < image->bitmap.width(); ++x)
          worst = std::max(worst, std::abs(image->bitmap.row(y)[4 * x + 3] - reference->bitmap.row(y)[4 * x + 3]));
      EXPECT_LE(worst, c.tolerance);
    }
  }
}

TEST(ImageCodec, JpegRoundTripAtDefaultQuality) {
  const Bitmap source = Gradient(64, 48, 24);
  const auto jpeg = platform::EncodeJpeg(source);
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(*jpeg, *platform::EncodeJpeg(source, 75));
#ifndef _WIN32
  // Wine's GDI+ encoder takes no quality parameter: not checked there.
  EXPECT_NE(*jpeg, *platform::EncodeJpeg(source, 90));
#endif
  const auto decoded = DecodeImage(*jpeg);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->format, (SourcePixelFormat{24, false, false, true}));
  EXPECT_EQ(decoded->bitmap.bitsPerPixel(), 24);
  EXPECT_LE(MaxColourDifference(decoded->bitmap, source), 12);
  // A 32-bit source encodes the same colours.
  const auto fromBgrx = DecodeImage(*platform::EncodeJpeg(Gradient(64, 48, 32)));
  ASSERT_TRUE(fromBgrx);
  EXPECT_LE(MaxColourDifference(fromBgrx->bitmap, source), 12);
  EXPECT_FALSE(platform::EncodeJpeg(Bitmap()));
}

TEST(ImageCodec, JpegFileIsReplacedAndMissingFolderFails) {
  test_support::TempDir dir;
  const auto path = platform::Utf8ToWide((dir / "photo.jpg").string());
  test_support::WriteFile(dir / "photo.jpg", "old content that is longer than nothing");
  ASSERT_TRUE(platform::EncodeJpegFile(Gradient(32, 32, 24), path));
  const auto decoded = platform::DecodeImageFile(path);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->bitmap.width(), 32);
  EXPECT_FALSE(platform::EncodeJpegFile(Gradient(32, 32, 24),
                                        platform::Utf8ToWide((dir / "missing" / "photo.jpg").string())));
  EXPECT_FALSE(platform::DecodeImageFile(platform::Utf8ToWide((dir / "none.jpg").string())));
}

// The Linux backend's own output (libjpeg-turbo).
#ifndef _WIN32
TEST(ImageCodec, JpegDctScalingKeepsHalfAgainTheWantedSize) {
  // The smallest k/8 of 800 x 600 that is at least 3/2 of the minimum on both sides.
  const auto jpeg = *platform::EncodeJpeg(Gradient(800, 600, 24));
  struct Case {
    int minWidth, minHeight, width, height;
  } cases[] = {
      {0, 0, 800, 600},     {800, 600, 800, 600}, {2000, 2000, 800, 600}, {300, 200, 500, 375},
      {200, 150, 300, 225}, {201, 150, 400, 300}, {100, 75, 200, 150},    {400, 50, 600, 450},
      {640, 100, 800, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.minWidth << " x " << c.minHeight);
    const auto image = DecodeImage(jpeg, c.minWidth, c.minHeight);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->bitmap.width(), c.width);
    EXPECT_EQ(image->bitmap.height(), c.height);
  }
}
#endif

TEST(ImageCodec, RefusesDamagedUnknownAndOversizedFiles) {
  const auto jpeg = *platform::EncodeJpeg(Gradient(64, 48, 24));
  auto corruptJpeg = jpeg;
  for (std::size_t i = corruptJpeg.size() / 2; i < corruptJpeg.size() / 2 + 40; ++i) corruptJpeg[i] = 0xFF;
  const auto bmp = FixtureBytes("pattern_24.bmp");
  const auto gif = FixtureBytes("pattern.gif");
  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
  } cases[] = {
      {"empty", {}},
      {"unknown format", {'h', 'e', 'l', 'l', 'o', 0, 0, 0, 0, 0}},
      {"truncated jpeg", Truncated(jpeg)},
      {"corrupt jpeg", corruptJpeg},
      {"truncated png", Truncated(FixtureBytes("pattern.png"))},
      {"truncated gif", Truncated(gif)},
      {"truncated bmp", Truncated(bmp)},
      {"png of 900 megapixels", PngHeaderOnly(30000, 30000)},
      {"png side over the limit", PngHeaderOnly(30001, 10)},
      {"jpeg of 3600 megapixels", WithJpegSize(jpeg, 60000, 60000)},
      {"jpeg of 30001 x 8", WithJpegSize(jpeg, 30001, 8)},
      {"gif of 4 gigapixels", WithLe16(WithLe16(gif, 6, 65535), 8, 65535)},
      {"bmp of 1.6 gigapixels", WithLe32(WithLe32(bmp, 18, 40000), 22, 40000)},
      {"bmp of negative width", WithLe32(bmp, 18, 0xFFFFFFF0u)},
      {"jpeg with 570 scans", FixtureBytes("many_scans.jpg")},
      {"gif with a code size of 36 bits", [] { auto g = TinyGif(2, 2); g[29] = 36; return g; }()},
      {"jpeg without its end marker", std::vector<std::uint8_t>(jpeg.begin(), jpeg.end() - 2)},
      // Headers of 100 megapixels in a few bytes: refused before any pixel memory exists.
      {"png of 100 megapixels in 57 bytes", PngHeaderOnly(10000, 10000)},
      {"jpeg of 100 megapixels in 1 KB", WithJpegSize(jpeg, 10000, 10000)},
      {"gif of 100 megapixels in 35 bytes", TinyGif(10000, 10000)},
      {"gif with a 2 x 2 image on a 100-megapixel screen", WithLe16(WithLe16(TinyGif(2, 2), 6, 10000), 8, 10000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(DecodeImage(c.data));
    EXPECT_FALSE(DecodeImage(c.data, 10, 10));
    EXPECT_FALSE(platform::TranscodeToJpeg(c.data));
  }
  // A 2 x 2 picture in the same few bytes is a picture.
  EXPECT_TRUE(DecodeImage(TinyGif(2, 2)));
  // The limits themselves: 10000 × 10000 is the largest square accepted.
  EXPECT_TRUE(platform::ReadImageHeader(PngHeaderOnly(10000, 10000)));
  EXPECT_TRUE(platform::ReadImageHeader(PngHeaderOnly(30000, 3333)));
  EXPECT_FALSE(platform::ReadImageHeader(PngHeaderOnly(10001, 10000)));
  EXPECT_FALSE(platform::ReadImageHeader(PngHeaderOnly(30000, 30000)));
}

// Each bound on what a file's data can fill, tried just inside and just outside it.
TEST(ImageCodec, DataBoundsSitWhereTheirFiguresSay) {
  using platform::image_formats::HoldsDeclaredImage;
  // Deflate gives at most about 1032 bytes per byte: 1000 x 1000 RGB rows (3 MB) need 2908
  // bytes of image data, and 1500 bytes (2000 per byte) are a lie.
  auto pngWithData = [](std::size_t bytes) {
    auto png = PngHeaderOnly(1000, 1000);
    png.resize(png.size() - 12);  // the empty IDAT
    std::vector<std::uint8_t> idat = {'I', 'D', 'A', 'T'};
    idat.resize(4 + bytes, 0);
    PutBe32(png, static_cast<std::uint32_t>(bytes));
    png.insert(png.end(), idat.begin(), idat.end());
    PutBe32(png, Crc32(idat.data(), idat.size()));
    return png;
  };
  EXPECT_TRUE(HoldsDeclaredImage(pngWithData(3000)));
  EXPECT_FALSE(HoldsDeclaredImage(pngWithData(1500)));
  EXPECT_FALSE(HoldsDeclaredImage(pngWithData(300)));
  // A GIF's logical screen may exceed what its data fills by 4 million pixels.
  auto onScreen = [](int width, int height) { return WithLe16(WithLe16(TinyGif(2, 2), 6, width), 8, height); };
  EXPECT_TRUE(HoldsDeclaredImage(onScreen(2000, 1990)));
  EXPECT_FALSE(HoldsDeclaredImage(onScreen(2000, 2010)));
  EXPECT_FALSE(HoldsDeclaredImage(onScreen(6000, 2000)));
  // A BMP's header may not reach past the end of the file, even when the fields a decoder
  // reads lie inside it.
  const auto lying = FixtureBytes("bmp_header_beyond_file.bmp");
  EXPECT_FALSE(HoldsDeclaredImage(lying));
  EXPECT_FALSE(platform::ReadImageHeader(lying));
  auto honest = lying;
  honest[14] = 40;
  EXPECT_TRUE(HoldsDeclaredImage(honest));
  EXPECT_TRUE(DecodeImage(honest));
}

// The Linux backend's own output (libjpeg-turbo).
#ifndef _WIN32
// A grey 8-bit PNG whose image data is stored without compression, Adam7-interlaced or not.
std::vector<std::uint8_t> StoredGreyPng(int width, int height, std::uint8_t (*grey)(int x, int y),
                                        bool interlaced = false) {
  std::vector<std::uint8_t> raw;
  struct Pass {
    int x0, y0, dx, dy;
  };
  static constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  for (const Pass& p : interlaced ? std::span<const Pass>(kAdam7) : std::span<const Pass>(kAdam7, 0)) {
    if (p.x0 >= width) continue;
    for (int y = p.y0; y < height; y += p.dy) {
      raw.push_back(0);  // filter: none
      for (int x = p.x0; x < width; x += p.dx) raw.push_back(grey(x, y));
    }
  }
  for (int y = 0; !interlaced && y < height; ++y) {
    raw.push_back(0);
    for (int x = 0; x < width; ++x) raw.push_back(grey(x, y));
  }
  std::vector<std::uint8_t> z = {0x78, 0x01};
  for (std::size_t at = 0; at < raw.size(); at += 65535) {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    z.push_back(at + n == raw.size() ? 1 : 0);
    z.insert(z.end(), {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                       static_cast<std::uint8_t>(~n), static_cast<std::uint8_t>(~n >> 8)});
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t v : raw) a = (a + v) % 65521, b = (b + a) % 65521;
  PutBe32(z, (b << 16) | a);
  std::vector<std::uint8_t> png = PngHeaderOnly(width, height);
  png[8 + 8 + 9] = 0;  // colour type grey
  png[8 + 8 + 12] = interlaced ? 1 : 0;
  const std::uint32_t ihdrCrc = Crc32(png.data() + 12, 17);
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<std::uint8_t>(ihdrCrc >> (24 - 8 * i));
  png.resize(33);  // signature and IHDR
  std::vector<std::uint8_t> idat = {'I', 'D', 'A', 'T'};
  idat.insert(idat.end(), z.begin(), z.end());
  PutBe32(png, static_cast<std::uint32_t>(z.size()));
  png.insert(png.end(), idat.begin(), idat.end());
  PutBe32(png, Crc32(idat.data(), idat.size()));
  const std::uint8_t iend[] = {'I', 'E', 'N', 'D'};
  PutBe32(png, 0);
  png.insert(png.end(), std::begin(iend), std::end(iend));
  PutBe32(png, Crc32(iend, 4));
  return png;
}

// A top-down 24-bit BMP.
std::vector<std::uint8_t> Bmp24(const Bitmap& b) {
  std::vector<std::uint8_t> bmp(54, 0);
  bmp[0] = 'B', bmp[1] = 'M';
  bmp = WithLe32(bmp, 10, 54);
  bmp = WithLe32(WithLe32(WithLe32(bmp, 14, 40), 18, b.width()), 22, static_cast<std::uint32_t>(-b.height()));
  bmp = WithLe16(WithLe16(bmp, 26, 1), 28, 24);
  bmp.insert(bmp.end(), b.bytes().begin(), b.bytes().end());
  return bmp;
}

// Each pixel the rounded mean of a factor × factor block (what a reducing decode gives).
Bitmap BoxReduced(const Bitmap& in, int factor) {
  const int w = (in.width() + factor - 1) / factor, h = (in.height() + factor - 1) / factor;
  Bitmap out(w, h, in.bitsPerPixel());
  const int bytes = in.bytesPerPixel();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < bytes; ++c) {
        unsigned sum = 0, count = 0;
        for (int yy = y * factor; yy < std::min(in.height(), (y + 1) * factor); ++yy)
          for (int xx = x * factor; xx < std::min(in.width(), (x + 1) * factor); ++xx, ++count)
            sum += in.row(yy)[xx * bytes + c];
        out.row(y)[x * bytes + c] = static_cast<std::uint8_t>((sum + count / 2) / count);
      }
  return out;
}

TEST(ImageCodec, LargePicturesAreReducedWhileDecodingWhenOnlyASmallerOneIsWanted) {
  // Over the whole-bitmap budget: a 3000 x 3000 grey PNG (36 MB as a bitmap) and a
  // 3500 x 3300 BMP (35 MB); for a 1000 x 700 minimum both are reduced by 2, which keeps
  // 3/2 of it (by 3 would not).
  const auto png = StoredGreyPng(3000, 3000, [](int x, int y) { return static_cast<std::uint8_t>((x * 7 + y * 3) % 251); });
  const auto bmp = Bmp24(Gradient(3500, 3300, 24));
  for (const auto* file : {&png, &bmp}) {
    const auto full = DecodeImage(*file);
    ASSERT_TRUE(full);
    const auto reduced = DecodeImage(*file, 1000, 700);
    ASSERT_TRUE(reduced);
    EXPECT_EQ(reduced->format, full->format);
    EXPECT_EQ(reduced->bitmap, BoxReduced(full->bitmap, 2));
    // Saving still gives the whole picture, read row by row for the large PNG.
    const auto saved = platform::TranscodeToJpeg(*file);
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, *platform::EncodeJpeg(full->bitmap));
  }
  // An interlaced PNG is put together whole, then reduced the same way.
  const auto interlaced =
      StoredGreyPng(3000, 3000, [](int x, int y) { return static_cast<std::uint8_t>((x ^ y) & 255); }, true);
  const auto whole = DecodeImage(interlaced);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->bitmap.width(), 3000);
  EXPECT_EQ(whole->bitmap.row(2999)[4 * 1234], (2999 ^ 1234) & 255);
  const auto reducedInterlaced = DecodeImage(interlaced, 1000, 700);
  ASSERT_TRUE(reducedInterlaced);
  EXPECT_EQ(reducedInterlaced->bitmap, BoxReduced(whole->bitmap, 2));
  EXPECT_TRUE(platform::TranscodeToJpeg(interlaced));
  // Under the budget nothing changes: the picture comes at its own size.
  const auto small = StoredGreyPng(300, 200, [](int x, int) { return static_cast<std::uint8_t>(x); });
  EXPECT_EQ(DecodeImage(small, 100, 50)->bitmap.width(), 300);
}

TEST(ImageCodec, JpegDamagedAfterTheEncoderGrewItsBufferIsRefused) {
  const auto damaged = FixtureBytes("encoder_stops_halfway.jpg");
  EXPECT_FALSE(DecodeImage(damaged));
  EXPECT_FALSE(platform::TranscodeToJpeg(damaged));
}

TEST(ImageCodec, EncoderBytesStayAsTheyWere) {
  // The bytes TurboJPEG's compressor gave for this picture at the default quality.
  const auto jpeg = platform::EncodeJpeg(Gradient(301, 203, 24));
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->size(), 3576u);
  EXPECT_EQ(Crc32(jpeg->data(), jpeg->size()), 0x6d5df9ecu);
}
#endif

TEST(ImageCodec, TranscodeGivesTheBytesOfDecodeAndEncode) {
  const std::vector<std::uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
  struct Case {
    const char* name;
    std::vector<std::uint8_t> source;
  } cases[] = {
      {"jpeg of many bands", *platform::EncodeJpeg(Gradient(301, 203, 24), 90)},
      {"jpeg from 32 bits", *platform::EncodeJpeg(Gradient(61, 37, 32))},
      {"grey jpeg", FixtureBytes("gray.jpg")},
      {"cmyk jpeg", FixtureBytes("cmyk.jpg")},
      {"png with alpha", FixtureBytes("pattern_rgba.png")},
      {"gif", FixtureBytes("pattern.gif")},
      {"bmp", FixtureBytes("pattern_24.bmp")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = DecodeImage(c.source);
    ASSERT_TRUE(decoded);
    const auto expected = platform::EncodeJpeg(decoded->bitmap);
    const auto transcoded = platform::TranscodeToJpeg(c.source);
    ASSERT_TRUE(transcoded);
    EXPECT_EQ(*transcoded, *expected);
    // With an APP1 payload: the segment follows the JFIF header, the pixels stay.
    const auto tagged = platform::TranscodeToJpeg(c.source, exif);
    ASSERT_TRUE(tagged);
    ASSERT_GT(tagged->size(), 24 + exif.size());
    EXPECT_EQ((*tagged)[20], 0xFF);
    EXPECT_EQ((*tagged)[21], 0xE1);
    EXPECT_EQ((*tagged)[22] * 256 + (*tagged)[23], static_cast<int>(exif.size() + 2));
    EXPECT_TRUE(std::equal(exif.begin(), exif.end(), tagged->begin() + 24));
    EXPECT_EQ(DecodeImage(*tagged)->bitmap, DecodeImage(*transcoded)->bitmap);
  }
  EXPECT_FALSE(platform::TranscodeToJpeg(FixtureBytes("gray.jpg"), std::vector<std::uint8_t>(65534, 0)));
}

}  // namespace
