// Preview mode: the fixed preview picture, stretched into the display settings'
// preview window and redrawn until that window is hidden.

#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <utility>

#include "app/modes.h"
#include "platform/bitmap.h"
#include "platform/image_codec.h"
#include "platform/termination_requests.h"
#include "platform/window_system.h"
#include "resources/resources.h"

namespace app {
namespace {

// The preview picture: bitmap resource 202 (152 x 112, 24 bits).
constexpr int kPreviewPictureId = 202;
// How often the picture is redrawn: at most ten times a second.
constexpr std::chrono::milliseconds kRedrawPeriod{100};
// Messages dispatched after each redraw and per round of waiting.
constexpr int kMessagesPerRound = 5;
// Exit code of a preview ended by a request to end the program, as a slideshow's end.
constexpr int kExitEndRequested = 1;

// The preview picture as a 32-bit bitmap, the form the window system draws; empty
// when the resource is missing or does not decode.
platform::Bitmap LoadPreviewPicture() {
  std::optional<platform::DecodedImage> decoded =
      platform::DecodeImage(resources::Find(kPreviewPictureId, "BITMAP"));
  if (!decoded || decoded->bitmap.empty()) return {};
  const platform::Bitmap& source = decoded->bitmap;
  if (source.bitsPerPixel() == 32) return std::move(decoded->bitmap);
  platform::Bitmap picture(source.width(), source.height(), 32);
  for (int y = 0; y < source.height(); ++y) {
    const std::uint8_t* from = source.row(y);
    std::uint8_t* to = picture.row(y);
    for (int x = 0; x < source.width(); ++x, from += 3, to += 4) {
      to[0] = from[0];
      to[1] = from[1];
      to[2] = from[2];
    }
  }
  return picture;
}

}  // namespace

int PreviewMode(std::int64_t window) {
  if (window <= 0 || !platform::InitializeWindowSystem()) return 0;
  const auto id = static_cast<std::uint64_t>(window);
  if (!platform::ForeignWindowExists(id)) return 0;
  const platform::Bitmap picture = LoadPreviewPicture();
  if (picture.empty()) return 0;

  bool endRequested = false;
  platform::WatchTerminationRequests([&endRequested] { endRequested = true; });
  struct Unwatch {
    ~Unwatch() { platform::WatchTerminationRequests([] {}); }
  } unwatch;

  // Wait for the window to be shown, dispatching without sleeping so the first
  // picture appears as soon as it is.
  while (!platform::ForeignWindowVisible(id)) {
    if (!platform::ForeignWindowExists(id)) return 0;
    platform::PumpMessages(kMessagesPerRound);
    if (endRequested) return kExitEndRequested;
  }

  // The drawing size is read once: a later resize does not change it.
  const std::optional<platform::Size> size = platform::ForeignWindowSize(id);
  if (!size) return 0;
  while (platform::ForeignWindowVisible(id)) {
    if (!platform::DrawIntoForeignWindow(id, platform::ViewOf(picture), *size)) break;
    std::this_thread::sleep_for(kRedrawPeriod);
    platform::PumpMessages(kMessagesPerRound);
    if (endRequested) return kExitEndRequested;
  }
  return 0;
}

}  // namespace app
