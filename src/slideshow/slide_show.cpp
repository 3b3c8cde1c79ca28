#include "slideshow/slide_show.h"

#include <chrono>
#include <utility>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "diagnostics/app_log.h"
#include "diagnostics/environment.h"
#include "diagnostics/report.h"
#include "network/downloader.h"
#include "network/feed_url.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/image_codec.h"
#include "platform/texts.h"
#include "settings/data_folder.h"
#include "settings/registry.h"
#include "slideshow/image_scaling.h"
#include "slideshow/monitor_mapping.h"
#include "slideshow/overlay_images.h"
#include "slideshow/photo_credits.h"
#include "sources/photo_sources.h"
#include "slideshow/slide_dressing.h"

namespace {

// Process-wide: no fade starts while another runs, and the ticks without a photo
// count over the whole run.
bool busy = false;
std::int32_t emptyTicks = 0;

// Major version the hint resource is chosen by; this platform takes the newer hint.
constexpr int kSystemMajorVersion = 6;

// The title of the slideshow's own window: the product's name.
constexpr char kOwnWindowTitle[] = "Тарвик.Люметта";

// Photos tried in one tick before the slide goes without one: enough to get past a
// run of broken files, few enough that a tick stays short.
constexpr int kMaxPhotoTries = 10;

// A window that never paints must not hold the fade for ever.
constexpr auto kPaintWaitLimit = std::chrono::seconds(2);

slideshow::Milliseconds Now() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch());
}

std::uint32_t TickCount() {
  using namespace std::chrono;
  return static_cast<std::uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

platform::WString WithSeparator(platform::WString folder) {
  if (!folder.empty() && folder.back() != platform::kPathSeparator) folder.push_back(platform::kPathSeparator);
  return folder;
}

}  // namespace

namespace slide_show_testing {
void ResetRunState() {
  busy = false;
  emptyTicks = 0;
}
}  // namespace slide_show_testing

bool StatPingDue(std::uint32_t last, std::uint32_t now) {
  return last == 0 || static_cast<std::uint32_t>(now - last) > kStatPingInterval;
}

bool ForceForegroundWindow(platform::Window& window) { return window.ForceForeground(); }

// ---------------------------------------------------------------- CScreenSaver

CScreenSaver::CScreenSaver(CSlideShow& slideshow, std::int32_t monitorIndex, std::int32_t delaySeconds,
                           InputUse input)
    : slideshow_(slideshow), monitorIndex_(monitorIndex), delaySeconds_(delaySeconds), input_(input) {}

void CScreenSaver::OnCreate(platform::Window& window) {
  window_ = &window;
  startCursor_ = platform::CursorPosition();
  // Only the first monitor's window ticks, so there is one tick per period.
  if (monitorIndex_ == 0) window.SetTimer(kSlideTimerId, static_cast<std::uint32_t>(delaySeconds_) * 1000u);
}

void CScreenSaver::OnPaint(platform::Painter& painter, const platform::Rect& client) {
  slideshow_.PaintMonitor(painter, client, monitorIndex_);
}

void CScreenSaver::OnTimer(std::uint32_t id) {
  if (id == kSlideTimerId) slideshow_.PrepareNextImage();
}

void CScreenSaver::OnKeyDown(std::uint32_t key, bool system) {
  if (input_ == InputUse::none) return;
  if (!system && key == platform::kKeySpace && !slideshow_.workstationLocked()) {
    slideshow_.SaveCurrentPhoto(monitorIndex_);
    return;
  }
  EndScreensaver();
}

void CScreenSaver::OnMouseMove(platform::Point screen) {
  if (input_ != InputUse::all) return;
  // Measured from where the pointer was at creation, so jitter never adds up.
  if (std::abs(screen.x - startCursor_.x) > kMouseMoveThreshold ||
      std::abs(screen.y - startCursor_.y) > kMouseMoveThreshold) {
    EndScreensaver();
  }
}

