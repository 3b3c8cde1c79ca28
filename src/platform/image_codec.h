#pragma once
// Decoding of photo files (JPEG, PNG, GIF, BMP) into our own bitmaps, and JPEG
// encoding. A photo file is outside input: its header is checked against the
// limits below before any pixel memory is allocated.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/bitmap.h"
#include "platform/text.h"

namespace platform {

// More pixels than any screen a screensaver fills could use; larger headers are refused
// (a small PNG can declare gigapixels).
inline constexpr std::int64_t kMaxImagePixels = 100'000'000;
// Longest side accepted, for the same reason (a 1 × 100-million strip is no photo).
inline constexpr int kMaxImageSide = 30000;
// Largest photo file read into memory; a bigger file is no photo we can show.
inline constexpr std::uint64_t kMaxImageFileBytes = 256ull * 1024 * 1024;
// Coefficient memory a progressive or multi-scan JPEG may need: such a file is decoded
// into all its coefficients at once (64 of 16 bits per 8 × 8 block of each component). A 24 MP
// 4:4:4 progressive photo needs 144 MB (about 64 MP at 4:2:0 fit); a 100 MP one would need
// 300 MB at 4:2:0, 600 MB at 4:4:4.
inline constexpr std::uint64_t kMaxJpegCoefficientBytes = 192ull * 1024 * 1024;
// More scans than any real progressive JPEG has (a decoding-time bomb has thousands).
inline constexpr int kMaxJpegScans = 500;
// Quality the JPEG encoder uses when the caller passes none (its customary default).
inline constexpr int kDefaultJpegQuality = 75;

// The pixel format of a file as decoded, which decides the depth of the bitmap a
// photo becomes. `gdi` marks formats that are drawn at their own depth.
struct SourcePixelFormat {
  int bitsPerPixel = 0;  // depth in the file as decoded: 1, 4, 8 (indexed), 16, 24, 32, 48, 64
  bool indexed = false;  // pixels are palette indices
  bool alpha = false;    // the pixels carry an alpha channel (a PNG with alpha, a BMP with an alpha mask)
  bool gdi = false;      // 1/4/8-bit indexed, 16, 24 and 32-bit RGB and 32-bit ARGB
  friend bool operator==(const SourcePixelFormat&, const SourcePixelFormat&) = default;
};

// Size and format read from a file's header, before any pixel is decoded.
struct ImageHeader {
  int width = 0;   // as stored, before any orientation is applied
  int height = 0;
  SourcePixelFormat format;
  // How the stored picture is turned to stand upright, as EXIF numbers it (a JPEG's APP1
  // "Exif" IFD0 tag 0x0112): 1 as stored, 2 mirrored left-right, 3 turned 180°, 4 mirrored
  // top-bottom, 5 transposed, 6 turned 90° clockwise, 7 transversed, 8 turned 90°
  // anticlockwise. 1 for other formats, no tag, a value outside 1..8 or a damaged block.
  int orientation = 1;
};

// A decoded picture. `bitmap` has 24 bits for a 24-bit source, 32 bits with
// alpha for a source with alpha, and 32 bits without alpha for every other
// format (palettes, grey, 16-bit, 48-bit and CMYK are expanded to BGR).
struct DecodedImage {
  Bitmap bitmap;
  SourcePixelFormat format;
};

// Header of a JPEG, PNG, GIF or BMP in memory; nothing for another format, a
// damaged header or one over the size limits. Portable code shared by every backend,
// which calls it before allocating anything.
[[nodiscard]] std::optional<ImageHeader> ReadImageHeader(std::span<const std::uint8_t> data);

// The limit above that a file's header exceeds, named for a log line ("100 megapixels",
// ...); nothing when the file is within every limit, whether or not it decodes. A photo
// refused for a limit is not damaged: DecodeImage refuses it too, but it may be kept.
[[nodiscard]] std::optional<std::string_view> ExceededImageLimit(std::span<const std::uint8_t> data);
// The same for a file: its size against kMaxImageFileBytes, then its bytes' header.
// Nothing also when the file cannot be read.
[[nodiscard]] std::optional<std::string_view> ExceededImageFileLimit(WStringView path);

// Decodes a whole picture. With a minimum size the caller will resample to, a JPEG is
// decoded with DCT scaling to the smallest size that keeps 3/2 of it on both sides (never
// above its own size), and a picture whose bitmap would still be over 32 MB is reduced
// while it arrives by a whole factor that keeps the same headroom; 0 × 0 gives the full
// size. Nothing for an unknown format, a truncated or corrupt file, a header over the
// limits or one that the file's data cannot fill.
[[nodiscard]] std::optional<DecodedImage> DecodeImage(std::span<const std::uint8_t> data, int minWidth = 0,
                                                      int minHeight = 0);

// The whole file's bytes; nothing when it cannot be read or is over kMaxImageFileBytes.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> ReadImageFile(WStringView path);

// DecodeImage of a file's bytes; nothing when the file cannot be read.
[[nodiscard]] std::optional<DecodedImage> DecodeImageFile(WStringView path, int minWidth = 0, int minHeight = 0);

// JPEG bytes of a 24- or 32-bit bitmap (alpha ignored, 4:2:0); nothing for an empty bitmap or an encoder failure.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> EncodeJpeg(const Bitmap& bitmap,
                                                                  int quality = kDefaultJpegQuality);

// Largest APP1 payload a JPEG segment can carry (its length field is 16 bits and counts itself).
inline constexpr std::size_t kMaxApp1Bytes = 65533;

// The picture in `source` (a file's bytes in any format DecodeImage reads) as JPEG bytes at
// its full size, the same bytes EncodeJpeg gives for DecodeImage's bitmap, with `app1`
// (the payload of an APP1 segment, for example EXIF; empty for none) after the JFIF
// header. A JPEG source is decoded and encoded a band of rows at a time, so memory follows
// the output, not the picture's size. Nothing when decoding or encoding fails or `app1`
// is over kMaxApp1Bytes.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> TranscodeToJpeg(std::span<const std::uint8_t> source,
                                                                       std::span<const std::uint8_t> app1 = {},
                                                                       int quality = kDefaultJpegQuality);

// Writes EncodeJpeg's bytes to the file, replacing it; false when encoding or writing fails
// (a missing folder is not created).
[[nodiscard]] bool EncodeJpegFile(const Bitmap& bitmap, WStringView path, int quality = kDefaultJpegQuality);

}  // namespace platform
