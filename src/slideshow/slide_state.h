#pragma once
// The slideshow values that both the controller (`CSlideShow`) and the frame
// composition read: one monitor's slot with the photos it shows, and the
// counters of the fade, the logo cycle and the overlay.

#include <cstdint>

#include "platform/bitmap.h"
#include "platform/window_system.h"

namespace slideshow {

// A monitor's rectangle in virtual-screen coordinates, right and bottom exclusive.
using MonitorRect = platform::Rect;

// One monitor. The images are not owned: the controller owns the photos and the
// placeholder and keeps them alive while a slot refers to them. The controller
// adds its window handle when it lands.
struct MonitorSlot {
  std::int32_t index = 0;
  MonitorRect rect;
  const platform::Bitmap* newImage = nullptr;
  const platform::Bitmap* oldImage = nullptr;
  std::int32_t newWidth = 0;
  std::int32_t newHeight = 0;
  std::int32_t oldWidth = 0;
  std::int32_t oldHeight = 0;
};

// Counters of the run, with their start values.
struct SlideState {
  std::int32_t logoCount = -1;     // slides into the current logo phase
  std::int32_t fading = 0;         // 1 while the fade frames of a slide are composed, 0 for the finished frame
  std::int32_t logoPhase = 1;      // 1: the logo is shown on these slides, 0: it is not
  std::int32_t overlaySlides = 3;  // slides still carrying the hint or saved notice (0 on a locked workstation)
  bool showSavedNotice = false;    // the overlay is the saved notice, not the hint (after the first save)
  bool showNoFolderNotice = false;  // ... and that notice says nothing was saved, for want of a pictures folder
  bool showOfflineNotice = false;  // the last feed download failed: the corner notice is drawn
};

// Slides of a logo phase that show the logo, and slides of the phase without it.
inline constexpr std::int32_t kLogoSlidesOn = 3;
inline constexpr std::int32_t kLogoSlidesOff = 10;

// First alpha of a fade, the step between frames, and the alpha of the finished frame:
// 82 fade frames (10, 13, ..., 253) and then the finished one.
inline constexpr int kFadeFirstAlpha = 10;
inline constexpr int kFadeAlphaStep = 3;
inline constexpr int kFinishedAlpha = 255;

// What `CSlideShow::PrepareNextImage` does to the counters before each slide: the
// overlay countdown (stops at -1) and one step of the logo cycle (3 slides on, 10 off).
inline void AdvanceSlideCounters(SlideState& state) {
  if (state.overlaySlides >= 0) --state.overlaySlides;
  ++state.logoCount;
  if (state.logoPhase == 0 && state.logoCount >= kLogoSlidesOff) {
    state.logoPhase = 1;
    state.logoCount = 0;
  } else if (state.logoPhase == 1 && state.logoCount >= kLogoSlidesOn) {
    state.logoPhase = 0;
    state.logoCount = 0;
  }
}

}  // namespace slideshow
