// The slideshow controller through real ticks on the null window system: every
// frame it presents is recorded, so the tests read the fade, the counters and the
// input rules off the frames and the quit code, with the real photo storage, the
// real settings store and real JPEG files in a temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/image_codec.h"
#include "settings/registry.h"
#include "settings/saver_settings.h"
#include "slideshow/slide_show.h"
#include "support/null_window_system.h"
#include "support/photo_service.h"
#include "support/scoped_variable.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using null_window::Paint;
using platform::Point;
using platform::Rect;
using test_support::ReadFile;
using test_support::ScopedVariable;
using test_support::WriteFile;

// The frame: the 600-wide hint covers its whole width from y = 86 to 255, the logo
// covers x 0..159, y 40..78; the corner at the top right carries neither.
constexpr Rect kMonitor{0, 0, 400, 300};
constexpr Point kClearSpot{300, 20};
constexpr Rect kLogoArea{0, 40, 160, 79};
constexpr Rect kHintArea{0, 100, 400, 250};

// The offline notice, 504 pixels wide, spans the frame's width 16 pixels above its bottom.
constexpr Rect kOfflineNoticeArea{0, 262, 400, 278};

constexpr std::uint32_t kFadeFrames = 82;

struct Colour {
  int r, g, b;
};

Colour PixelAt(const platform::Bitmap& picture, Point at) {
  const std::uint8_t* p = picture.row(at.y) + 4 * at.x;
  return {p[2], p[1], p[0]};
}

bool Near(Colour a, Colour b) { return std::abs(a.r - b.r) <= 8 && std::abs(a.g - b.g) <= 8 && std::abs(a.b - b.b) <= 8; }

// True when some pixel of `area` differs clearly from `photo`: something is drawn over it.
bool Covered(const platform::Bitmap& picture, const Rect& area, Colour photo) {
  for (int y = area.top; y < area.bottom; y += 2) {
    for (int x = area.left; x < area.right; x += 2) {
      if (!Near(PixelAt(picture, {x, y}), photo)) return true;
    }
  }
  return false;
}

std::vector<std::uint8_t> SolidJpeg(int width, int height, Colour colour) {
  platform::Bitmap bitmap(width, height, 32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = bitmap.row(y) + 4 * x;
      p[0] = static_cast<std::uint8_t>(colour.b);
      p[1] = static_cast<std::uint8_t>(colour.g);
      p[2] = static_cast<std::uint8_t>(colour.r);
    }
  }
  auto jpeg = platform::EncodeJpeg(bitmap, 95);
  return jpeg ? *jpeg : std::vector<std::uint8_t>{};
}

