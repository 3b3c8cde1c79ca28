// Windows bitmap files: BI_RGB with 1, 4, 8, 16, 24 or 32 bits, BI_BITFIELDS with
// 16 or 32 bits, under a core (12-byte) or an info header (40..124 bytes).

#include <bit>
#include <cstring>
#include <new>
#include <vector>

#include "platform/common/image_formats.h"

namespace platform::image_formats {
namespace {

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kBiAlphaBitfields = 6;
constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::uint32_t kCoreHeaderBytes = 12;
constexpr std::uint32_t kInfoHeaderBytes = 40;

// Builds the value byte by byte, so neither the alignment of p nor the byte order of the machine
// matters. The caller must have checked that four bytes are there.
std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

struct BmpInfo {
  int width = 0;
  int height = 0;  // always positive; topDown tells the row order
  bool topDown = false;
  int bits = 0;
  std::uint32_t compression = kBiRgb;
  // All zero for palette images and for 24-bit and 32-bit BI_RGB, whose pixels need no unpacking
  // by mask.
  std::uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  std::vector<std::uint32_t> palette;      // 0x00RRGGBB
  std::size_t pixelOffset = 0;
  SourcePixelFormat format;
};

// Checks everything up to the pixels: sizes, compression, masks and palette. Whether the pixel
// rows are in the data is left to RowsPresent, so a header can be read from a truncated file.
std::optional<BmpInfo> ParseHeader(std::span<const std::uint8_t> data) {
  // The 4 extra bytes are the header's own size field, which is read before the full header is
  // known to be present.
  if (data.size() < kFileHeaderBytes + 4 || data[0] != 'B' || data[1] != 'M') return std::nullopt;
  BmpInfo info;
  info.pixelOffset = U32(data.data() + 10);
  const std::uint8_t* h = data.data() + kFileHeaderBytes;
  const std::uint32_t headerSize = U32(h);
  if (headerSize != kCoreHeaderBytes && (headerSize < kInfoHeaderBytes || headerSize > 124)) return std::nullopt;
  if (data.size() < kFileHeaderBytes + headerSize) return std::nullopt;
  // 64 bits wide so that negating the lowest 32-bit height, -2147483648, does not overflow; the
  // limit check below then runs on the true value.
  std::int64_t width, height;
  if (headerSize == kCoreHeaderBytes) {
    width = U16(h + 4);
    height = U16(h + 6);
    info.bits = U16(h + 10);
  } else {
    width = static_cast<std::int32_t>(U32(h + 4));
    height = static_cast<std::int32_t>(U32(h + 8));
    info.bits = U16(h + 14);
    info.compression = U32(h + 16);
  }
  if (height < 0) {
    info.topDown = true;
    height = -height;
  }
  if (!WithinImageLimits(width, height)) return std::nullopt;
  info.width = static_cast<int>(width);
  info.height = static_cast<int>(height);

  std::size_t tableAt = kFileHeaderBytes + headerSize;
  if (info.compression == kBiBitfields || info.compression == kBiAlphaBitfields) {
    if (info.bits != 16 && info.bits != 32) return std::nullopt;
    const int maskCount = info.compression == kBiAlphaBitfields ? 4 : 3;
    if (headerSize >= 52) {  // V2..V5 headers carry the masks themselves
      // The bound on headerSize decides whether there is an alpha mask: 52 bytes hold three masks,
      // 56 or more hold four.
      for (int i = 0; i < 4 && 40 + 4 * i + 4 <= static_cast<int>(headerSize); ++i) info.masks[i] = U32(h + 40 + 4 * i);
    } else {
      if (data.size() < tableAt + 4 * maskCount) return std::nullopt;
      for (int i = 0; i < maskCount; ++i) info.masks[i] = U32(data.data() + tableAt + 4 * i);
      tableAt += 4 * maskCount;
    }
    // With this refusal, three zero colour masks can only mean BI_RGB, which DecodeBmpRows relies
    // on to pass 32-bit rows through unchanged.
    if (info.masks[0] == 0 && info.masks[1] == 0 && info.masks[2] == 0) return std::nullopt;
  } else if (info.compression == kBiRgb) {
    if (info.bits == 16) {
      // 16-bit pixels without masks of their own hold five bits per channel, with the top bit
      // unused.
      info.masks[0] = 0x7C00, info.masks[1] = 0x03E0, info.masks[2] = 0x001F;
    } else if (info.bits != 1 && info.bits != 4 && info.bits != 8 && info.bits != 24 && info.bits != 32) {
      return std::nullopt;
    }
  } else {
    return std::nullopt;  // run-length and embedded JPEG/PNG bitmaps are not read
  }

  if (info.bits <= 8) {
    std::uint32_t colours = headerSize == kCoreHeaderBytes ? 0 : U32(h + 32);
    const std::uint32_t maxColours = 1u << info.bits;
    // A count of 0 means a full table. A larger count than the depth allows is cut down, so the
    // copy below stays inside the palette.
    if (colours == 0 || colours > maxColours) colours = maxColours;
    const std::size_t entryBytes = headerSize == kCoreHeaderBytes ? 3 : 4;
    if (data.size() < tableAt + colours * entryBytes) return std::nullopt;
    // Sized for every index the depth can express, not just the colours stored: a 4-bit image with
    // 10 colours gets 16 entries, the last 6 black. The decoder can therefore look up any index
    // without a check.
    info.palette.assign(maxColours, 0);
    for (std::uint32_t i = 0; i < colours; ++i) {
      const std::uint8_t* e = data.data() + tableAt + i * entryBytes;
      info.palette[i] = (static_cast<std::uint32_t>(e[2]) << 16) | (e[1] << 8) | e[0];
    }
    info.format = {info.bits, true, false, true};
  } else {
    const bool alpha = info.masks[3] != 0;
    info.format = {info.bits, false, alpha, true};
  }
  return info;
}

// Channel value of a masked pixel scaled to 0..255.
std::uint8_t Channel(std::uint32_t pixel, std::uint32_t mask) {
  if (mask == 0) return 0;
  // A zero mask must have returned by now, since shifting by 32 is undefined. For mask 0x7C00 the
  // shift is 10 and max 31, so a field of 16 gives (16 * 255 + 15) / 31 = 132; adding max / 2
  // rounds to the nearest value.
  const int shift = std::countr_zero(mask);
  const std::uint32_t max = mask >> shift;
  const std::uint32_t value = (pixel & mask) >> shift;
  return static_cast<std::uint8_t>((value * 255 + max / 2) / max);
}

// Compares by division so that no product of stride and height is needed, and subtracts only after
// the offset is known to lie inside the data. The stride includes padding: a 24-bit row 3 pixels
// wide takes 12 bytes, not 9, and the last row must have its padding too.
bool RowsPresent(std::span<const std::uint8_t> data, const BmpInfo& info) {
  const std::size_t stride = static_cast<std::size_t>(Bitmap::RowPitch(info.width, info.bits));
  return info.pixelOffset <= data.size() &&
         (data.size() - info.pixelOffset) / stride >= static_cast<std::size_t>(info.height);
}

}  // namespace

bool BmpDataHoldsImage(std::span<const std::uint8_t> data) {
  auto info = ParseHeader(data);
  return info && RowsPresent(data, *info);
}

std::optional<ImageHeader> ReadBmpHeader(std::span<const std::uint8_t> data) {
  auto info = ParseHeader(data);
  if (!info) return std::nullopt;
  return ImageHeader{info->width, info->height, info->format};
}

// Hands the sink its rows from top to bottom whatever order the file stores them in. All checks
// come before Start, so a refused file leaves the sink untouched.
std::optional<SourcePixelFormat> DecodeBmpRows(std::span<const std::uint8_t> data, RowSink& sink) {
  auto parsed = ParseHeader(data);
  if (!parsed || !RowsPresent(data, *parsed)) return std::nullopt;  // damaged, or truncated pixel data
  const BmpInfo& info = *parsed;
  const std::size_t stride = static_cast<std::size_t>(Bitmap::RowPitch(info.width, info.bits));
  const bool keep24 = info.bits == 24;
  const int outBytes = keep24 ? 3 : 4;
  sink.Start(info.width, info.height, outBytes, info.format.alpha);
  // One buffer serves every converted row, so a sink has to use or copy a row before Row returns.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(info.width) * outBytes);
  const bool plainMasks = info.bits == 32 && info.masks[0] == 0 && info.masks[1] == 0 && info.masks[2] == 0;
  for (int y = 0; y < info.height; ++y) {
    // In a bottom-up file of 10 rows, y = 0 reads stored row 9 and y = 9 reads stored row 0.
    const std::uint8_t* src = data.data() + info.pixelOffset + stride * (info.topDown ? y : info.height - 1 - y);
    if (keep24 || plainMasks) {  // stored as the bitmap keeps them: BGR, or BGR and a fourth byte
      sink.Row(src);
      continue;
    }
    for (int x = 0; x < info.width; ++x) {
      std::uint8_t* out = row.data() + 4 * x;
      if (info.bits <= 8) {
        const int perByte = 8 / info.bits;
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 0 shifts by 4 and x = 1 by
        // 0; at 1 bit, x = 10 reads byte 1 with a shift of 5.
        const int shift = 8 - info.bits * (1 + x % perByte);
        const std::uint32_t index = (src[x / perByte] >> shift) & ((1u << info.bits) - 1);
        std::memcpy(out, &info.palette[index], 4);
      } else {
        const std::uint32_t pixel = info.bits == 16 ? U16(src + 2 * x) : U32(src + 4 * x);
        // The masks are ordered red, green, blue while the output is B, G, R, so the indices run
        // backwards.
        out[0] = Channel(pixel, info.masks[2]);
        out[1] = Channel(pixel, info.masks[1]);
        out[2] = Channel(pixel, info.masks[0]);
        out[3] = info.masks[3] ? Channel(pixel, info.masks[3]) : 0;
      }
    }
    sink.Row(row.data());
  }
  return info.format;
}

// Collects the rows in a bitmap. Running out of memory counts as an undecodable image here,
// whereas DecodeBmpRows lets std::bad_alloc through to its caller.
std::optional<DecodedImage> DecodeBmp(std::span<const std::uint8_t> data) try {
  BitmapSink sink;
  const auto format = DecodeBmpRows(data, sink);
  if (!format) return std::nullopt;
  return DecodedImage{sink.Take(), *format};
} catch (const std::bad_alloc&) {
  return std::nullopt;
}

}  // namespace platform::image_formats
