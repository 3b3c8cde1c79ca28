// The credits of a saved photo, read back by exiftool from a JPEG the codec wrote.

#include "slideshow/photo_credits.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/image_codec.h"
#include "support/temp_dir.h"

namespace slideshow {
namespace {

// exiftool's "-s3" value of each tag (one line each), run on the file.
std::string ExifTool(const std::filesystem::path& file, const std::string& tags) {
  const std::string command = "exiftool -s3 -f " + tags + " '" + file.string() + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  std::array<char, 256> buffer{};
  while (pipe && std::fgets(buffer.data(), buffer.size(), pipe.get())) out += buffer.data();
  return out;
}

std::filesystem::path SavedWith(const test_support::TempDir& dir, const std::vector<std::uint8_t>& exif) {
  platform::Bitmap b(16, 8, 24);
  const auto jpeg = platform::TranscodeToJpeg(*platform::EncodeJpeg(b), exif);
  EXPECT_TRUE(jpeg);
  const auto path = dir / "saved.jpg";
  test_support::WriteFile(path, std::string(jpeg->begin(), jpeg->end()));
  return path;
}

TEST(PhotoCredits, ExifToolReadsWhoWhereAndWhichService) {
  test_support::TempDir dir;
  struct Case {
    const char* name;
    PhotoCredits credits;
    int orientation;
    const char* expected;  // Artist, ImageDescription, Orientation, DateTimeOriginal as exiftool prints them ("-" for none)
  } cases[] = {
      {"all", {"anna.k", "http://photos.example.org/d/123_XL.jpg"}, 1,
       "anna.k\nPhoto by anna.k from photos.example.org: http://photos.example.org/d/123_XL.jpg\n-\n-\n"},
      {"password left out", {"bob", "https://bob:secret@img.example.org:8080/p/9_XL.jpg?x=a@b"}, 6,
       "bob\nPhoto by bob from photos.example.org: https://img.example.org:8080/p/9_XL.jpg?x=a@b\n"
       "Rotate 90 CW\n-\n"},
      {"short login stored in the entry", {"ab", ""}, 1, "ab\nPhoto by ab from photos.example.org\n-\n-\n"},
      {"no login", {"", "http://h/a.jpg"}, 3, "-\nFrom photos.example.org: http://h/a.jpg\nRotate 180\n-\n"},
      {"utf-8 login", {"\xd0\x90\xd0\xbd\xd1\x8f", ""}, 1,
       "\xd0\x90\xd0\xbd\xd1\x8f\nPhoto by \xd0\x90\xd0\xbd\xd1\x8f from photos.example.org\n-\n-\n"},
      // A photo with its own description and date (an Immich photo, a feed item).
      {"described and dated", {"mira", "https://h/api/assets/7/thumbnail", "Sunset, bay", 20260202}, 6,
       "mira\nPhoto by mira from photos.example.org: https://h/api/assets/7/thumbnail \u2014 Sunset, bay\n"
       "Rotate 90 CW\n2026:02:02 00:00:00\n"},
      {"dated only", {"", "", "", 19991231}, 1, "-\nFrom photos.example.org\n-\n1999:12:31 00:00:00\n"},
      {"a date that is none", {"x", "", "", 20261399}, 1, "x\nPhoto by x from photos.example.org\n-\n-\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto exif = CreditsExif(c.credits, "photos.example.org", c.orientation);
    EXPECT_EQ(ExifTool(SavedWith(dir, exif), "-Artist -ImageDescription -Orientation -DateTimeOriginal"), c.expected);
    // The program's own reader finds the orientation it wrote.
    const auto saved = test_support::ReadFile(dir / "saved.jpg");
    const auto header = platform::ReadImageHeader({reinterpret_cast<const std::uint8_t*>(saved.data()), saved.size()});
    ASSERT_TRUE(header);
    EXPECT_EQ(header->orientation, c.orientation);
  }
  // A very long URL is cut, and the segment still fits.
  const auto exif = CreditsExif({"x", "http://h/" + std::string(70000, 'a')}, "s", 1);
  EXPECT_LE(exif.size(), platform::kMaxApp1Bytes);
  EXPECT_EQ(ExifTool(SavedWith(dir, exif), "-Artist"), "x\n");
}

TEST(PhotoCredits, HostOfAPhotosUrl) {
  EXPECT_EQ(HostOf("https://photos.example:2283/api/assets/1/thumbnail?size=preview"), "photos.example");
  EXPECT_EQ(HostOf("http://u:pw@h.example/a.jpg"), "h.example");
  EXPECT_EQ(HostOf("/home/anna/Pictures/a.jpg"), "");
  EXPECT_EQ(HostOf(""), "");
}

TEST(PhotoCredits, WithoutUserInfo) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://user:pw@host/a", "http://host/a"},
      {"http://user@host", "http://host"},
      {"http://host/a@b", "http://host/a@b"},
      {"http://a:b@c:d@host:81/x?y", "http://host:81/x?y"},
      {"not a url@all", "not a url@all"},
      {"", ""},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(WithoutUserInfo(url), expected) << url;
}

}  // namespace
}  // namespace slideshow