std::string Bytes(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// One photo of a list: its cache name and the file's bytes.
struct Photo {
  std::string name;
  std::string bytes;
};

class ControllerTest : public ::testing::Test {
 protected:
  ControllerTest()
      : hkcu_("PHOTOSCR_REGISTRY_HKCU", (dir_ / "hkcu.sqlite").string()),
        hklm_("PHOTOSCR_REGISTRY_HKLM", (dir_ / "hklm.sqlite").string()),
        data_("XDG_DATA_HOME", (dir_ / "data").string()),
        config_("XDG_CONFIG_HOME", (dir_ / "config").string()),
        // Nothing listens there: a feed fails at once.
        export_("PHOTOSCR_EXPORT_HOST", std::string("127.0.0.1:9")),
        stat_("PHOTOSCR_STAT_HOST", std::string("stat.test")),
        // No session bus: the updater's calls fail at once.
        bus_("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus").string()) {
    slide_show_testing::ResetRunState();
    fs::create_directories(Images());
    SaverSettings settings;
    settings.delay = 5;
    settings.autodownload = false;
    settings.autoproxy = false;
    settings.stretch = true;
    settings.Save();
  }

  ~ControllerTest() override {
    show_.reset();
    null_window::SetPaintHook(nullptr);
    null_window::Reset({});
  }

  fs::path Images() const { return dir_ / "data" / "Tarvik" / "ScreenSaver" / "images"; }
  fs::path Install() const { return dir_ / "install"; }
  std::string Log() const { return ReadFile(dir_ / "data" / "Tarvik" / "ScreenSaver" / "ScreenSaver.log"); }

  void SetDword(const char16_t* name, std::uint32_t value) {
    registry::key key;
    key.open(platform::kHkeyCurrentUser, kSettingsKeyPath, true);
    key[name].write(value);
  }

  static std::string ListXml(const std::string& name, const std::vector<Photo>& photos) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<collection name=\"" + name + "\">\n";
    for (const Photo& photo : photos) xml += " <image url=\"http://127.0.0.1/d/" + photo.name + "_XL.jpg\"/>\n";
    return xml + "</collection>\n";
  }

  void InstallDefaultList(const std::vector<Photo>& photos) {
    fs::create_directories(Install());
    for (const Photo& photo : photos) WriteFile(Install() / photo.name, photo.bytes);
    WriteFile(Install() / "default.xml", ListXml("default", photos));
    registry::key machine;
    machine.open(platform::kHkeyLocalMachine, kSettingsKeyPath, true);
    machine[kInstallPathValue].write(platform::Utf8ToWide(Install().string() + "/"));
  }

  void WriteCurrentList(const std::vector<Photo>& photos) {
    for (const Photo& photo : photos) WriteFile(Images() / photo.name, photo.bytes);
    WriteFile(Images() / "current.xml", ListXml("top", photos));
  }

  // Starts the slideshow on these monitors; Initialize shows the first slide.
  void Start(std::vector<Rect> monitors = {kMonitor}, Point cursor = {100, 100}, bool locked = false) {
    null_window::Reset(std::move(monitors), cursor, locked);
    ASSERT_TRUE(platform::InitializeWindowSystem());
    show_ = std::make_unique<CSlideShow>();
    ASSERT_TRUE(show_->Initialize());
  }

  // Starts an embedded run in the foreign window `id` over `area` (monitors as given).
  void StartEmbedded(Rect area, std::vector<Rect> monitors = {kMonitor}) {
    null_window::Reset(std::move(monitors), {100, 100});
    null_window::AddForeignWindow(kDaemonWindow, area);
    ASSERT_TRUE(platform::InitializeWindowSystem());
    show_ = std::make_unique<CSlideShow>();
    show_->DrawInto(kDaemonWindow);
    ASSERT_TRUE(show_->Initialize());
  }

  static constexpr std::uint64_t kDaemonWindow = 0x3a00007;

  // One tick of the slide timer: the paints of the slide it shows.
  std::vector<Paint> Tick() {
    null_window::ClearPaints();
    null_window::PostTimer(0, kSlideTimerId);
    platform::PumpMessages(1);
    return null_window::Paints();
  }

  // The finished frame of the slide just shown.
  static const platform::Bitmap& Finished() { return null_window::Paints().back().picture; }

  test_support::TempDir dir_;
  ScopedVariable hkcu_, hklm_, data_, config_, export_, stat_, bus_;
  std::unique_ptr<CSlideShow> show_;
};

const Colour kWhite{255, 255, 255};
const Colour kRed{220, 30, 30};
const Colour kGreen{30, 200, 60};
const Colour kBlue{40, 60, 210};
const Colour kBlack{0, 0, 0};

