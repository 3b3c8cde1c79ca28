// Windows bitmap files: BI_RGB with 1, 4, 8, 16, 24 or 32 bits, BI_BITFIELDS with
// 16 or 32 bits, BI_RLE8 and BI_RLE4, under a core (12-byte) or an info header (40..124 bytes).

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

#include "platform/common/image_formats.h"

namespace platform::image_formats {
namespace {

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiRle4 = 2;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kBiAlphaBitfields = 6;
constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::uint32_t kCoreHeaderBytes = 12;
constexpr std::uint32_t kInfoHeaderBytes = 40;
constexpr std::uint32_t kLargestHeaderBytes = 124;  // BITMAPV5HEADER
// A run-length code of two bytes paints at most 255 pixels: a picture this much larger than
// its coded data cannot be filled by it (delta codes skip pixels, which stay colour 0).
constexpr std::uint64_t kRlePixelsPerByte = 128;
// Pixels a run-length file may declare whatever its data (16 MB as a bitmap).
constexpr std::uint64_t kFreeRlePixels = 4'000'000;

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

// The header's size, width and height (positive, with the row order); false when the
// header is not a BMP's or does not lie wholly inside the file.
bool ReadSize(std::span<const std::uint8_t> data, std::uint32_t& headerSize, std::int64_t& width,
              std::int64_t& height, bool& topDown) {
  if (data.size() < kFileHeaderBytes + 4 || data[0] != 'B' || data[1] != 'M') return false;
  const std::uint8_t* h = data.data() + kFileHeaderBytes;
  headerSize = U32(h);
  if (headerSize != kCoreHeaderBytes && (headerSize < kInfoHeaderBytes || headerSize > kLargestHeaderBytes))
    return false;
  if (data.size() < kFileHeaderBytes + headerSize) return false;  // a header that says it is longer than the file
  if (headerSize == kCoreHeaderBytes) {
    width = U16(h + 4);
    height = U16(h + 6);
  } else {
    width = static_cast<std::int32_t>(U32(h + 4));
    height = static_cast<std::int32_t>(U32(h + 8));
  }
  topDown = height < 0;
  if (topDown) height = -height;
  return true;
}

std::optional<BmpInfo> ParseHeader(std::span<const std::uint8_t> data) {
  BmpInfo info;
  std::uint32_t headerSize = 0;
  std::int64_t width = 0, height = 0;
  if (!ReadSize(data, headerSize, width, height, info.topDown)) return std::nullopt;
  info.pixelOffset = U32(data.data() + 10);
  const std::uint8_t* h = data.data() + kFileHeaderBytes;
  if (headerSize == kCoreHeaderBytes) {
    info.bits = U16(h + 10);
  } else {
    info.bits = U16(h + 14);
    info.compression = U32(h + 16);
  }
  if (!WithinImageLimits(width, height)) return std::nullopt;
  info.width = static_cast<int>(width);
  info.height = static_cast<int>(height);

  std::size_t tableAt = kFileHeaderBytes + headerSize;
  if (info.compression == kBiBitfields || info.compression == kBiAlphaBitfields) {
    if (info.bits != 16 && info.bits != 32) return std::nullopt;
    const int maskCount = info.compression == kBiAlphaBitfields ? 4 : 3;
    if (headerSize >= 52) {  // V2..V5 headers carry the masks themselves
      for (int i = 0; i < 4 && 40 + 4 * i + 4 <= static_cast<int>(headerSize); ++i) info.masks[i] = U32(h + 40 + 4 * i);
    } else {
      if (data.size() < tableAt + 4 * maskCount) return std::nullopt;
      for (int i = 0; i < maskCount; ++i) info.masks[i] = U32(data.data() + tableAt + 4 * i);
      tableAt += 4 * maskCount;
    }
    if (info.masks[0] == 0 && info.masks[1] == 0 && info.masks[2] == 0) return std::nullopt;
  } else if (info.compression == kBiRgb) {
    if (info.bits == 16) {
      info.masks[0] = 0x7C00, info.masks[1] = 0x03E0, info.masks[2] = 0x001F;
    } else if (info.bits != 1 && info.bits != 4 && info.bits != 8 && info.bits != 24 && info.bits != 32) {
      return std::nullopt;
    }
  } else if (info.compression == kBiRle8 || info.compression == kBiRle4) {
    // Run-length rows are stored bottom-up only.
    if (info.bits != (info.compression == kBiRle8 ? 8 : 4) || info.topDown) return std::nullopt;
  } else {
    return std::nullopt;  // embedded JPEG/PNG bitmaps are not read
  }

  if (info.bits <= 8) {
    const std::uint64_t declared = headerSize == kCoreHeaderBytes ? 0 : U32(h + 32);
    const std::uint32_t maxColours = 1u << info.bits;
    const std::size_t entryBytes = headerSize == kCoreHeaderBytes ? 3 : 4;
    // A palette that says it is longer than the file is a damaged header; entries past
    // the depth's colours are never used.
    if (data.size() < tableAt + declared * entryBytes) return std::nullopt;
    const std::uint32_t colours =
        declared == 0 || declared > maxColours ? maxColours : static_cast<std::uint32_t>(declared);
    if (data.size() < tableAt + colours * entryBytes) return std::nullopt;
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

bool RunLength(const BmpInfo& info) { return info.compression == kBiRle8 || info.compression == kBiRle4; }

bool RowsPresent(std::span<const std::uint8_t> data, const BmpInfo& info) {
  if (RunLength(info)) {
    if (info.pixelOffset >= data.size()) return false;
    const std::uint64_t pixels = static_cast<std::uint64_t>(info.width) * info.height;
    return pixels <= (data.size() - info.pixelOffset) * kRlePixelsPerByte + kFreeRlePixels;
  }
  const std::size_t stride = static_cast<std::size_t>(Bitmap::RowPitch(info.width, info.bits));
  return info.pixelOffset <= data.size() &&
         (data.size() - info.pixelOffset) / stride >= static_cast<std::size_t>(info.height);
}

// The palette indices of a run-length picture, bottom row first, one byte each; pixels no
// code reaches (after a delta, an end of line or the end of the picture) are index 0.
// Nothing when a run or a delta leaves the picture or the data ends before the last row.
std::optional<std::vector<std::uint8_t>> DecodeRunLength(std::span<const std::uint8_t> data, const BmpInfo& info) {
  const bool four = info.compression == kBiRle4;
  const std::size_t width = static_cast<std::size_t>(info.width), height = static_cast<std::size_t>(info.height);
  std::vector<std::uint8_t> indices(width * height, 0);
  std::size_t pos = info.pixelOffset, x = 0, y = 0;
  auto put = [&](std::size_t count, auto pixel) {
    if (y >= height || count > width - x) return false;  // a run that leaves the picture
    std::uint8_t* out = indices.data() + y * width + x;
    for (std::size_t i = 0; i < count; ++i) out[i] = pixel(i);
    x += count;
    return true;
  };
  for (;;) {
    if (data.size() - pos < 2) return y >= height ? std::optional(std::move(indices)) : std::nullopt;
    const std::uint8_t count = data[pos], value = data[pos + 1];
    pos += 2;
    if (count > 0) {  // a run of one index (RLE4: two alternating ones)
      if (!put(count, [&](std::size_t i) { return four ? (i % 2 == 0 ? value >> 4 : value & 15) : value; }))
        return std::nullopt;
    } else if (value == 0) {  // end of line
      x = 0, ++y;
    } else if (value == 1) {  // end of the picture
      return indices;
    } else if (value == 2) {  // delta: right and up
      if (data.size() - pos < 2) return std::nullopt;
      const std::size_t dx = data[pos], dy = data[pos + 1];
      pos += 2;
      if (dx > width - x || dy > height - y || (y + dy == height && dx > 0)) return std::nullopt;
      x += dx, y += dy;
    } else {  // `value` indices stored as they are, padded to a whole 16-bit word
      const std::size_t bytes = four ? (value + 1u) / 2 : value;
      if (data.size() - pos < bytes) return std::nullopt;
      const std::uint8_t* stored = data.data() + pos;
      if (!put(value, [&](std::size_t i) { return four ? (i % 2 == 0 ? stored[i / 2] >> 4 : stored[i / 2] & 15) : stored[i]; }))
        return std::nullopt;
      pos += (bytes + 1) & ~std::size_t{1};
      pos = std::min(pos, data.size());
    }
  }
}

}  // namespace

std::optional<std::string_view> BmpLimit(std::span<const std::uint8_t> data) {
  std::uint32_t headerSize = 0;
  std::int64_t width = 0, height = 0;
  bool topDown = false;
  if (!ReadSize(data, headerSize, width, height, topDown)) return std::nullopt;
  return SizeLimit(width, height);
}

bool BmpDataHoldsImage(std::span<const std::uint8_t> data) {
  auto info = ParseHeader(data);
  return info && RowsPresent(data, *info);
}

std::optional<ImageHeader> ReadBmpHeader(std::span<const std::uint8_t> data) {
  auto info = ParseHeader(data);
  if (!info) return std::nullopt;
  return ImageHeader{info->width, info->height, info->format};
}

std::optional<SourcePixelFormat> DecodeBmpRows(std::span<const std::uint8_t> data, RowSink& sink) {
  auto parsed = ParseHeader(data);
  if (!parsed || !RowsPresent(data, *parsed)) return std::nullopt;  // damaged, or truncated pixel data
  const BmpInfo& info = *parsed;
  const std::size_t stride = static_cast<std::size_t>(Bitmap::RowPitch(info.width, info.bits));
  const bool keep24 = info.bits == 24;
  const int outBytes = keep24 ? 3 : 4;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(info.width) * outBytes);
  const bool plainMasks = info.bits == 32 && info.masks[0] == 0 && info.masks[1] == 0 && info.masks[2] == 0;
  if (RunLength(info)) {
    const auto indices = DecodeRunLength(data, info);
    if (!indices) return std::nullopt;
    sink.Start(info.width, info.height, outBytes, false);
    for (int y = 0; y < info.height; ++y) {
      const std::uint8_t* src = indices->data() + static_cast<std::size_t>(info.width) * (info.height - 1 - y);
      for (int x = 0; x < info.width; ++x) std::memcpy(row.data() + 4 * x, &info.palette[src[x]], 4);
      sink.Row(row.data());
    }
    return info.format;
  }
  sink.Start(info.width, info.height, outBytes, info.format.alpha);
  for (int y = 0; y < info.height; ++y) {
    const std::uint8_t* src = data.data() + info.pixelOffset + stride * (info.topDown ? y : info.height - 1 - y);
    if (keep24 || plainMasks) {  // stored as the bitmap keeps them: BGR, or BGR and a fourth byte
      sink.Row(src);
      continue;
    }
    for (int x = 0; x < info.width; ++x) {
      std::uint8_t* out = row.data() + 4 * x;
      if (info.bits <= 8) {
        const int perByte = 8 / info.bits;
        const int shift = 8 - info.bits * (1 + x % perByte);
        const std::uint32_t index = (src[x / perByte] >> shift) & ((1u << info.bits) - 1);
        std::memcpy(out, &info.palette[index], 4);
      } else {
        const std::uint32_t pixel = info.bits == 16 ? U16(src + 2 * x) : U32(src + 4 * x);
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
