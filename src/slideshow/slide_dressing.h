#pragma once
// What the display options add to a photo before it is faded in: the photo put on a
// frame-sized picture whose bars are a soft background (a blurred, darkened,
// enlarged copy of the same photo) or black, and the caption (author and date taken)
// in the lower left corner. Made once per slide; the fade then draws the result
// as it draws a photo.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/bitmap.h"
#include "platform/window_system.h"

namespace slideshow {

// Pixels of the soft background's low-resolution copy per pixel of the frame, on each axis.
inline constexpr int kSoftBackgroundScale = 16;
// How much larger than needed to cover the frame the copy is drawn, in percent, so its
// blurred edges lie outside the frame.
inline constexpr int kSoftBackgroundEnlarge = 110;
// Brightness kept of the blurred copy, of 255, so the photo stands out in front of it.
inline constexpr int kSoftBackgroundBrightness = 110;

// The blurred, darkened copy of `photo` that covers a W × H frame: 32 bits, fourth byte 0.
// Pixels inside `covered` (where the photo itself will be drawn) are left black. Empty
// for an empty photo or frame. Throws std::bad_alloc.
[[nodiscard]] platform::Bitmap SoftBackground(const platform::Bitmap& photo, int W, int H,
                                              const platform::Rect& covered = {});

// `photo` centred on a W × H picture (cut off where larger), the rest the soft background
// or black; 32 bits, the photo's pixels copied unchanged (a 24-bit photo's fourth byte 0).
// Throws std::bad_alloc.
[[nodiscard]] platform::Bitmap PhotoOnFrame(const platform::Bitmap& photo, int W, int H, bool softBackground);

// True when a w × h photo centred on a W × H frame leaves part of the frame uncovered.
[[nodiscard]] bool LeavesBars(int w, int h, int W, int H);

// What a photo file says about itself for the caption: EXIF Artist (IFD0) and
// DateTimeOriginal (Exif IFD), as stored; empty when missing or unreadable.
struct PhotoExifText {
  std::string artist;
  std::string dateTaken;  // "YYYY:MM:DD HH:MM:SS"
};

// Reads Artist and DateTimeOriginal from a JPEG's APP1 Exif block; empty fields for any
// other file or a damaged block (offsets outside the block are never followed).
[[nodiscard]] PhotoExifText ReadExifText(std::span<const std::uint8_t> file);

// The caption: the author, then the date taken as "DD.MM.YYYY" when `dateTaken` starts
// with a valid EXIF date, joined by " · "; control characters dropped, the author cut to
// kMaxCaptionAuthor characters; empty when neither is known.
inline constexpr std::size_t kMaxCaptionAuthor = 60;
[[nodiscard]] std::u32string CaptionText(std::string_view author, std::string_view dateTaken);

// Space between the caption's shadow and the frame's left and bottom edges.
inline constexpr int kCaptionMargin = 16;

// The rectangle the caption of `text` takes in a W × H frame, in the lower left corner,
// cut so it ends before `avoid` where their rows meet (the hint), and to half the frame's
// width (the offline notice has the lower right corner); empty when nothing fits.
[[nodiscard]] platform::Rect CaptionRect(std::u32string_view text, int W, int H, const platform::Rect& avoid);

// Draws `text` into `frame` (32 bits) at `area` (CaptionRect) in white with a soft dark
// shadow, so it reads on light and dark photos; glyphs past the area's right edge are left out.
void DrawCaption(platform::Bitmap& frame, std::u32string_view text, const platform::Rect& area);

}  // namespace slideshow