void CScreenSaver::OnButtonDown(platform::MouseButton button) {
  if (input_ != InputUse::all) return;
  if (button != platform::MouseButton::Other) EndScreensaver();
}

void CScreenSaver::OnWheel(std::int32_t, bool horizontal) {
  if (input_ != InputUse::all) return;
  if (!horizontal) EndScreensaver();
}

// Also an embedded run's window vanishing: the run ends as on a close.
void CScreenSaver::OnClose() { EndScreensaver(); }

void CScreenSaver::OnResize(const platform::Rect& area) { slideshow_.OnWindowResized(monitorIndex_, area); }

void CScreenSaver::EndScreensaver() {
  if (monitorIndex_ == 0 && window_ != nullptr) window_->KillTimer(kSlideTimerId);
  slideshow_.Close();
}

// ---------------------------------------------------------------- CSlideShow

CSlideShow::CSlideShow() = default;

CSlideShow::CSlideShow(const std::function<void(SaverSettings&)>& adjust) {
  if (adjust) adjust(settings_);
}

CSlideShow::~CSlideShow() {
  // The worker goes first: its callbacks touch the storage the members below hold.
  storage_.StopWorker();
  for (Monitor& monitor : monitors_) {
    if (monitor.window) monitor.window->Destroy();
  }
}

slideshow::MonitorSlot* CSlideShow::LargestSlot() {
  if (largestMonitor_ < 0 || largestMonitor_ >= static_cast<std::int32_t>(monitors_.size())) return nullptr;
  return &monitors_[largestMonitor_].slot;
}

