#pragma once
// Composition of the frame every window shows: black, the outgoing and incoming
// photos centred with a cross-fade, the logo at the left edge and the hint or
// saved notice in the lower middle. `CSlideShow` calls ComposeFrame once per fade
// step and once for the finished slide, at the largest monitor's size.

#include "platform/bitmap.h"
#include "slideshow/slide_state.h"

namespace slideshow {

// The images drawn over the photos, loaded once per run; an empty one draws nothing.
struct OverlayImages {
  platform::Bitmap logo;   // 32 bits, fourth byte = alpha, colours not premultiplied
  platform::Bitmap hint;   // 32 bits with alpha, drawn as decoded (not premultiplied)
  platform::Bitmap saved;  // the saved notice, same kind as the hint
  platform::Bitmap offline;  // the notice that the photo service cannot be reached, same kind
  platform::Bitmap noFolder;  // the notice that nothing was saved (no pictures folder), same kind
};

// Which photo the logo goes with: the finished slide, the outgoing or the incoming photo of a fade.
enum class LogoMode { finished = 1, outgoing = 2, incoming = 3 };

// The logo's top-left corner in the frame, whatever the photo.
inline constexpr int kLogoLeft = 0;
inline constexpr int kLogoTop = 40;

struct PixelPoint {
  int x = 0;
  int y = 0;
  friend bool operator==(const PixelPoint&, const PixelPoint&) = default;
};

// Alpha of the outgoing photo at fade alpha a: max(0, 250 - 1.5 a), truncated (235 at 10, 1 at 166, 0 from 167).
[[nodiscard]] int OldPhotoAlpha(int alpha);

// Top-left corner of a w × h picture centred on a W × H frame; negative when it is larger (cut off on both sides).
[[nodiscard]] PixelPoint CentredPosition(int W, int H, int w, int h);

// Top-left corner of the hint or notice: centred across, two thirds of the free height down.
[[nodiscard]] PixelPoint OverlayPosition(int W, int H, int w, int h);

// Space between the offline notice and the frame's right and bottom edges.
inline constexpr int kOfflineNoticeMargin = 16;

// Top-left corner of the offline notice: the lower right corner, kOfflineNoticeMargin in.
[[nodiscard]] PixelPoint OfflineNoticePosition(int W, int H, int w, int h);

// Composes one frame into `frame` (32 bits, the largest monitor's size) at fade alpha 0..255
// from the slot's images (a width of 1 marks the placeholder, never drawn in a fade) and the
// counters. Fade frames are composed in one pass over the frame, giving the same bytes as
// ComposeFrameStepByStep.
void ComposeFrame(platform::Bitmap& frame, const SlideState& state, const MonitorSlot& slot,
                  const OverlayImages& overlays, int alpha);

// The same frame drawn one step after another (fill, old photo, logo, new photo, logo,
// overlay): the plain form ComposeFrame must match byte for byte.
void ComposeFrameStepByStep(platform::Bitmap& frame, const SlideState& state, const MonitorSlot& slot,
                            const OverlayImages& overlays, int alpha);

// Blends the logo into the frame at (kLogoLeft, kLogoTop) with strength 0..255 as `mode` and
// the logo counters decide (CSlideShow::DrawLogo); a pixel of alpha 0 is left alone, the
// fourth byte of the frame never changes, the part outside the frame is cut off.
void DrawLogo(platform::Bitmap& frame, const SlideState& state, const platform::Bitmap& logo, int strength,
              LogoMode mode);

}  // namespace slideshow
