// Which photo of the walk each monitor takes when every monitor shows its own.

#include "slideshow/photo_matching.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace slideshow {
namespace {

struct Photo {
  std::string name;
  Shape shape;
  bool SameAs(const Photo& other) const { return name == other.name; }
};

// A walk over `photos` that comes round at the end, as the photo lists do; empty gives nothing.
class Walk {
 public:
  explicit Walk(std::vector<Photo> photos) : photos_(std::move(photos)) {}
  std::optional<Photo> operator()() {
    if (photos_.empty()) return std::nullopt;
    ++pulled;
    return photos_[next_++ % photos_.size()];
  }
  int pulled = 0;

 private:
  std::vector<Photo> photos_;
  std::size_t next_ = 0;
};

std::vector<Photo> Parse(const std::string& shapes) {  // "LPL": photo 0 landscape, 1 portrait, ...
  std::vector<Photo> photos;
  for (char c : shapes) {
    photos.push_back({std::to_string(photos.size()), c == 'P' ? Shape::portrait : Shape::landscape});
  }
  return photos;
}

// What each monitor takes, slide after slide: names joined by spaces, "-" for nothing.
std::string Shown(const std::string& walkShapes, const std::string& monitorShapes, int slides) {
  Walk walk(Parse(walkShapes));
  PhotoMatcher<Photo> matcher;
  const PhotoMatcher<Photo>::Pull pull = [&walk] { return walk(); };
  std::string shown;
  for (int slide = 0; slide < slides; ++slide) {
    for (char m : monitorShapes) {
      const std::optional<Photo> taken = matcher.Take(m == 'P' ? Shape::portrait : Shape::landscape, pull);
      if (!shown.empty()) shown += ' ';
      shown += taken ? taken->name : "-";
    }
  }
  return shown;
}

TEST(PhotoMatcher, EachMonitorTakesTheNextPhotoOfItsShapeAndTheWalkKeepsItsOrder) {
  struct Case {
    const char* walk;      // shapes of the walk's photos in order
    const char* monitors;  // shapes of the monitors in order
    int slides;
    const char* shown;
  } cases[] = {
      // Landscape monitors alone pass a portrait photo by until the look-ahead is full
      // (the slideshow matches only when its monitors differ in shape).
      {"LLPLL", "LL", 2, "0 1 3 4"},
      // A portrait monitor takes the first portrait photo; the landscape ones passed over follow.
      {"LLPLP", "LP", 2, "0 2 1 4"},
      {"LLLP", "PL", 1, "3 0"},
      // The walk has no portrait photo: the portrait monitor falls back to the next photo.
      {"LLLL", "PL", 2, "0 1 2 3"},
      // Only portrait photos on two landscape monitors: the walk's order.
      {"PPP", "LL", 1, "0 1"},
      // A portrait photo beyond the look-ahead is not reached: the fallback keeps the walk moving.
      {"LLLLLLLP", "P", 2, "0 1"},
      // An empty walk gives nothing.
      {"", "LP", 1, "- -"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.walk << " on " << c.monitors);
    EXPECT_EQ(Shown(c.walk, c.monitors, c.slides), c.shown);
  }
}

// Over whole passes of the walk, the matching never shows a photo twice in a pass
// or leaves one out, however the shapes fall.
TEST(PhotoMatcher, NoPhotoTwiceOrNeverInAPass) {
  for (const char* walk : {"LPLLPPLPLL", "PPPPPPPPL", "LLLLLLLLLP", "LP", "L", "LPLPLPLP"}) {
    for (const char* monitors : {"LP", "PL", "PPL", "L"}) {
      SCOPED_TRACE(testing::Message() << walk << " on " << monitors);
      Walk source(Parse(walk));
      PhotoMatcher<Photo> matcher;
      const PhotoMatcher<Photo>::Pull pull = [&source] { return source(); };
      const std::size_t count = std::string(walk).size();
      std::vector<int> times(count, 0);
      // Take as many photos as the walk holds, one monitor after another.
      for (std::size_t i = 0; i < count; ++i) {
        const char m = monitors[i % std::string(monitors).size()];
        const std::optional<Photo> taken = matcher.Take(m == 'P' ? Shape::portrait : Shape::landscape, pull);
        ASSERT_TRUE(taken.has_value());
        ++times[std::stoul(taken->name)];
      }
      for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(times[i], 1) << "photo " << i;
    }
  }
}

TEST(PhotoMatcher, ShapeOfASquareIsLandscape) {
  EXPECT_EQ(ShapeOf(1920, 1080), Shape::landscape);
  EXPECT_EQ(ShapeOf(1080, 1920), Shape::portrait);
  EXPECT_EQ(ShapeOf(1000, 1000), Shape::landscape);
}

}  // namespace
}  // namespace slideshow