bool CSlideShow::Initialize() {
  dataFolder_ = GetDataFolder(kDataSubPath);
  TAppLog::Instance()->Init(kLogFileName, dataFolder_, kLogMaxSize, kLogLevelMask);
  if (TAppLog::Instance()->IsEnabled(kLogInfo)) {
    try {
      TEnvironment& environment = TEnvironment::Instance();
      APP_REPORT(kLogInfo, "CSlideShow::Initialize",
                 "*** SESSION STARTED *** App: ScreenSaver "
                     << environment.VersionText() << " OS: " << platform::NarrowForLog(environment.SystemDescription()));
    } catch (...) {
      // The description could not be made; the run goes on without its start line.
    }
  }

  workstationLocked_ = platform::IsWorkstationLocked();
  APP_REPORT(kLogInfo, "CSlideShow::Initialize", "Workstation locked status " << (workstationLocked_ ? 1 : 0));
  // The owner of an embedded run's window holds the keyboard and shows its own
  // dialogs over it: the run behaves as on a locked workstation (no hint, no notice, no save).
  if (embeddedWindow_) workstationLocked_ = true;

  // The photo service's folder holds its lists and photos and, when nothing else
  // does, the default list; every other source caches in a folder of its own, and
  // one that reads its photos in place caches nothing.
  const platform::WString serviceFolder = dataFolder_ + u"images" + platform::kPathSeparator;
  const platform::WString cacheFolder = MakePhotoSource(settings_)->CacheFolder();
  imageFolder_ = cacheFolder.empty() ? serviceFolder : dataFolder_ + cacheFolder + platform::kPathSeparator;
  platform::CreateDirectories(imageFolder_);

  // The folder of the default list: the machine-wide "path" value, else the folder
  // the installation put the list in; the images folder when neither holds one.
  platform::WString path = platform::Utf8ToWide(PHOTOSCR_DEFAULT_LIST_FOLDER);
  try {
    registry::const_key machine;
    machine.open(platform::kHkeyLocalMachine, kSettingsKeyPath);
    path = machine[kInstallPathValue].string_or(path);
  } catch (const registry::error&) {
    // No machine-wide key: the installation's folder.
  }
  defaultFolder_ = WithSeparator(path);
  if (path.empty() || !platform::FileExists(defaultFolder_ + u"default.xml")) defaultFolder_ = serviceFolder;

  overlays_ = slideshow::LoadOverlayImages(slideshow::HintResourceNumber(kSystemMajorVersion));
  // Folders that cannot be read (or hold no photo) take the place of the service's offline notice.
  if (settings_.source == SourceKind::folders) {
    overlays_.offline = slideshow::LoadPngResource(slideshow::kNoPhotoFolderNoticeResource);
  }
  state_.overlaySlides = workstationLocked_ ? 0 : 3;

  if (embeddedWindow_) {
    // One slot: the given window, at its place on the screen.
    auto saver = std::make_unique<CScreenSaver>(*this, 0, settings_.delay, InputUse::none);
    std::unique_ptr<platform::Window> window =
        *embeddedWindow_ != 0 ? platform::Window::Adopt(*embeddedWindow_, *saver)
                              : platform::Window::AdoptScreen(*saver);
    if (!window) {
      APP_REPORT(kLogError, "CSlideShow::Initialize", "No window " << *embeddedWindow_ << " to draw into");
      return false;
    }
    MonitorEnumProc(window->Area());
    monitors_.back().saver = std::move(saver);
    monitors_.back().window = std::move(window);
  } else if (ownWindowSize_) {
    auto saver = std::make_unique<CScreenSaver>(*this, 0, settings_.delay, InputUse::keys);
    std::unique_ptr<platform::Window> window = platform::Window::CreateOrdinary(
        *ownWindowSize_, std::string(platform::LocalizedUtf8(kOwnWindowTitle)).c_str(), *saver);
    if (!window) {
      APP_REPORT(kLogError, "CSlideShow::Initialize", "No window of its own");
      return false;
    }
    MonitorEnumProc({0, 0, ownWindowSize_->width, ownWindowSize_->height});
    monitors_.back().saver = std::move(saver);
    monitors_.back().window = std::move(window);
  } else {
    for (const platform::Rect& rect : platform::Monitors()) MonitorEnumProc(rect);
  }

  // A source that offers photos in several sizes picks the one that fills the largest monitor.
  {
    std::int64_t largestArea = 0;
    for (const Monitor& monitor : monitors_) {
      const slideshow::MonitorRect& rect = monitor.slot.rect;
      if (std::int64_t{rect.width()} * rect.height() <= largestArea) continue;
      largestArea = std::int64_t{rect.width()} * rect.height();
      storage_.SetLargestMonitor(rect.width(), rect.height());
    }
  }
  (void)storage_.Initialize(imageFolder_, defaultFolder_, &settings_, false);
  if (Fetching()) {
    // The storage has asked for the feed; later tries follow the schedule.
    feedSchedule_.emplace(slideshow::FeedRefreshPeriod(), slideshow::FeedFirstRetryPause());
    feedSchedule_->Requested(Now());
  }
  // Closed while starting (a request to end the program): no window, no slide.
  if (stopping_) {
    storage_.StopWorker();
    return true;
  }

  for (size_t i = 0; i < monitors_.size(); ++i) {
    const slideshow::MonitorRect& rect = monitors_[i].slot.rect;
    const slideshow::MonitorSlot* largest = LargestSlot();
    if (largest == nullptr ||
        std::int64_t{rect.width()} * rect.height() > std::int64_t{largest->rect.width()} * largest->rect.height()) {
      largestMonitor_ = static_cast<std::int32_t>(i);
    }
    if (!rect.empty() && !monitors_[i].window) {
      Monitor& monitor = monitors_[i];
      monitor.saver = std::make_unique<CScreenSaver>(*this, monitor.slot.index, settings_.delay);
      monitor.window = platform::Window::Create(rect, *monitor.saver);
      if (monitor.window) (void)ForceForegroundWindow(*monitor.window);
    }
  }
  if (const slideshow::MonitorSlot* largest = LargestSlot()) {
    APP_REPORT(kLogInfo, "CSlideShow::Initialize",
               "Max monitor size: ( " << largest->rect.left << ", " << largest->rect.top << ", " << largest->rect.right
                                      << ", " << largest->rect.bottom << ")");
  }

  state_.fading = 0;
  PrepareNextImage();
  return true;
}

