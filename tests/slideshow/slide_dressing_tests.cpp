// The soft background, the caption's text and place, and the EXIF texts it reads.

#include "slideshow/slide_dressing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace slideshow {
namespace {

using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes& b, unsigned v) { b.push_back(static_cast<std::uint8_t>(v >> 8)), b.push_back(static_cast<std::uint8_t>(v)); }
void Put32(Bytes& b, unsigned v) { Put16(b, v >> 16), Put16(b, v & 0xFFFF); }

// A big-endian TIFF block: IFD0 with Artist (and a pointer to an Exif IFD holding
// DateTimeOriginal when `date` is given), texts stored after the IFDs.
Bytes Tiff(const std::string& artist, const std::string& date) {
  Bytes b = {'M', 'M', 0, 42};
  Put32(b, 8);
  const unsigned ifd0Entries = date.empty() ? 1 : 2;
  const unsigned ifd0Size = 2 + 12 * ifd0Entries + 4;
  const unsigned exifAt = 8 + ifd0Size;
  const unsigned exifSize = date.empty() ? 0 : 2 + 12 + 4;
  const unsigned artistAt = exifAt + exifSize;
  const unsigned dateAt = artistAt + static_cast<unsigned>(artist.size()) + 1;
  Put16(b, ifd0Entries);
  Put16(b, 0x013B), Put16(b, 2), Put32(b, static_cast<unsigned>(artist.size()) + 1), Put32(b, artistAt);
  if (!date.empty()) Put16(b, 0x8769), Put16(b, 4), Put32(b, 1), Put32(b, exifAt);
  Put32(b, 0);
  if (!date.empty()) {
    Put16(b, 1);
    Put16(b, 0x9003), Put16(b, 2), Put32(b, static_cast<unsigned>(date.size()) + 1), Put32(b, dateAt);
    Put32(b, 0);
  }
  b.insert(b.end(), artist.begin(), artist.end()), b.push_back(0);
  b.insert(b.end(), date.begin(), date.end()), b.push_back(0);
  return b;
}