TEST_F(ControllerTest, ASlideIsEightyTwoFadeFramesInStepsOfThreeThenTheFinishedOne) {
  InstallDefaultList({{"white", Bytes(SolidJpeg(400, 300, kWhite))}, {"white2", Bytes(SolidJpeg(400, 300, kWhite))}});
  Start();
  const std::vector<Paint>& paints = null_window::Paints();
  ASSERT_EQ(paints.size(), kFadeFrames + 1);
  // The first slide fades in on black, so the photo's white is the alpha itself.
  std::vector<int> alphas;
  for (const Paint& paint : paints) {
    EXPECT_EQ(paint.kind, Paint::Kind::copy);
    alphas.push_back(PixelAt(paint.picture, kClearSpot).g);
  }
  std::vector<int> expected;
  for (int a = 10; a <= 253; a += 3) expected.push_back(a);
  expected.push_back(255);
  EXPECT_EQ(alphas, expected);

  // The next slide fades from this photo to the same one: the old photo is drawn at
  // max(0, 250 - 1.5 a) under the new one at a.
  const std::vector<Paint> next = Tick();
  ASSERT_EQ(next.size(), kFadeFrames + 1);
  EXPECT_EQ(PixelAt(next.back().picture, kClearSpot).g, 255);
}

TEST_F(ControllerTest, ATickDuringAFadeIsDroppedNotQueued) {
  InstallDefaultList({{"white", Bytes(SolidJpeg(400, 300, kWhite))}, {"white2", Bytes(SolidJpeg(400, 300, kWhite))}});
  Start();
  int posted = 0;
  null_window::SetPaintHook([&posted](const Paint&) {
    if (++posted == 10) null_window::PostTimer(0, kSlideTimerId);
  });
  EXPECT_EQ(Tick().size(), kFadeFrames + 1);
  null_window::SetPaintHook(nullptr);
  EXPECT_EQ(Tick().size(), kFadeFrames + 1) << "the slideshow stopped after the dropped tick";
}

TEST_F(ControllerTest, LogoOnThreeSlidesOfThirteenHintOnTheFirstTwo) {
  InstallDefaultList({{"green", Bytes(SolidJpeg(400, 300, kGreen))}, {"green2", Bytes(SolidJpeg(400, 300, kGreen))}});
  for (const bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "locked workstation" : "unlocked");
    slide_show_testing::ResetRunState();
    Start({kMonitor}, {100, 100}, locked);
    std::string logo, hint;
    for (int slide = 1; slide <= 16; ++slide) {
      if (slide > 1) Tick();
      logo += Covered(Finished(), kLogoArea, kGreen) ? 'L' : '-';
      hint += Covered(Finished(), kHintArea, kGreen) ? 'H' : '-';
    }
    EXPECT_EQ(logo, "LLL----------LLL");
    EXPECT_EQ(hint, locked ? "----------------" : "HH--------------");
    show_.reset();
  }
}

TEST_F(ControllerTest, ADefaultListOfOnePhotoShowsItOnEverySlide) {
  InstallDefaultList({{"green", Bytes(SolidJpeg(400, 300, kGreen))}});
  Start();
  for (int slide = 1; slide <= 4; ++slide) {
    if (slide > 1) Tick();
    EXPECT_TRUE(Near(PixelAt(Finished(), kClearSpot), kGreen)) << "slide " << slide;
  }
  EXPECT_FALSE(null_window::QuitCode().has_value());
}

TEST_F(ControllerTest, TheSlideTimerRunsOnTheFirstWindowOnlyWithTheDelay) {
  const Rect second{400, 0, 600, 150};
  Start({kMonitor, second});
  EXPECT_EQ(null_window::WindowAreas(), (std::vector<Rect>{kMonitor, second}));
  EXPECT_EQ(null_window::TimerPeriod(0, kSlideTimerId), 5000u);
  EXPECT_FALSE(null_window::TimerPeriod(1, kSlideTimerId).has_value());
  EXPECT_TRUE(null_window::ForegroundTaken(0));
  EXPECT_TRUE(null_window::ForegroundTaken(1));
}

TEST_F(ControllerTest, WithoutAutoDownloadNoPhotoEndsTheRunAtOnceWithCodeZero) {
  Start({{0, 0, 40, 30}});
  EXPECT_EQ(null_window::QuitCode(), 0);
  EXPECT_TRUE(null_window::Paints().empty());
}