void CSlideShow::DrawInto(std::uint64_t window) { embeddedWindow_ = window; }

void CSlideShow::ShowInOwnWindow(platform::Size size) { ownWindowSize_ = size; }

void CSlideShow::OnWindowResized(std::int32_t monitorIndex, const platform::Rect& area) {
  if (stopping_ || monitorIndex < 0 || monitorIndex >= static_cast<std::int32_t>(monitors_.size())) return;
  // An own window is a monitor of its own wherever the desktop puts it, so the
  // rule that keeps monitors other than the primary black never applies to it.
  monitors_[monitorIndex].slot.rect = ownWindowSize_ ? platform::Rect{0, 0, area.width(), area.height()} : area;
  APP_REPORT(kLogInfo, "CSlideShow::OnWindowResized",
             "Window " << monitorIndex << " size: ( " << area.left << ", " << area.top << ", " << area.right << ", "
                       << area.bottom << ")");
  // A fade in progress ends at the size it began with; PrepareNextImage follows then.
  if (busy) {
    resizePending_ = true;
    return;
  }
  FollowWindowSize();
}

void CSlideShow::FollowWindowSize() {
  resizePending_ = false;
  bool any = false;
  for (Monitor* monitor : ComposingMonitors()) {
    slideshow::MonitorSlot& slot = monitor->slot;
    if (slot.rect.empty()) continue;
    any = true;
    ShownPhoto& shown = monitor->shown;
    if (shown.current && !shown.name.empty()) {
      platform::Bitmap image =
          SlideImage(shown.name, shown.fromDefault, shown.author, shown.dateTaken, {slot.rect.width(), slot.rect.height()});
      if (!image.empty()) {
        // The slot points at the photo on screen: it follows to the new bitmap.
        shown.current = std::make_unique<platform::Bitmap>(std::move(image));
        slot.newImage = shown.current.get();
        slot.newWidth = shown.current->width();
        slot.newHeight = shown.current->height();
      }
    }
    monitor->frame = platform::Bitmap();
    monitor->frame = platform::CreateFrameBitmap(slot.rect.width(), slot.rect.height());
  }
  if (!any) return;
  // No slide may start while this frame is presented.
  const bool wasBusy = std::exchange(busy, true);
  state_.fading = 0;
  ComposeFrame(slideshow::kFinishedAlpha);
  (void)PresentFrame();
  busy = wasBusy;
}

bool CSlideShow::Fetching() const { return settings_.autodownload || storage_.ReadsInPlace(); }

void CSlideShow::MonitorEnumProc(const platform::Rect& rect) {
  APP_REPORT(kLogInfo, "CSlideShow::MonitorEnumProc",
             "Monitor: " << monitors_.size() << " size: ( " << rect.left << ", " << rect.top << ", " << rect.right
                         << ", " << rect.bottom << ")");
  Monitor monitor;
  monitor.slot.index = static_cast<std::int32_t>(monitors_.size());
  monitor.slot.rect = rect;
  monitors_.push_back(std::move(monitor));
}

platform::Bitmap CSlideShow::GetImage(const CItem* item, bool isDefault, platform::Size size) const {
  if (item == nullptr) return {};
  return SlideImage(item->location, isDefault, item->login, item->dateTaken, size);
}

