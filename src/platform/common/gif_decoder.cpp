// First frame of a GIF: header, colour tables, extensions skipped, LZW image data.

#include <algorithm>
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

// LZW decoding of the image's sub-blocks, a number of palette indices at a time.
class LzwStream {
 public:
  LzwStream(Reader& r, int minCodeSize)
      : r_(r), minCodeSize_(std::clamp(minCodeSize, 1, kMaxLzwMinCodeSize)), clear_(1 << minCodeSize_), end_(clear_ + 1), prefix_(kMaxLzwCodes),
        suffix_(kMaxLzwCodes), first_(kMaxLzwCodes), stack_(kMaxLzwCodes + 1) {
    valid_ = minCodeSize >= 1 && minCodeSize <= kMaxLzwMinCodeSize;
    if (!valid_) return;
    for (int i = 0; i < clear_; ++i) {
      suffix_[i] = static_cast<std::uint8_t>(i);
      first_[i] = static_cast<std::uint8_t>(i);
    }
    Reset();
  }

  // The next n indices; false when the data ends or is damaged first.
  [[nodiscard]] bool Read(std::uint8_t* out, std::size_t n) {
    while (n > 0) {
      if (depth_ > 0) {
        *out++ = stack_[--depth_];
        --n;
        continue;
      }
      if (!valid_ || !NextString()) return false;
    }
    return true;
  }

  // After the last pixel: the rest of the data up to its terminator, which must be there.
  [[nodiscard]] bool Finish() {
    if (terminated_) return true;
    r_.pos += blockLeft_;
    for (;;) {
      if (!r_.Has(1)) return false;
      const std::uint8_t n = r_.U8();
      if (n == 0) return true;
      if (!r_.Has(n)) return false;
      r_.pos += n;
    }
  }

 private:
  void Reset() {
    codeSize_ = minCodeSize_ + 1;
    next_ = clear_ + 2;
    previous_ = -1;
  }

  bool NextByte(std::uint8_t& byte) {
    if (blockLeft_ == 0) {
      if (terminated_ || !r_.Has(1)) return false;
      blockLeft_ = r_.U8();
      if (blockLeft_ == 0) {
        terminated_ = true;
        return false;
      }
      if (!r_.Has(blockLeft_)) return false;
    }
    --blockLeft_;
    byte = r_.U8();
    return true;
  }

  // Decodes codes up to the next string, which is left reversed on the stack.
  bool NextString() {
    for (;;) {
      while (bitCount_ < codeSize_) {
        std::uint8_t byte;
        if (!NextByte(byte)) return false;
        bits_ |= static_cast<std::uint32_t>(byte) << bitCount_;
        bitCount_ += 8;
      }
      const int code = static_cast<int>(bits_ & ((1u << codeSize_) - 1));
      bits_ >>= codeSize_;
      bitCount_ -= codeSize_;
      if (code == clear_) {
        Reset();
        continue;
      }
      if (code == end_) return false;  // the image ends before its last pixel
      int walk = code;
      std::uint8_t firstByte;
      if (previous_ < 0) {
        if (code >= clear_) return false;  // the first code after a clear is a literal
        firstByte = first_[code];
      } else if (code < next_) {
        firstByte = first_[code];
      } else if (code == next_) {
        firstByte = first_[previous_];
        stack_[depth_++] = firstByte;  // the new string is the previous one plus its own first byte
        walk = previous_;
      } else {
        return false;  // a code that is not in the table yet
      }
      while (walk >= clear_) {
        stack_[depth_++] = suffix_[walk];
        walk = prefix_[walk];
      }
      stack_[depth_++] = static_cast<std::uint8_t>(walk);
      if (previous_ >= 0 && next_ < kMaxLzwCodes) {
        prefix_[next_] = static_cast<std::uint16_t>(previous_);
        suffix_[next_] = firstByte;
        first_[next_] = first_[previous_];
        ++next_;
        if (next_ == (1 << codeSize_) && codeSize_ < 12) ++codeSize_;
      }
      previous_ = code;
      return true;
    }
  }