TEST_F(ControllerTest, WithAutoDownloadThreeSlidesWithoutAPhotoThenTheRunEndsWithCodeZero) {
  SetDword(u"autodownload", 1);
  Start({{0, 0, 40, 30}});
  EXPECT_EQ(platform::RunMessageLoop(), 0);
  // Slide 1 at the start and slides 2 and 3 on two ticks; the third tick ends it.
  EXPECT_EQ(null_window::SimulatedTicks(), 3);
  EXPECT_EQ(null_window::Paints().size(), 3 * (kFadeFrames + 1));
}

TEST_F(ControllerTest, PointerMovementUpToTenPixelsIsToleratedMeasuredFromTheStart) {
  InstallDefaultList({{"green", Bytes(SolidJpeg(40, 30, kGreen))}, {"green2", Bytes(SolidJpeg(40, 30, kGreen))}});
  const struct {
    std::vector<Point> moves;
    bool ends;
  } cases[] = {
      {{{110, 100}}, false},
      {{{90, 90}, {110, 110}, {100, 100}}, false},
      {{{111, 100}}, true},
      {{{100, 89}}, true},
      {{{105, 100}, {110, 100}, {111, 100}}, true},  // drift from the start, not from the last move
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.moves.size() << " moves, last " << c.moves.back().x << ","
                                    << c.moves.back().y);
    slide_show_testing::ResetRunState();
    Start({{0, 0, 40, 30}});
    for (Point move : c.moves) null_window::PostMouseMove(0, move);
    platform::PumpMessages(static_cast<int>(c.moves.size()) + 1);
    EXPECT_EQ(null_window::QuitCode(), c.ends ? std::optional<int>(1) : std::nullopt);
    EXPECT_EQ(null_window::WindowExists(0), !c.ends);
    show_.reset();
  }
}