platform::Bitmap CSlideShow::SlideImage(const platform::WString& name, bool isDefault, const std::string& author,
                                        std::uint32_t dateTaken, platform::Size size) const {
  const platform::WString path = storage_.PhotoPath(name, isDefault);
  platform::Bitmap photo = slideshow::GetImage(path, size.width, size.height, settings_.stretch);
  if (photo.empty()) return photo;
  // The caption goes where the hint may go: never on a locked workstation or in another
  // program's window (which counts as locked).
  const bool captioned = settings_.caption && !workstationLocked_;
  const bool soft = settings_.softbackground &&
                    slideshow::LeavesBars(photo.width(), photo.height(), size.width, size.height);
  if (!captioned && !soft) return photo;
  platform::Bitmap slide = slideshow::PhotoOnFrame(photo, size.width, size.height, soft);
  if (captioned) {
    std::string artist = author;
    std::string date;
    if (std::optional<std::vector<std::uint8_t>> bytes = platform::ReadImageFile(path)) {
      slideshow::PhotoExifText exif = slideshow::ReadExifText(*bytes);
      if (artist.empty()) artist = std::move(exif.artist);
      date = std::move(exif.dateTaken);
    }
    if (date.empty() && dateTaken != 0) {
      // The list's date (an Immich asset's, a feed item's) where the file has none, in EXIF's form.
      char exifDate[16];
      std::snprintf(exifDate, sizeof exifDate, "%04u:%02u:%02u", dateTaken / 10000 % 10000, dateTaken / 100 % 100,
                    dateTaken % 100);
      date = exifDate;
    }
    const std::u32string text = slideshow::CaptionText(artist, date);
    platform::Rect hint;
    if (!overlays_.hint.empty()) {
      const slideshow::PixelPoint at =
          slideshow::OverlayPosition(size.width, size.height, overlays_.hint.width(), overlays_.hint.height());
      hint = {at.x, at.y, at.x + overlays_.hint.width(), at.y + overlays_.hint.height()};
    }
    slideshow::DrawCaption(slide, text, slideshow::CaptionRect(text, size.width, size.height, hint));
  }
  return slide;
}

std::vector<CSlideShow::Monitor*> CSlideShow::ComposingMonitors() {
  std::vector<Monitor*> composing;
  if (!settings_.permonitor) {
    if (largestMonitor_ >= 0 && largestMonitor_ < static_cast<std::int32_t>(monitors_.size())) {
      composing.push_back(&monitors_[largestMonitor_]);
    }
    return composing;
  }
  for (Monitor& monitor : monitors_) {
    if (monitor.slot.rect.empty()) continue;
    if (!settings_.useallmonitors && monitor.slot.rect.left != 0) continue;  // kept black
    composing.push_back(&monitor);
  }
  return composing;
}

CSlideShow::Monitor* CSlideShow::SourceOf(std::int32_t index) {
  if (index < 0 || index >= static_cast<std::int32_t>(monitors_.size())) return nullptr;
  if (settings_.permonitor) return &monitors_[index];
  if (largestMonitor_ < 0 || largestMonitor_ >= static_cast<std::int32_t>(monitors_.size())) return nullptr;
  return &monitors_[largestMonitor_];
}

void CSlideShow::RotateImages(slideshow::MonitorSlot& slot, const platform::Bitmap* current) {
  if (slot.newImage != nullptr) {
    slot.oldImage = slot.newImage;
    slot.oldWidth = slot.newWidth;
    slot.oldHeight = slot.newHeight;
  } else {
    slot.oldImage = &placeholder_;
    slot.oldWidth = placeholder_.width();
    slot.oldHeight = placeholder_.height();
  }
  if (current == nullptr) current = &placeholder_;
  slot.newImage = current;
  slot.newWidth = current->width();
  slot.newHeight = current->height();
}

void CSlideShow::ComposeFrame(int alpha) {
  for (Monitor* monitor : ComposingMonitors()) {
    platform::PrepareFrameBitmap(monitor->frame);
    slideshow::ComposeFrame(monitor->frame, state_, monitor->slot, overlays_, alpha);
  }
}

std::optional<CSlideShow::WalkEntry> CSlideShow::PullFromWalk() {
  WalkEntry entry;
  storage_.GetNextImage(entry.item, entry.fromDefault);
  if (!entry.item) return std::nullopt;
  // The shape from the header alone, turned as the photo will be shown.
  const platform::WString path = storage_.PhotoPath(entry.item->location, entry.fromDefault);
  if (std::optional<std::vector<std::uint8_t>> bytes = platform::ReadImageFile(path)) {
    if (std::optional<platform::ImageHeader> header = platform::ReadImageHeader(*bytes)) {
      const bool turned = slideshow::SwapsSides(header->orientation);
      entry.shape = slideshow::ShapeOf(turned ? header->height : header->width, turned ? header->width : header->height);
    }
  }
  return entry;
}