Bytes Jpeg(const Bytes& tiff) {
  Bytes b = {0xFF, 0xD8, 0xFF, 0xE1};
  Put16(b, static_cast<unsigned>(tiff.size()) + 8);
  for (char c : std::string("Exif\0\0", 6)) b.push_back(static_cast<std::uint8_t>(c));
  b.insert(b.end(), tiff.begin(), tiff.end());
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

TEST(ReadExifText, ArtistAndDateTakenOrNothing) {
  const PhotoExifText both = ReadExifText(Jpeg(Tiff("Анна К.", "2019:07:14 18:02:11")));
  EXPECT_EQ(both.artist, "Анна К.");
  EXPECT_EQ(both.dateTaken, "2019:07:14 18:02:11");
  EXPECT_EQ(ReadExifText(Jpeg(Tiff("Ivan", ""))).artist, "Ivan");
  // Must-fail rows: another file, a cut block, an offset past the block.
  Bytes cut = Jpeg(Tiff("Ivan", "2019:07:14 18:02:11"));
  cut.erase(cut.end() - 30, cut.end());
  Bytes wild = Tiff("Ivan", "");
  wild[8 + 2 + 8 + 3] = 0xF0;  // Artist's offset far outside
  for (const Bytes& bad : {Bytes{0x89, 'P', 'N', 'G'}, Bytes{0xFF, 0xD8}, cut, Jpeg(wild)}) {
    const PhotoExifText none = ReadExifText(bad);
    EXPECT_TRUE(none.artist.empty() || none.artist == "Ivan") << none.artist;
    EXPECT_TRUE(none.dateTaken.empty());
  }
  EXPECT_TRUE(ReadExifText(Jpeg(wild)).artist.empty());
}

TEST(CaptionText, AuthorAndDateTaken) {
  struct Case {
    const char* author;
    const char* date;
    std::u32string shown;
  } cases[] = {
      {"anna.k", "2019:07:14 18:02:11", U"anna.k \u00B7 14.07.2019"},
      {"anna.k", "", U"anna.k"},
      {"", "2019:07:14 18:02:11", U"14.07.2019"},
      {"  Пётр\n\tИванов ", "", U"ПётрИванов"},
      {"anna.k", "0000:00:00 00:00:00", U"anna.k"},  // no date recorded
      {"anna.k", "2019:13:01", U"anna.k"},
      {"anna.k", "2019-07-14", U"anna.k"},
      {"", "", U""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CaptionText(c.author, c.date), c.shown) << c.author << " " << c.date;
  }
  EXPECT_EQ(CaptionText(std::string(500, 'x'), "").size(), kMaxCaptionAuthor);
}

TEST(CaptionRect, LowerLeftCornerClearOfTheHintAndWithinHalfTheFrame) {
  const platform::Rect free = CaptionRect(U"anna.k", 1920, 1080, {});
  EXPECT_EQ(free.left, kCaptionMargin);
  EXPECT_EQ(free.bottom, 1080 - kCaptionMargin);
  EXPECT_GT(free.width(), 30);
  // A hint reaching down to the caption's rows: the caption ends before it.
  const platform::Rect hint{40, 1000, 600, 1070};
  EXPECT_TRUE(CaptionRect(U"anna.k", 1920, 1080, hint).empty());
  const platform::Rect beside = CaptionRect(std::u32string(80, U'w'), 1920, 1080, {500, 1000, 900, 1070});
  EXPECT_LE(beside.right, 500 - kCaptionMargin);
  EXPECT_LE(CaptionRect(std::u32string(200, U'w'), 1920, 1080, {}).right, 960);
  EXPECT_TRUE(CaptionRect(U"anna.k", 40, 20, {}).empty());  // no room
}

TEST(DrawCaption, LightTextAndADarkShadowOverTheFrame) {
  platform::Bitmap frame(400, 100, 32);
  for (int y = 0; y < 100; ++y) std::fill(frame.row(y), frame.row(y) + 1600, std::uint8_t{128});
  const platform::Rect area = CaptionRect(U"anna.k", 400, 100, {});
  ASSERT_FALSE(area.empty());
  DrawCaption(frame, U"anna.k", area);
  int light = 0, dark = 0, outside = 0;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 400; ++x) {
      const std::uint8_t v = frame.row(y)[4 * x + 1];
      const bool inside = x >= area.left && x < area.right && y >= area.top && y < area.bottom;
      if (!inside && v != 128) ++outside;
      if (inside && v > 220) ++light;
      if (inside && v < 90) ++dark;
    }
  }
  EXPECT_GT(light, 40);
  EXPECT_GT(dark, 40);
  EXPECT_EQ(outside, 0);
}

TEST(SoftBackground, BarsAreADarkenedBlurOfThePhotoAndThePhotoStaysAsItIs) {
  // Red left half, blue right half, 24 bits, placed on a wider frame.
  platform::Bitmap photo(200, 300, 24);
  for (int y = 0; y < 300; ++y) {
    for (int x = 0; x < 200; ++x) photo.row(y)[3 * x + (x < 100 ? 2 : 0)] = 255;
  }
  const platform::Bitmap frame = PhotoOnFrame(photo, 600, 300, true);
  ASSERT_EQ(frame.width(), 600);
  const std::uint8_t* mid = frame.row(150);
  // The photo's own pixels, copied.
  EXPECT_EQ(mid[4 * 200 + 2], 255);
  EXPECT_EQ(mid[4 * 399 + 0], 255);
  // The left bar carries the red side darkened, the right bar the blue side; neither black.
  EXPECT_GT(mid[4 * 20 + 2], 40);
  EXPECT_LT(mid[4 * 20 + 2], 200);
  EXPECT_LT(mid[4 * 20 + 0], mid[4 * 20 + 2]);
  EXPECT_GT(mid[4 * 580 + 0], 40);
  EXPECT_LT(mid[4 * 580 + 2], mid[4 * 580 + 0]);
  // Without the option the bars are black.
  const platform::Bitmap black = PhotoOnFrame(photo, 600, 300, false);
  EXPECT_EQ(black.row(150)[4 * 20 + 2], 0);
  EXPECT_TRUE(SoftBackground(platform::Bitmap(), 600, 300).empty());
  EXPECT_TRUE(LeavesBars(200, 300, 600, 300));
  EXPECT_FALSE(LeavesBars(600, 300, 600, 300));
}

}  // namespace
}  // namespace slideshow