TEST_F(ControllerTest, InputThatEndsTheScreensaverAndInputThatDoesNot) {
  InstallDefaultList({{"green", Bytes(SolidJpeg(40, 30, kGreen))}, {"green2", Bytes(SolidJpeg(40, 30, kGreen))}});
  const struct {
    const char* what;
    void (*post)();
    bool ends;
  } cases[] = {
      {"a letter", [] { null_window::PostKey(0, 'A'); }, true},
      {"escape", [] { null_window::PostKey(0, platform::kKeyEscape); }, true},
      {"alt+space", [] { null_window::PostKey(0, platform::kKeySpace, true); }, true},
      {"left button", [] { null_window::PostButton(0, platform::MouseButton::Left); }, true},
      {"right button", [] { null_window::PostButton(0, platform::MouseButton::Right); }, true},
      {"middle button", [] { null_window::PostButton(0, platform::MouseButton::Middle); }, true},
      {"another button", [] { null_window::PostButton(0, platform::MouseButton::Other); }, false},
      {"the wheel", [] { null_window::PostWheel(0, -120); }, true},
      {"the horizontal wheel", [] { null_window::PostWheel(0, 120, true); }, false},
      {"close", [] { null_window::PostClose(0); }, true},
      {"another timer", [] { null_window::PostTimer(0, kSlideTimerId + 1); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    slide_show_testing::ResetRunState();
    Start({{0, 0, 40, 30}});
    null_window::ClearPaints();
    c.post();
    platform::PumpMessages(2);
    EXPECT_EQ(null_window::QuitCode(), c.ends ? std::optional<int>(1) : std::nullopt);
    EXPECT_EQ(null_window::TimerPeriod(0, kSlideTimerId).has_value(), !c.ends);
    show_.reset();
  }
}

TEST_F(ControllerTest, SpaceSavesThePhotoAndShowsTheNoticeButEndsALockedRun) {
  fs::create_directories(dir_ / "config");
  fs::create_directories(dir_ / "pictures");
  WriteFile(dir_ / "config" / "user-dirs.dirs", "XDG_PICTURES_DIR=\"" + (dir_ / "pictures").string() + "\"\n");
  InstallDefaultList({{"green", Bytes(SolidJpeg(400, 300, kGreen))}, {"green2", Bytes(SolidJpeg(400, 300, kGreen))}});
  Start();
  Tick();
  Tick();  // slide 3: the hint is gone
  ASSERT_FALSE(Covered(Finished(), kHintArea, kGreen));
  null_window::ClearPaints();
  null_window::PostKey(0, platform::kKeySpace);
  platform::PumpMessages(3);
  EXPECT_FALSE(null_window::QuitCode().has_value());
  EXPECT_TRUE(fs::exists(dir_ / "pictures" / "green.jpg") || fs::exists(dir_ / "pictures" / "green2.jpg"));
  ASSERT_EQ(null_window::Paints().size(), 1u) << "the notice is shown at once, without a fade";
  EXPECT_TRUE(Covered(Finished(), {50, 200, 350, 210}, kGreen)) << "no saved notice";
  Tick();
  EXPECT_FALSE(Covered(Finished(), kHintArea, kGreen)) << "the notice outlived its slide";

  show_.reset();
  slide_show_testing::ResetRunState();
  fs::remove_all(dir_ / "pictures");
  fs::create_directories(dir_ / "pictures");
  Start({kMonitor}, {100, 100}, true);
  null_window::PostKey(0, platform::kKeySpace);
  platform::PumpMessages(2);
  EXPECT_EQ(null_window::QuitCode(), 1);
  EXPECT_TRUE(fs::is_empty(dir_ / "pictures"));
}

TEST_F(ControllerTest, UndecodablePhotosOfTheCacheAreSkippedForTheDefaultListFromTheFirstSlide) {
  WriteCurrentList({{"broken1", "not a photo at all"},
                    {"broken2", Bytes(SolidJpeg(400, 300, kRed)).substr(0, 200)},
                    {"broken3", std::string(5000, '\xff')}});
  InstallDefaultList({{"green", Bytes(SolidJpeg(400, 300, kGreen))}, {"blue", Bytes(SolidJpeg(400, 300, kBlue))}});
  Start();
  for (int slide = 1; slide <= 6; ++slide) {
    if (slide > 1) Tick();
    const Colour shown = PixelAt(Finished(), kClearSpot);
    EXPECT_TRUE(Near(shown, kGreen) || Near(shown, kBlue))
        << "slide " << slide << " shows " << shown.r << "," << shown.g << "," << shown.b;
  }
  const std::string log = Log();
  for (const char* name : {"broken1", "broken2", "broken3"}) {
    EXPECT_FALSE(fs::exists(Images() / name)) << name << " was kept";
    EXPECT_NE(log.find("Cannot decode the photo " + (Images() / name).string() + ", skipped"), std::string::npos)
        << log;
  }
  // The default list's photos are the installation's: never removed.
  EXPECT_TRUE(fs::exists(Install() / "green"));
}

TEST_F(ControllerTest, PhotoOverADecoderLimitIsKeptAndPassedByWithOneLogLine) {
  // A JPEG whose frame declares 20000 x 20000 pixels: over the 100-megapixel limit, not damaged.
  std::string huge = Bytes(SolidJpeg(400, 300, kRed));
  const std::size_t frame = huge.find("\xFF\xC0");
  ASSERT_NE(frame, std::string::npos);
  for (std::size_t at : {frame + 5, frame + 7}) huge[at] = static_cast<char>(20000 >> 8), huge[at + 1] = static_cast<char>(20000 & 255);
  WriteCurrentList({{"huge", huge}, {"green", Bytes(SolidJpeg(400, 300, kGreen))}});
  Start();
  for (int slide = 1; slide <= 4; ++slide) {
    if (slide > 1) Tick();
    EXPECT_TRUE(Near(PixelAt(Finished(), kClearSpot), kGreen)) << "slide " << slide;
  }
  EXPECT_TRUE(fs::exists(Images() / "huge"));
  const std::string log = Log();
  const std::string line = "The photo " + (Images() / "huge").string() + " is over the limit of 100 megapixels";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line), log.rfind(line)) << "logged more than once";
  EXPECT_EQ(log.find("Cannot decode the photo " + (Images() / "huge").string()), std::string::npos);
}