void CSlideShow::NextPhoto(CItemPtr& item, bool& fromDefault, std::optional<slideshow::Shape> shape) {
  if (!shape) {
    storage_.GetNextImage(item, fromDefault);
    return;
  }
  std::optional<WalkEntry> entry = matcher_.Take(*shape, [this] { return PullFromWalk(); });
  item = entry ? entry->item : CItemPtr();
  fromDefault = entry && entry->fromDefault;
}

bool CSlideShow::NextSlideOf(Monitor& monitor, bool first, bool matching) {
  ShownPhoto& shown = monitor.shown;
  // The previous photo can go now: no slot refers to it since the last rotation.
  shown.previous = std::move(shown.current);
  const platform::Size size{monitor.slot.rect.width(), monitor.slot.rect.height()};
  const std::optional<slideshow::Shape> shape =
      matching ? std::optional(slideshow::ShapeOf(size.width, size.height)) : std::nullopt;

  CItemPtr item;
  bool fromDefault = false;
  NextPhoto(item, fromDefault, shape);
  if (!item && first && (!Fetching() || ++emptyTicks > kMaxEmptyTicks)) {
    platform::PostQuit(0);
    state_.overlaySlides = 0;
    return false;
  }

  platform::Bitmap image = GetImage(item.get(), fromDefault, size);
  // A photo that does not decode is passed by within this tick, so broken files in
  // the cache never make a black slide while good photos wait.
  for (int tries = 1; item && image.empty(); ++tries) {
    // A photo over one of the decoder's limits is not damaged: it is kept and passed by
    // for the rest of the run (one line in the log). Only a file that fails as corrupt goes.
    const platform::WString path = storage_.PhotoPath(item->location, fromDefault);
    if (const auto limit = platform::ExceededImageFileLimit(path)) {
      if (overLimitPhotos_.insert(path).second)
        APP_REPORT(kLogError, "CSlideShow::PrepareNextImage",
                   "The photo " << platform::NarrowForLog(path) << " is over the limit of " << *limit
                                << ", skipped for this run");
    } else {
      APP_REPORT(kLogError, "CSlideShow::PrepareNextImage",
                 "Cannot decode the photo " << platform::NarrowForLog(path) << ", skipped");
      storage_.SetAside(*item, fromDefault);
    }
    if (tries == kMaxPhotoTries) {
      item = nullptr;
      break;
    }
    NextPhoto(item, fromDefault, shape);
    image = GetImage(item.get(), fromDefault, size);
  }
  if (!image.empty()) {
    shown.current = std::make_unique<platform::Bitmap>(std::move(image));
    shown.name = item->location;
    shown.fromDefault = fromDefault;
    shown.credits = {item->login, item->url, item->description, item->dateTaken};
    shown.author = item->login;
    shown.dateTaken = item->dateTaken;
  } else {
    shown.name.clear();
    shown.fromDefault = false;
    shown.credits = {};
    shown.author.clear();
    shown.dateTaken = 0;
  }

  RotateImages(monitor.slot, shown.current.get());
  // Every frame is composed whole, so the frame of the last slide serves again.
  if (monitor.frame.width() != size.width || monitor.frame.height() != size.height) {
    monitor.frame = platform::Bitmap();
    monitor.frame = platform::CreateFrameBitmap(size.width, size.height);
  }
  return true;
}

void CSlideShow::PrepareNextImage() {
  if (busy) return;  // a tick during a fade is dropped, not queued
  busy = true;
  try {
    PrepareNextImageSteps();
  } catch (const std::exception& error) {
    APP_REPORT(kLogError, "CSlideShow::PrepareNextImage", error.what());
    busy = false;
  } catch (...) {
    APP_REPORT(kLogError, "CSlideShow::PrepareNextImage", "Unknown error");
    busy = false;
  }
}

