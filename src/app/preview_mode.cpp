// Preview mode: the fixed preview picture, stretched into the display settings'
// preview window and redrawn until that window is hidden.

#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "app/modes.h"
#include "platform/window_system.h"

namespace app {
namespace {

// The preview picture's size.
constexpr std::int32_t kPreviewWidth = 152;
constexpr std::int32_t kPreviewHeight = 112;
// How often the picture is redrawn: at most ten times a second.
constexpr std::chrono::milliseconds kRedrawPeriod{100};
// Messages dispatched after each redraw and per round of waiting.
constexpr int kMessagesPerRound = 5;

// A 32-bit picture that owns its pixels.
struct Picture {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels;

  [[nodiscard]] platform::PixelView View() const {
    return platform::PixelView{width, height, width * 4, pixels.data()};
  }
};

// The preview picture (bitmap 202): a light grey field with a coloured bird shape.
// TODO(lead): take bitmap 202 from the resource library once it is in the tree.
Picture LoadPreviewPicture() {
  Picture picture{kPreviewWidth, kPreviewHeight,
                  std::vector<std::uint8_t>(kPreviewWidth * kPreviewHeight * 4)};
  for (std::int32_t y = 0; y < kPreviewHeight; ++y) {
    for (std::int32_t x = 0; x < kPreviewWidth; ++x) {
      std::uint8_t* pixel = &picture.pixels[(y * kPreviewWidth + x) * 4];
      const int dx = x - 76;
      const int dy = y - 56;
      std::uint8_t blue = 0xD4, green = 0xD0, red = 0xC8;  // light grey
      if (dx * dx / 4 + dy * dy < 400) {                   // body
        blue = 0x40, green = 0xA0, red = 0x20;
      } else if (dx > 30 && dx < 60 && dy > -3 && dy < 2) {  // beak
        blue = 0x20, green = 0x20, red = 0x20;
      } else if (dx < -10 && dx > -50 && dy < -5 && dy > -5 + dx) {  // wing
        blue = 0xC0, green = 0x40, red = 0xD0;
      }
      pixel[0] = blue;
      pixel[1] = green;
      pixel[2] = red;
      pixel[3] = 0;
    }
  }
  return picture;
}

}  // namespace

int PreviewMode(std::int64_t window) {
  if (window <= 0 || !platform::InitializeWindowSystem()) return 0;
  const auto id = static_cast<std::uint64_t>(window);
  if (!platform::ForeignWindowExists(id)) return 0;
  const Picture picture = LoadPreviewPicture();

  // Wait for the window to be shown, dispatching without sleeping so the first
  // picture appears as soon as it is.
  while (!platform::ForeignWindowVisible(id)) {
    if (!platform::ForeignWindowExists(id)) return 0;
    platform::PumpMessages(kMessagesPerRound);
  }

  // The drawing size is read once: a later resize does not change it.
  const std::optional<platform::Size> size = platform::ForeignWindowSize(id);
  if (!size) return 0;
  while (platform::ForeignWindowVisible(id)) {
    if (!platform::DrawIntoForeignWindow(id, picture.View(), *size)) break;
    std::this_thread::sleep_for(kRedrawPeriod);
    platform::PumpMessages(kMessagesPerRound);
  }
  return 0;
}

}  // namespace app