TEST_F(ControllerTest, GoodAndBadPhotosMixedNeverShowThePlaceholder) {
  const std::string broken = Bytes(SolidJpeg(400, 300, kRed)).substr(0, 300);
  WriteCurrentList({{"good1", Bytes(SolidJpeg(400, 300, kGreen))},
                    {"bad1", broken},
                    {"bad2", "GIF89a"},
                    {"good2", Bytes(SolidJpeg(400, 300, kBlue))},
                    {"bad3", broken}});
  Start();
  std::string shown;
  for (int slide = 1; slide <= 8; ++slide) {
    if (slide > 1) Tick();
    const Colour colour = PixelAt(Finished(), kClearSpot);
    shown += Near(colour, kGreen) ? 'G' : Near(colour, kBlue) ? 'B' : Near(colour, kBlack) ? '.' : '?';
  }
  EXPECT_EQ(shown.find_first_not_of("GB"), std::string::npos) << shown;
  EXPECT_FALSE(null_window::QuitCode().has_value());
}

TEST_F(ControllerTest, OnlyUndecodablePhotosEndTheRunLikeNoPhotos) {
  WriteCurrentList({{"bad1", "x"}, {"bad2", "y"}});
  Start({{0, 0, 40, 30}});
  // Both set aside on the first tick, which then shows no photo; the list is
  // empty from then on, so the run ends as one without photos (autodownload off).
  EXPECT_EQ(null_window::Paints().size(), kFadeFrames + 1);
  EXPECT_EQ(platform::RunMessageLoop(), 0);
}

TEST_F(ControllerTest, OfflineNoticeWhileTheFeedFailsGoneOnceAFeedComesNeverWhenLocked) {
  ScopedVariable retry("PHOTOSCR_FEED_RETRY_SECONDS", std::string("1"));
  InstallDefaultList({{"green", Bytes(SolidJpeg(400, 300, kGreen))}, {"green2", Bytes(SolidJpeg(400, 300, kGreen))}});
  SetDword(u"autodownload", 1);
  for (const bool locked : {true, false}) {
    SCOPED_TRACE(locked ? "locked workstation" : "unlocked");
    slide_show_testing::ResetRunState();
    Start({kMonitor}, {100, 100}, locked);
    // The first slide may start before the feed has failed; the next one knows.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Tick();
    EXPECT_EQ(Covered(Finished(), kOfflineNoticeArea, kGreen), !locked);
    if (locked) show_.reset();  // the unlocked run goes on below
  }

  // The service comes up where the program looks for it. Its feed names photos it
  // does not have, so the default list's green stays on screen and only the notice goes.
  fs::create_directories(dir_ / "served");
  WriteFile(dir_ / "served" / "feed.xml",
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<best><image url=\"http://127.0.0.1:9/photos/gone_M.jpg\" "
            "login=\"a\" id=\"1\" adult=\"0\"/></best>\n");
  test_support::PhotoServiceProcess service(dir_ / "served");
  // The fragment hides the feed path that the program appends to the host.
  ScopedVariable host("PHOTOSCR_EXPORT_HOST", "127.0.0.1:" + std::to_string(service.port()) + "/photos/feed.xml#");
  bool online = false;
  for (int slide = 0; slide < 10 && !online; ++slide) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    Tick();
    online = !Covered(Finished(), kOfflineNoticeArea, kGreen);
  }
  EXPECT_TRUE(online) << "the notice stayed after the service came up\n" << Log();
  EXPECT_NE(Log().find("Feed download failed; try 2 after a pause of 1 s"), std::string::npos) << Log();
  EXPECT_TRUE(fs::exists(Images() / "current.xml")) << "no feed stored";
}

