#pragma once
// The slideshow of run mode: `CSlideShow` sets up the run (folders, log, overlay
// images, monitors, photo storage, one `CScreenSaver` window per monitor) and on
// every tick of the slide timer cross-fades to the next photo.
//
// Everything here runs on the user-interface thread. Re-entrance comes only from
// the message dispatch inside PresentFrame, and `busy`, `fading` and `stopping`
// keep it safe: no nested fade, Close ends a fade, a save draws only between fades.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "catalogue/photo_storage.h"
#include "platform/bitmap.h"
#include "platform/window_system.h"
#include "settings/saver_settings.h"
#include "slideshow/feed_refresh.h"
#include "slideshow/frame_composer.h"
#include "slideshow/photo_credits.h"
#include "slideshow/photo_matching.h"
#include "slideshow/slide_state.h"

class CSlideShow;

// Identifier and period unit of the one slide timer (on the first monitor's window).
inline constexpr std::uint32_t kSlideTimerId = 1000;
// Pointer movement, on either axis, that the screensaver tolerates.
inline constexpr std::int32_t kMouseMoveThreshold = 10;
// Milliseconds between statistics pings: 10 hours.
inline constexpr std::uint32_t kStatPingInterval = 36'000'000;
// Ticks without a photo that a run with auto-download tolerates before it ends.
inline constexpr std::int32_t kMaxEmptyTicks = 3;

// True when the statistics ping is due at tick `now`: never sent (last 0), or more
// than 10 hours since `last` in unsigned 32-bit arithmetic (the counter wraps).
[[nodiscard]] bool StatPingDue(std::uint32_t last, std::uint32_t now);

// Brings a slideshow window to the front and gives it the keyboard and pointer;
// false when another program keeps them.
bool ForceForegroundWindow(platform::Window& window);

// Which input a slideshow window turns into the end of the screensaver.
enum class InputUse {
  all,   // a full-screen window: keys (the space bar saves), the pointer, buttons, the wheel
  keys,  // an ordinary window of its own: keys only; the pointer moves freely over it
  none,  // a window of another program, which handles the input itself
};

// The full-screen window of one monitor: routes paint and timer to the controller
// and turns input into the end of the screensaver, except the space bar. An own or
// another program's window uses less of the input (InputUse) and its size changes go
// to the controller.
class CScreenSaver final : public platform::WindowHandler {
 public:
  CScreenSaver(CSlideShow& slideshow, std::int32_t monitorIndex, std::int32_t delaySeconds,
               InputUse input = InputUse::all);

  void OnCreate(platform::Window& window) override;
  void OnPaint(platform::Painter& painter, const platform::Rect& client) override;
  void OnTimer(std::uint32_t id) override;
  void OnKeyDown(std::uint32_t key, bool system) override;
  void OnMouseMove(platform::Point screen) override;
  void OnButtonDown(platform::MouseButton button) override;
  void OnWheel(std::int32_t delta, bool horizontal) override;
  void OnClose() override;
  void OnResize(const platform::Rect& area) override;

 private:
  // Kills the slide timer (first monitor) and closes the slideshow (exit code 1).
  void EndScreensaver();

  platform::Point startCursor_;
  CSlideShow& slideshow_;
  std::int32_t monitorIndex_;
  std::int32_t delaySeconds_;
  InputUse input_;
  platform::Window* window_ = nullptr;
};

class CSlideShow {
 public:
  // Loads the settings; nothing else happens until Initialize.
  CSlideShow();
  // Loads the settings, then lets `adjust` change them for this run only (the
  // command line's settings; they are never saved).
  explicit CSlideShow(const std::function<void(SaverSettings&)>& adjust);
  // Stops the worker and releases the photos, the frame and the windows.
  ~CSlideShow();
  CSlideShow(const CSlideShow&) = delete;
  CSlideShow& operator=(const CSlideShow&) = delete;

  // Before Initialize: the run draws into the existing window `window` of another
  // program (the X11 screensaver daemon's), or with 0 into the window that covers
  // the whole screen (X11's root window), instead of covering the monitors. It has
  // one slot, that window's rectangle, follows its size, shows no hint and no other
  // notice, saves nothing, and leaves the input to the window's owner.
  void DrawInto(std::uint64_t window);
  // Before Initialize: the run shows in an ordinary window of its own of `size`, for
  // trying it out. One slot, the window's client area, following its size; keys and
  // the close box end it as they end the screensaver, the pointer does not.
  void ShowInOwnWindow(platform::Size size);
  // Sets up the run and shows the first photo with its fade; true, or false for an
  // embedded run whose window does not exist.
  bool Initialize();
  // The slide tick: next photo, 82 fade frames and the finished one.
  void PrepareNextImage();
  // Has every window paint the frame; false when the slideshow is stopping.
  bool PresentFrame();
  // Paints the window of monitor `monitorIndex` (1:1, stretched, or black).
  void PaintMonitor(platform::Painter& painter, const platform::Rect& client, std::int32_t monitorIndex);
  // Ends the slideshow: windows destroyed, quit message with code 1, worker stopped.
  void Close();
  // The slot's new image becomes its old one; `current` (or the placeholder) the new.
  void RotateImages(slideshow::MonitorSlot& slot, const platform::Bitmap* current);
  // Saves the photo on screen (with a photo per monitor, that of monitor `monitorIndex`)
  // as a JPEG in the pictures folder and shows the notice.
  void SaveCurrentPhoto(std::int32_t monitorIndex = 0);
  // Appends a slot for one enumerated monitor and logs its rectangle.
  void MonitorEnumProc(const platform::Rect& rect);
  // The window of slot `monitorIndex` has the new rectangle `area`: the frame is made
  // anew at that size and the photo on screen scaled again for it (after the fade,
  // when one is running).
  void OnWindowResized(std::int32_t monitorIndex, const platform::Rect& area);

