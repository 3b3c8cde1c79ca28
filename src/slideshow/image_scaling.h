#pragma once
// Turning a photo file into the bitmap the frames are composed from: decoded and,
// when the `stretch` setting asks for it or the photo does not fit, scaled once to
// the largest monitor. `CSlideShow::GetImage` and `CSlideShow::CreateBitmapFromImage`
// are these functions; the controller supplies the path and the reference size.

#include <optional>

#include "platform/bitmap.h"
#include "platform/image_codec.h"
#include "platform/text.h"

namespace slideshow {

struct PixelSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// Depth of the bitmap a decoded photo becomes.
struct BitmapFormat {
  int bitsPerPixel = 32;  // 24 or 32
  bool alpha = false;
  friend bool operator==(const BitmapFormat&, const BitmapFormat&) = default;
};

// The pixel-format rule: 32 bits without alpha by default; a format drawn at its own
// depth keeps it (24 bits for a JPEG) unless it is indexed or 16-bit, which become
// 32 bits; a source with alpha gives 32 bits with alpha (this test wins).
[[nodiscard]] BitmapFormat TargetFormat(const platform::SourcePixelFormat& source);

// The size a w × h photo is scaled to on a W × H reference monitor, or nothing when it
// stays at its own size (`stretch` off and it fits). The factor follows the orientation
// (landscape W / w, portrait and square H / h), sizes truncated, so one side may exceed
// the monitor; a very thin photo may truncate a side to 0 (it is then shown unscaled).
[[nodiscard]] std::optional<PixelSize> ScaledPhotoSize(int w, int h, int W, int H, bool stretch);

// True for the EXIF orientations (5 to 8) that turn a picture on its side.
[[nodiscard]] bool SwapsSides(int orientation);

// The stored picture turned upright as its EXIF orientation (1..8, see platform::ImageHeader)
// says; unchanged for 1 and values outside 1..8. Throws std::bad_alloc.
[[nodiscard]] platform::Bitmap Upright(platform::Bitmap stored, int orientation);

// The decoded image as a bitmap of TargetFormat at its own size (CSlideShow::CreateBitmapFromImage).
// Throws std::bad_alloc when the bitmap cannot be allocated.
[[nodiscard]] platform::Bitmap CreateBitmapFromImage(platform::DecodedImage image);

// High-quality bicubic resampling (Catmull-Rom, widened when shrinking so every source
// pixel contributes) of a 24- or 32-bit bitmap into `target`, whose size is the result
// size and whose depth must equal the source's. Alpha sources are filtered premultiplied.
void ResampleBicubic(const platform::Bitmap& source, platform::Bitmap& target);

// The photo at `path` ready to be drawn (CSlideShow::GetImage): decoded (a large JPEG with
// DCT scaling to about 3/2 of the result size), turned upright by its EXIF orientation and
// scaled by ScaledPhotoSize of its upright size to exactly that size. An empty bitmap when the file cannot be read or decoded or is over the decoder's
// limits; exceptions are logged as "CSlideShow::GetImage" and give an empty bitmap.
[[nodiscard]] platform::Bitmap GetImage(platform::WStringView path, int referenceWidth, int referenceHeight,
                                        bool stretch);

// GetImage of a file's bytes already in memory, with the same rules.
[[nodiscard]] platform::Bitmap GetImageFromBytes(std::span<const std::uint8_t> bytes, int referenceWidth,
                                                 int referenceHeight, bool stretch);

}  // namespace slideshow