TEST_F(ControllerTest, AnEmbeddedRunDrawsIntoTheGivenWindowOnlyWithoutHintNoticeOrInput) {
  SetDword(u"autodownload", 1);  // the feed fails: no offline notice either
  InstallDefaultList({{"green", Bytes(SolidJpeg(400, 300, kGreen))}, {"green2", Bytes(SolidJpeg(400, 300, kGreen))}});
  // The daemon's window on the second monitor, which lies right of the primary.
  const Rect daemon{400, 0, 800, 300};
  StartEmbedded(daemon, {kMonitor, daemon});
  EXPECT_EQ(null_window::WindowAreas(), std::vector<Rect>{daemon}) << "a window of its own was made";
  EXPECT_TRUE(null_window::Adopted(0));
  EXPECT_FALSE(null_window::ForegroundTaken(0));
  EXPECT_EQ(null_window::TimerPeriod(0, kSlideTimerId), 5000u);
  ASSERT_EQ(null_window::Paints().size(), kFadeFrames + 1);
  EXPECT_EQ(null_window::Paints().back().kind, Paint::Kind::copy);
  EXPECT_EQ(Finished().width(), 400);
  EXPECT_FALSE(Covered(Finished(), kHintArea, kGreen)) << "the space-bar hint in an embedded run";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Tick();
  EXPECT_FALSE(Covered(Finished(), kOfflineNoticeArea, kGreen)) << "the offline notice in an embedded run";
  EXPECT_NE(Log().find("Monitor: 0 size: ( 400, 0, 800, 300)"), std::string::npos) << Log();

  // Input belongs to the daemon: nothing ends the run, nothing is saved.
  null_window::PostKey(0, platform::kKeySpace);
  null_window::PostKey(0, 'A');
  null_window::PostMouseMove(0, {300, 300});
  null_window::PostButton(0, platform::MouseButton::Left);
  null_window::PostWheel(0, 120);
  platform::PumpMessages(5);
  EXPECT_FALSE(null_window::QuitCode().has_value());
  EXPECT_TRUE(null_window::WindowExists(0));
  EXPECT_EQ(Tick().size(), kFadeFrames + 1);

  // The window vanishing ends the run like a close.
  null_window::PostVanish(0);
  platform::PumpMessages(1);
  EXPECT_EQ(null_window::QuitCode(), 1);
}

TEST_F(ControllerTest, AnEmbeddedRunFollowsItsWindowsSizeWithTheFrameAndThePhoto) {
  InstallDefaultList({{"green", Bytes(SolidJpeg(400, 300, kGreen))}, {"blue", Bytes(SolidJpeg(400, 300, kBlue))}});
  StartEmbedded({0, 0, 200, 150});
  EXPECT_EQ(Finished().width(), 200);
  const Colour shown = PixelAt(Finished(), {190, 20});  // beside the logo
  // Between slides: a finished frame of the new size at once, the photo scaled again
  // (stretch on: a landscape photo takes the window's width).
  null_window::ClearPaints();
  null_window::PostResize(0, {0, 0, 320, 240});
  platform::PumpMessages(3);
  ASSERT_FALSE(null_window::Paints().empty());
  EXPECT_EQ(Finished().width(), 320);
  EXPECT_EQ(Finished().height(), 240);
  for (Point at : {Point{2, 2}, Point{317, 237}, Point{160, 120}}) {
    EXPECT_TRUE(Near(PixelAt(Finished(), at), shown)) << at.x << "," << at.y << " is not the photo";
  }
  EXPECT_NE(Log().find("Window 0 size: ( 0, 0, 320, 240)"), std::string::npos) << Log();

  // During a fade: the fade ends at its size, then the new size follows.
  int paints = 0;
  null_window::SetPaintHook([&paints](const Paint&) {
    if (++paints == 20) null_window::PostResize(0, {0, 0, 160, 100});
  });
  const std::vector<Paint> slide = Tick();
  null_window::SetPaintHook(nullptr);
  ASSERT_GE(slide.size(), kFadeFrames + 2);
  EXPECT_EQ(slide[kFadeFrames].picture.width(), 320) << "the fade changed size half-way";
  EXPECT_EQ(slide.back().picture.width(), 160);
  EXPECT_EQ(slide.back().picture.height(), 100);
  EXPECT_FALSE(Near(PixelAt(slide.back().picture, {1, 1}), kBlack));
  // The next slide is composed at the new size from its start.
  EXPECT_EQ(Tick().front().picture.width(), 160);
}