  [[nodiscard]] bool workstationLocked() const { return workstationLocked_; }
  [[nodiscard]] const SaverSettings& settings() const { return settings_; }

 private:
  // The photo a monitor shows, owned here; its slot only points at it. The previous
  // photo lives until the start of the second slide after it was current, when no
  // slot refers to it any more.
  struct ShownPhoto {
    std::unique_ptr<platform::Bitmap> previous;
    std::unique_ptr<platform::Bitmap> current;
    platform::WString name;  // its file name in its folder; empty for none
    bool fromDefault = false;
    slideshow::PhotoCredits credits;  // for saving it
    std::string author;               // for its caption (the list's credit), UTF-8
    std::uint32_t dateTaken = 0;      // for its caption: the list's date, YYYYMMDD; 0 none
  };
  struct Monitor {
    slideshow::MonitorSlot slot;
    std::unique_ptr<CScreenSaver> saver;
    std::unique_ptr<platform::Window> window;
    // The monitor's photo and frame: the largest monitor's serve every monitor, unless
    // each monitor shows its own (permonitor).
    ShownPhoto shown;
    platform::Bitmap frame;
  };
  // A photo of the walk, with its shape for the matching of portrait monitors.
  struct WalkEntry {
    CItemPtr item;
    bool fromDefault = false;
    slideshow::Shape shape = slideshow::Shape::landscape;
    [[nodiscard]] bool SameAs(const WalkEntry& other) const {
      return fromDefault == other.fromDefault && item && other.item && item->location == other.item->location;
    }
  };

  // The photo of `item` decoded and scaled for a monitor of `size`, with the soft
  // background and the caption when they are on; empty when none.
  [[nodiscard]] platform::Bitmap GetImage(const CItem* item, bool isDefault, platform::Size size) const;
  // The same for the file `name` of the default or the image folder, `author` its list credit.
  [[nodiscard]] platform::Bitmap SlideImage(const platform::WString& name, bool isDefault, const std::string& author,
                                            std::uint32_t dateTaken, platform::Size size) const;
  [[nodiscard]] slideshow::MonitorSlot* LargestSlot();
  // True when the run fetches lists: autodownload on, or a source that reads its
  // photos in place (its folders are walked whatever autodownload says).
  [[nodiscard]] bool Fetching() const;
  // The monitors that compose a frame of their own: the largest alone, or each shown
  // monitor with a photo per monitor.
  [[nodiscard]] std::vector<Monitor*> ComposingMonitors();
  // The monitor whose photo and frame monitor `index` shows; nullptr when none.
  [[nodiscard]] Monitor* SourceOf(std::int32_t index);
  // The next photo of the walk for a monitor of `shape`: matched to portrait and
  // landscape monitors when they differ, else the walk's own next.
  void NextPhoto(CItemPtr& item, bool& fromDefault, std::optional<slideshow::Shape> shape);
  [[nodiscard]] std::optional<WalkEntry> PullFromWalk();
  // Picks, decodes and rotates in the next photo of `monitor`; false when the walk is
  // empty for the first monitor and the run ends.
  bool NextSlideOf(Monitor& monitor, bool first, bool matching);
  void ComposeFrame(int alpha);
  void PrepareNextImageSteps();
  // Once per tick with autodownload on: reads how the last feed download went, asks
  // for the feed again when that is due, and sets the offline notice.
  void RefreshFeed();
  // Rebuilds the frames at their monitors' sizes, scales the photos on screen for them
  // and presents the finished frames.
  void FollowWindowSize();
  // The saved notice (or, `noFolder`, the notice that nothing was saved) on this slide and the next.
  void ShowSaveNotice(bool noFolder);

  SaverSettings settings_;
  platform::WString dataFolder_;
  platform::WString imageFolder_;
  platform::WString defaultFolder_;
  CPhotoStorage storage_;
  slideshow::PhotoMatcher<WalkEntry> matcher_;
  std::set<platform::WString> overLimitPhotos_;  // photos over a decoder limit, logged once a run
  platform::Bitmap placeholder_{1, 1, 32};
  std::int32_t largestMonitor_ = -1;  // index into monitors_
  slideshow::SlideState state_;
  slideshow::OverlayImages overlays_;
  bool workstationLocked_ = false;
  std::optional<std::uint64_t> embeddedWindow_;  // the window of an embedded run
  std::optional<platform::Size> ownWindowSize_;   // the first size of a run in its own window
  bool resizePending_ = false;                   // a size change waits for the fade's end
  std::vector<Monitor> monitors_;
  // Windows of a closed slideshow: destroyed as windows, kept as objects because
  // Close may run inside one of their own handlers.
  std::vector<Monitor> closed_;
  bool stopping_ = false;
  std::int32_t pendingPaints_ = 0;
  std::uint32_t lastStatTick_ = 0;
  std::optional<slideshow::FeedSchedule> feedSchedule_;  // only with autodownload on
};

namespace slide_show_testing {
// Clears the values that live for the whole process (a fade in progress, the ticks
// without a photo), so that tests can run several slideshows in one process.
void ResetRunState();
}  // namespace slide_show_testing