  Reader& r_;
  int minCodeSize_, clear_, end_;
  bool valid_ = false;
  std::vector<std::uint16_t> prefix_;
  std::vector<std::uint8_t> suffix_, first_, stack_;
  int depth_ = 0;
  int codeSize_ = 0, next_ = 0, previous_ = -1;
  std::uint32_t bits_ = 0;
  int bitCount_ = 0;
  std::size_t blockLeft_ = 0;
  bool terminated_ = false;
};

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

std::optional<SourcePixelFormat> DecodeGifRows(std::span<const std::uint8_t> data, RowSink& sink) {
  Reader r{data};
  Screen screen;
  if (!ReadScreen(r, screen)) return std::nullopt;
  const auto frame = ReadFirstFrame(r, screen);
  if (!frame) return std::nullopt;
  const int left = frame->left, top = frame->top, width = frame->width, height = frame->height;
  const bool interlaced = (frame->flags & 0x40) != 0;
  const std::size_t framePixels = static_cast<std::size_t>(width) * height;
  if (interlaced && framePixels > kFullDecodeBudgetBytes) return std::nullopt;  // its rows must all be kept
  LzwStream lzw(r, frame->minCodeSize);
  // An interlaced image comes in four passes: every 8th row from 0, every 8th from 4, every
  // 4th from 2, every 2nd from 1; it is read whole first. Other images are read row by row.
  std::vector<std::uint8_t> indices(interlaced ? framePixels : static_cast<std::size_t>(width));
  std::vector<int> storedRow;  // where each row of an interlaced image lies in `indices`
  if (interlaced) {
    if (!lzw.Read(indices.data(), framePixels)) return std::nullopt;
    static constexpr int kPassStart[4] = {0, 4, 2, 1};
    static constexpr int kPassStep[4] = {8, 8, 4, 2};
    storedRow.resize(height);
    int sourceRow = 0;
    for (int pass = 0; pass < 4; ++pass)
      for (int y = kPassStart[pass]; y < height; y += kPassStep[pass]) storedRow[y] = sourceRow++;
  }
  sink.Start(screen.width, screen.height, 4, false);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(screen.width) * 4);
  const std::uint32_t background = screen.palette[screen.background & 0xFF];
  for (int y = 0; y < screen.height; ++y) {
    for (int x = 0; x < screen.width; ++x) std::memcpy(row.data() + 4 * x, &background, 4);
    if (y >= top && y - top < height) {
      const std::uint8_t* source = indices.data();
      if (interlaced) {
        source += static_cast<std::size_t>(storedRow[y - top]) * width;
      } else if (!lzw.Read(indices.data(), static_cast<std::size_t>(width))) {
        return std::nullopt;
      }
      for (int x = 0; x < width && left + x < screen.width; ++x) {
        const std::uint32_t colour = frame->palette[source[x]];  // 0x00RRGGBB is B, G, R, 0 in memory
        std::memcpy(row.data() + 4 * (left + x), &colour, 4);
      }
    }
    sink.Row(row.data());
  }
  // Rows of the image below the screen are still part of its data.
  for (int y = std::max(screen.height - top, 0); !interlaced && y < height; ++y)
    if (!lzw.Read(indices.data(), static_cast<std::size_t>(width))) return std::nullopt;
  if (!lzw.Finish()) return std::nullopt;
  return SourcePixelFormat{8, true, false, true};
}

std::optional<DecodedImage> DecodeGif(std::span<const std::uint8_t> data) try {
  BitmapSink sink;
  const auto format = DecodeGifRows(data, sink);
  if (!format) return std::nullopt;
  return DecodedImage{sink.Take(), *format};
} catch (const std::bad_alloc&) {
  return std::nullopt;
}

}  // namespace platform::image_formats