void CSlideShow::PrepareNextImageSteps() {
  slideshow::AdvanceSlideCounters(state_);

  const std::uint32_t now = TickCount();
  if (StatPingDue(lastStatTick_, now)) {
    lastStatTick_ = now == 0 ? 1 : now;
    CDownloader::KnockToStat();
  }

  RefreshFeed();

  const std::vector<Monitor*> composing = ComposingMonitors();
  if (composing.empty()) {
    // No monitor to show a photo on: the walk still moves, and an empty one ends the run.
    CItemPtr item;
    bool fromDefault = false;
    storage_.GetNextImage(item, fromDefault);
    if (!item && (!Fetching() || ++emptyTicks > kMaxEmptyTicks)) {
      platform::PostQuit(0);
      state_.overlaySlides = 0;
    }
    busy = false;
    return;
  }
  // Portrait and landscape monitors side by side take photos of their own shape.
  bool matching = false;
  for (const Monitor* monitor : composing) {
    matching = matching || slideshow::ShapeOf(monitor->slot.rect.width(), monitor->slot.rect.height()) !=
                               slideshow::ShapeOf(composing.front()->slot.rect.width(),
                                                  composing.front()->slot.rect.height());
  }
  for (size_t i = 0; i < composing.size(); ++i) {
    if (!NextSlideOf(*composing[i], i == 0, matching)) {
      busy = false;
      return;
    }
  }

  state_.fading = 1;
  for (int alpha = slideshow::kFadeFirstAlpha; alpha < slideshow::kFinishedAlpha; alpha += slideshow::kFadeAlphaStep) {
    ComposeFrame(alpha);
    // Stopping leaves `busy` set, so no further slide starts.
    if (!PresentFrame() || stopping_) return;
  }
  // A notice that appeared during this fade does not survive into the finished slide.
  if (state_.showSavedNotice && state_.overlaySlides != 0) state_.overlaySlides = 0;
  state_.fading = 0;
  ComposeFrame(slideshow::kFinishedAlpha);
  (void)PresentFrame();
  if (resizePending_ && !stopping_) FollowWindowSize();
  busy = false;
}

void CSlideShow::RefreshFeed() {
  if (!feedSchedule_) return;
  const slideshow::Milliseconds now = Now();
  const FeedOutcome outcome = storage_.TakeFeedOutcome();
  if (outcome != FeedOutcome::none) feedSchedule_->Ended(outcome == FeedOutcome::arrived, now);
  // The notice goes where the hint may go: never on a locked workstation.
  state_.showOfflineNotice = feedSchedule_->offline() && !workstationLocked_;
  if (!feedSchedule_->Due(now)) return;
  if (feedSchedule_->offline()) {
    APP_REPORT(kLogInfo, "CSlideShow::RefreshFeed",
               "Feed download failed; try " << feedSchedule_->failedTries() + 1 << " after a pause of "
                                            << feedSchedule_->pause().count() / 1000 << " s");
  } else {
    APP_REPORT(kLogInfo, "CSlideShow::RefreshFeed", "Fetching the feed again after a refresh period");
  }
  storage_.RequestFeed();
  feedSchedule_->Requested(now);
}

bool CSlideShow::PresentFrame() {
  pendingPaints_ = 0;
  for (Monitor& monitor : monitors_) {
    if (monitor.window && monitor.window->Exists()) {
      ++pendingPaints_;
      monitor.window->Invalidate();
    }
  }
  auto last_progress = std::chrono::steady_clock::now();
  std::int32_t last_pending = pendingPaints_;
  while (pendingPaints_ > 0) {
    if (stopping_) return false;
    platform::PumpMessages(1);
    auto now = std::chrono::steady_clock::now();
    if (pendingPaints_ != last_pending) {
      last_pending = pendingPaints_;
      last_progress = now;
    } else if (now - last_progress > kPaintWaitLimit) {
      break;  // a window that does not paint (unmapped, gone) must not stop the show
    }
  }
  return !stopping_;
}

