// First frame of a GIF: header, colour tables, extensions skipped, LZW image data.

#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "platform/common/image_formats.h"

namespace platform::image_formats {
namespace {

// LZW codes are at most 12 bits wide in a GIF.
constexpr int kMaxLzwCodes = 4096;
// A code of w bits stands for at most 2^w pixels (the table has fewer entries than that
// while codes are w bits wide), so one byte of LZW data yields at most 8 × 4096 / 12 pixels.
constexpr std::uint64_t kLzwMaxPixelsPerByte = 8 * 4096 / 12 + 1;
// A logical screen this large is accepted around any first image (16 MB as a bitmap);
// beyond it the screen must be one the image data could fill.
constexpr std::uint64_t kFreeScreenPixels = 4'000'000;
// The minimum code size byte is 2..8 for real files; 11 still leaves room for two codes.
constexpr int kMaxLzwMinCodeSize = 11;

struct Reader {
  std::span<const std::uint8_t> data;
  std::size_t pos = 0;
  [[nodiscard]] bool Has(std::size_t n) const { return data.size() - pos >= n; }
  std::uint8_t U8() { return data[pos++]; }
  std::uint16_t U16() {
    std::uint16_t v = static_cast<std::uint16_t>(data[pos] | (data[pos + 1] << 8));
    pos += 2;
    return v;
  }
};

struct Screen {
  int width = 0;
  int height = 0;
  int background = 0;
  std::array<std::uint32_t, 256> palette{};  // 0x00RRGGBB
  int paletteSize = 0;
};

bool ReadPalette(Reader& r, int entries, std::array<std::uint32_t, 256>& palette) {
  if (!r.Has(static_cast<std::size_t>(entries) * 3)) return false;
  for (int i = 0; i < entries; ++i) {
    std::uint32_t red = r.U8(), green = r.U8(), blue = r.U8();
    palette[i] = (red << 16) | (green << 8) | blue;
  }
  return true;
}

bool ReadScreen(Reader& r, Screen& screen) {
  if (!r.Has(13)) return false;
  if (std::memcmp(r.data.data(), "GIF87a", 6) != 0 && std::memcmp(r.data.data(), "GIF89a", 6) != 0) return false;
  r.pos = 6;
  screen.width = r.U16();
  screen.height = r.U16();
  std::uint8_t flags = r.U8();
  screen.background = r.U8();
  r.U8();  // aspect ratio
  if (!WithinImageLimits(screen.width, screen.height)) return false;
  if (flags & 0x80) {
    screen.paletteSize = 2 << (flags & 7);
    if (!ReadPalette(r, screen.paletteSize, screen.palette)) return false;
  }
  return true;
}

bool SkipSubBlocks(Reader& r) {
  for (;;) {
    if (!r.Has(1)) return false;
    std::uint8_t n = r.U8();
    if (n == 0) return true;
    if (!r.Has(n)) return false;
    r.pos += n;
  }
}

// LZW decoding of the image's sub-blocks into width × height palette indices.
bool DecodeLzw(Reader& r, int minCodeSize, std::vector<std::uint8_t>& out) {
  if (minCodeSize < 1 || minCodeSize > kMaxLzwMinCodeSize) return false;
  const int clear = 1 << minCodeSize;
  const int end = clear + 1;
  std::vector<std::uint16_t> prefix(kMaxLzwCodes);
  std::vector<std::uint8_t> suffix(kMaxLzwCodes), first(kMaxLzwCodes);
  std::vector<std::uint8_t> stack(kMaxLzwCodes + 1);
  for (int i = 0; i < clear; ++i) {
    suffix[i] = static_cast<std::uint8_t>(i);
    first[i] = static_cast<std::uint8_t>(i);
  }
  int codeSize = minCodeSize + 1;
  int next = clear + 2;
  int previous = -1;
  std::uint32_t bits = 0;
  int bitCount = 0;
  std::size_t written = 0;
  const std::size_t total = out.size();
  bool ended = false;
  for (;;) {
    if (!r.Has(1)) return false;
    std::uint8_t blockSize = r.U8();
    if (blockSize == 0) break;
    if (!r.Has(blockSize)) return false;
    for (int i = 0; i < blockSize; ++i) {
      std::uint8_t byte = r.U8();
      if (ended) continue;
      bits |= static_cast<std::uint32_t>(byte) << bitCount;
      bitCount += 8;
      while (!ended && bitCount >= codeSize) {
        int code = static_cast<int>(bits & ((1u << codeSize) - 1));
        bits >>= codeSize;
        bitCount -= codeSize;
        if (code == clear) {
          codeSize = minCodeSize + 1;
          next = clear + 2;
          previous = -1;
          continue;
        }
        if (code == end) {
          ended = true;
          break;
        }
        int depth = 0;
        int walk = code;
        std::uint8_t firstByte;
        if (previous < 0) {
          if (code >= clear) return false;  // the first code after a clear is a literal
          firstByte = first[code];
        } else if (code < next) {
          firstByte = first[code];
        } else if (code == next) {
          firstByte = first[previous];
          stack[depth++] = firstByte;  // the new string is the previous one plus its own first byte
          walk = previous;
        } else {
          return false;  // a code that is not in the table yet
        }
        while (walk >= clear) {
          stack[depth++] = suffix[walk];
          walk = prefix[walk];
        }
        stack[depth++] = static_cast<std::uint8_t>(walk);
        while (depth > 0 && written < total) out[written++] = stack[--depth];
        if (previous >= 0 && next < kMaxLzwCodes) {
          prefix[next] = static_cast<std::uint16_t>(previous);
          suffix[next] = firstByte;
          first[next] = first[previous];
          ++next;
          if (next == (1 << codeSize) && codeSize < 12) ++codeSize;
        }
        previous = code;
        if (written == total) ended = true;
      }
    }
  }
  return written == total;
}

// The first image's descriptor, after the extensions before it; the reader then stands
// at its LZW data.
struct Frame {
  int left = 0, top = 0, width = 0, height = 0;
  std::uint8_t flags = 0;
  int minCodeSize = 0;
  std::array<std::uint32_t, 256> palette{};
};

std::optional<Frame> ReadFirstFrame(Reader& r, const Screen& screen) {
  for (;;) {
    if (!r.Has(1)) return std::nullopt;
    std::uint8_t introducer = r.U8();
    if (introducer == 0x21) {  // extension: label, then sub-blocks
      if (!r.Has(1)) return std::nullopt;
      r.U8();
      if (!SkipSubBlocks(r)) return std::nullopt;
      continue;
    }
    if (introducer != 0x2C) return std::nullopt;  // trailer or garbage before any image
    if (!r.Has(9)) return std::nullopt;
    Frame frame;
    frame.left = r.U16(), frame.top = r.U16(), frame.width = r.U16(), frame.height = r.U16();
    frame.flags = r.U8();
    frame.palette = screen.palette;
    if (frame.flags & 0x80) {
      if (!ReadPalette(r, 2 << (frame.flags & 7), frame.palette)) return std::nullopt;
    }
    if (!r.Has(1)) return std::nullopt;
    frame.minCodeSize = r.U8();
    if (!WithinImageLimits(frame.width == 0 ? 1 : frame.width, frame.height == 0 ? 1 : frame.height))
      return std::nullopt;
    return frame;
  }
}

}  // namespace

bool GifDataHoldsImage(std::span<const std::uint8_t> data) {
  Reader r{data};
  Screen screen;
  if (!ReadScreen(r, screen)) return false;
  const auto frame = ReadFirstFrame(r, screen);
  if (!frame) return false;
  std::uint64_t payload = 0;
  for (;;) {
    if (!r.Has(1)) return false;
    const std::uint8_t n = r.U8();
    if (n == 0) break;
    if (!r.Has(n)) return false;  // cut off inside the image data
    r.pos += n;
    payload += n;
  }
  const std::uint64_t reach = payload * kLzwMaxPixelsPerByte;
  return static_cast<std::uint64_t>(frame->width) * frame->height <= reach + kMaxLzwCodes &&
         static_cast<std::uint64_t>(screen.width) * screen.height <= reach + kFreeScreenPixels;
}

std::optional<ImageHeader> ReadGifHeader(std::span<const std::uint8_t> data) {
  Reader r{data};
  Screen screen;
  if (!ReadScreen(r, screen)) return std::nullopt;
  return ImageHeader{screen.width, screen.height, {8, true, false, true}};
}

std::optional<DecodedImage> DecodeGif(std::span<const std::uint8_t> data) try {
  Reader r{data};
  Screen screen;
  if (!ReadScreen(r, screen)) return std::nullopt;
  const auto frame = ReadFirstFrame(r, screen);
  if (!frame) return std::nullopt;
  const int left = frame->left, top = frame->top, width = frame->width, height = frame->height;
  const std::uint8_t flags = frame->flags;
  const std::array<std::uint32_t, 256>& palette = frame->palette;
  std::vector<std::uint8_t> indices(static_cast<std::size_t>(width) * height);
  if (!DecodeLzw(r, frame->minCodeSize, indices)) return std::nullopt;

  DecodedImage image{Bitmap(screen.width, screen.height, 32), {8, true, false, true}};
  const std::uint32_t background = screen.palette[screen.background & 0xFF];
  for (int y = 0; y < screen.height; ++y) {
    std::uint8_t* row = image.bitmap.row(y);
    for (int x = 0; x < screen.width; ++x) std::memcpy(row + 4 * x, &background, 4);
  }
  // Interlaced rows come in four passes: every 8th from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
  static constexpr int kPassStart[4] = {0, 4, 2, 1};
  static constexpr int kPassStep[4] = {8, 8, 4, 2};
  int sourceRow = 0;
  for (int pass = 0; pass < ((flags & 0x40) ? 4 : 1); ++pass) {
    const int start = (flags & 0x40) ? kPassStart[pass] : 0;
    const int step = (flags & 0x40) ? kPassStep[pass] : 1;
    for (int y = start; y < height; y += step, ++sourceRow) {
      const int targetY = top + y;
      if (targetY >= screen.height) continue;
      std::uint8_t* row = image.bitmap.row(targetY);
      const std::uint8_t* source = indices.data() + static_cast<std::size_t>(sourceRow) * width;
      for (int x = 0; x < width && left + x < screen.width; ++x) {
        const std::uint32_t colour = palette[source[x]];  // 0x00RRGGBB is B, G, R, 0 in memory
        std::memcpy(row + 4 * (left + x), &colour, 4);
      }
    }
  }
  return image;
} catch (const std::bad_alloc&) {
  return std::nullopt;
}

}  // namespace platform::image_formats