TEST_F(ControllerTest, ARunInItsOwnWindowEndsOnKeysNotOnThePointerAndFollowsItsSize) {
  SetDword(u"useallmonitors", 0);
  InstallDefaultList({{"green", Bytes(SolidJpeg(400, 300, kGreen))}, {"green2", Bytes(SolidJpeg(400, 300, kGreen))}});
  const auto start = [this] {
    slide_show_testing::ResetRunState();
    null_window::Reset({kMonitor}, {100, 100});
    ASSERT_TRUE(platform::InitializeWindowSystem());
    show_ = std::make_unique<CSlideShow>();
    show_->ShowInOwnWindow({320, 200});
    ASSERT_TRUE(show_->Initialize());
  };
  start();
  EXPECT_EQ(null_window::WindowAreas(), (std::vector<Rect>{Rect{0, 0, 320, 200}}));
  EXPECT_EQ(Finished().width(), 320);
  EXPECT_TRUE(Covered(Finished(), {0, 150, 320, 160}, kGreen)) << "the hint belongs to a run in its own window";
  null_window::PostMouseMove(0, {600, 500});
  null_window::PostButton(0, platform::MouseButton::Left);
  null_window::PostWheel(0, -120);
  platform::PumpMessages(4);
  EXPECT_FALSE(null_window::QuitCode().has_value()) << "the pointer ended the run";
  // Moved by the desktop away from the primary's corner and made larger: still drawn.
  null_window::ClearPaints();
  null_window::PostResize(0, {700, 400, 1340, 800});
  platform::PumpMessages(3);
  ASSERT_FALSE(null_window::Paints().empty());
  EXPECT_EQ(Finished().width(), 640);
  EXPECT_TRUE(Near(PixelAt(Finished(), {600, 20}), kGreen)) << "a moved own window went black";
  null_window::PostKey(0, 'Q');
  platform::PumpMessages(1);
  EXPECT_EQ(null_window::QuitCode(), 1);

  show_.reset();
  start();
  null_window::PostClose(0);
  platform::PumpMessages(1);
  EXPECT_EQ(null_window::QuitCode(), 1);
}

TEST_F(ControllerTest, AnEmbeddedRunWithoutItsWindowDoesNotStart) {
  InstallDefaultList({{"green", Bytes(SolidJpeg(40, 30, kGreen))}, {"green2", Bytes(SolidJpeg(40, 30, kGreen))}});
  null_window::Reset({kMonitor});
  ASSERT_TRUE(platform::InitializeWindowSystem());
  show_ = std::make_unique<CSlideShow>();
  show_->DrawInto(0x4711);
  EXPECT_FALSE(show_->Initialize());
  EXPECT_TRUE(null_window::WindowAreas().empty());
  // The root window is one to draw into.
  show_.reset();
  show_ = std::make_unique<CSlideShow>();
  show_->DrawInto(0);
  EXPECT_TRUE(show_->Initialize());
  EXPECT_EQ(null_window::WindowAreas(), std::vector<Rect>{kMonitor});
}

}  // namespace