void CSlideShow::PaintMonitor(platform::Painter& painter, const platform::Rect& client, std::int32_t monitorIndex) {
  if (pendingPaints_ > 0) --pendingPaints_;
  if (monitorIndex < 0 || monitorIndex >= static_cast<std::int32_t>(monitors_.size())) {
    painter.FillBlack(client);
    return;
  }
  const slideshow::MonitorSlot& slot = monitors_[monitorIndex].slot;
  const Monitor* source = SourceOf(monitorIndex);
  if ((!settings_.useallmonitors && slot.rect.left != 0) || source == nullptr || source->frame.empty()) {
    painter.FillBlack(client);
    return;
  }
  const platform::PixelView frame = platform::ViewOf(source->frame);
  if (frame.width == client.width() && frame.height == client.height()) {
    painter.Copy(frame, {0, 0});
  } else {
    // A monitor of another shape shows the frame's centre, so nothing is squeezed.
    const platform::Rect part =
        slideshow::FrameSourceRect({frame.width, frame.height}, {client.width(), client.height()});
    painter.Stretch(platform::SubView(frame, part), client);
  }
}

void CSlideShow::Close() {
  if (stopping_) return;
  stopping_ = true;
  for (Monitor& monitor : monitors_) {
    if (monitor.window) monitor.window->Destroy();
    closed_.push_back(std::move(monitor));
  }
  monitors_.clear();
  largestMonitor_ = -1;
  platform::PostQuit(1);
  overlays_.logo = platform::Bitmap();
  storage_.StopWorker();
}

void CSlideShow::SaveCurrentPhoto(std::int32_t monitorIndex) {
  const Monitor* source = SourceOf(monitorIndex);
  if (source == nullptr || source->shown.name.empty() || stopping_) return;
  const ShownPhoto& shown = source->shown;
  // A photo of the user's own folders is on the disk already: nothing to save.
  if (!shown.fromDefault && storage_.ReadsInPlace()) return;
  std::optional<platform::WString> pictures = platform::PicturesFolder();
  if (!pictures || !platform::FileExists(*pictures)) {
    // Nothing is saved and no folder is made for it; the user is told so where the
    // saved notice shows.
    APP_REPORT(kLogInfo, "CSlideShow::SaveCurrentPhoto",
               "No pictures folder " << (pictures ? platform::NarrowForLog(*pictures) : std::string("(none)"))
                                     << ": the photo is not saved");
    ShowSaveNotice(true);
    return;
  }
  // A photo of the default list lies in the default folder, where the slideshow read it.
  const platform::WString source_path = storage_.PhotoPath(shown.name, shown.fromDefault);
  std::optional<std::vector<std::uint8_t>> bytes = platform::ReadImageFile(source_path);
  if (!bytes) return;
  // Encoded first and renamed into place, so an existing photo is never half replaced.
  // The photo keeps its credits, and its orientation so a viewer turns it as the slideshow did.
  const auto header = platform::ReadImageHeader(*bytes);
  // A photo of the photo service names its export host; one of another source the
  // server it came from (none for a photo read from a folder).
  const std::string service = settings_.source == SourceKind::service ? platform::WideToUtf8(ExportHost())
                                                                      : slideshow::HostOf(shown.credits.url);
  const std::vector<std::uint8_t> credits =
      slideshow::CreditsExif(shown.credits, service, header ? header->orientation : 1);
  std::optional<std::vector<std::uint8_t>> jpeg = platform::TranscodeToJpeg(*bytes, credits);
  if (!jpeg) return;
  if (!platform::WriteFileAtomically(WithSeparator(*pictures) + shown.name + u".jpg", *jpeg)) return;
  ShowSaveNotice(false);
}

void CSlideShow::ShowSaveNotice(bool noFolder) {
  state_.showSavedNotice = true;
  state_.showNoFolderNotice = noFolder;
  state_.overlaySlides = 2;
  if (state_.fading == 0 && !ComposingMonitors().empty()) {
    ComposeFrame(slideshow::kFinishedAlpha);
    (void)PresentFrame();
    state_.overlaySlides = 0;
  }
}
