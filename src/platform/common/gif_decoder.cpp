// First frame of a GIF: header, colour tables, the image blocks the frame is made of,
// LZW image data.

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

// One image of the first frame: its descriptor and where its LZW data begins.
struct Frame {
  int left = 0, top = 0, width = 0, height = 0;
  std::uint8_t flags = 0;
  int minCodeSize = 0;
  std::array<std::uint32_t, 256> palette{};
  int paletteSize = 0;     // entries of the colour table in use (local, else global)
  int transparent = -1;    // the transparent index its graphic control extension names
  int disposal = 0;        // what becomes of its area before the next image is drawn
  std::size_t dataAt = 0;  // offset of its LZW data (after the minimum code size)
  std::uint64_t payload = 0;  // bytes of LZW data in its sub-blocks
  [[nodiscard]] bool Interlaced() const { return (flags & 0x40) != 0; }
  [[nodiscard]] std::uint64_t Pixels() const { return static_cast<std::uint64_t>(width) * height; }
};

constexpr std::uint8_t kExtension = 0x21, kImage = 0x2C;  // then the trailer, 0x3B
constexpr std::uint8_t kGraphicControl = 0xF9, kApplication = 0xFF;
constexpr int kRestoreBackground = 2;

// The images the first frame is made of. A still picture may be drawn as several image
// blocks (tiles) shown at once; the first frame ends after an image given a display time
// by its graphic control extension, and after the first image of a looping animation (a
// NETSCAPE2.0 block before it), whose images are frames of their own whatever their times.
// Nothing when the header of an image is damaged or cut off, or no image comes at all.
std::optional<std::vector<Frame>> ReadFirstFrame(Reader& r, const Screen& screen) {
  std::vector<Frame> images;
  bool looping = false;
  int transparent = -1, disposal = 0, delay = 0;
  for (;;) {
    if (!r.Has(1)) break;  // a file may end without its trailer after a whole image
    const std::uint8_t introducer = r.U8();
    if (introducer == kExtension) {  // label, then sub-blocks
      if (!r.Has(1)) return std::nullopt;
      const std::uint8_t label = r.U8();
      if (label == kGraphicControl && r.Has(6) && r.data[r.pos] == 4) {
        const std::uint8_t* block = r.data.data() + r.pos + 1;
        disposal = (block[0] >> 2) & 7;
        delay = block[1] | (block[2] << 8);
        transparent = (block[0] & 1) != 0 ? block[3] : -1;
      } else if (label == kApplication && r.Has(12) && r.data[r.pos] == 11 &&
                 (std::memcmp(r.data.data() + r.pos + 1, "NETSCAPE2.0", 11) == 0 ||
                  std::memcmp(r.data.data() + r.pos + 1, "ANIMEXTS1.0", 11) == 0)) {
        looping = true;
      }
      if (!SkipSubBlocks(r)) return std::nullopt;
      continue;
    }
    if (introducer != kImage) break;  // the trailer, or garbage after the last image
    if (!r.Has(9)) return std::nullopt;
    Frame frame;
    frame.left = r.U16(), frame.top = r.U16(), frame.width = r.U16(), frame.height = r.U16();
    frame.flags = r.U8();
    frame.palette = screen.palette;
    frame.paletteSize = screen.paletteSize;
    if (frame.flags & 0x80) {
      frame.paletteSize = 2 << (frame.flags & 7);
      if (!ReadPalette(r, frame.paletteSize, frame.palette)) return std::nullopt;
    }
    if (!r.Has(1)) return std::nullopt;
    frame.minCodeSize = r.U8();
    frame.transparent = transparent, frame.disposal = disposal;
    frame.dataAt = r.pos;
    for (;;) {  // the LZW data's sub-blocks, which must all be there
      if (!r.Has(1)) return std::nullopt;
      const std::uint8_t n = r.U8();
      if (n == 0) break;
      if (!r.Has(n)) return std::nullopt;
      r.pos += n;
      frame.payload += n;
    }
    images.push_back(frame);
    if (looping || delay > 0) break;
    transparent = -1, disposal = 0, delay = 0;
  }
  if (images.empty()) return std::nullopt;
  return images;
}

// True when any image of the frame has pixels (one of none cannot be drawn).
bool DrawsAnything(const std::vector<Frame>& images) {
  return std::any_of(images.begin(), images.end(), [](const Frame& f) { return f.Pixels() > 0; });
}

// Decodes one image's indices in stored order into `out` (width × height); false when the
// data is damaged or ends early, or an index lies outside the image's colour table.
bool ReadIndices(std::span<const std::uint8_t> data, const Frame& frame, std::uint8_t* out) {
  Reader r{data, frame.dataAt};
  LzwStream lzw(r, frame.minCodeSize);
  const std::size_t pixels = static_cast<std::size_t>(frame.Pixels());
  if (!lzw.Read(out, pixels) || !lzw.Finish()) return false;
  return std::all_of(out, out + pixels, [&](std::uint8_t i) { return i < frame.paletteSize; });
}

// Row y of an image in its stored order: an interlaced image comes in four passes (every
// 8th row from 0, every 8th from 4, every 4th from 2, every 2nd from 1).
std::vector<int> StoredRows(const Frame& frame) {
  std::vector<int> stored(static_cast<std::size_t>(frame.height));
  if (!frame.Interlaced()) {
    for (int y = 0; y < frame.height; ++y) stored[y] = y;
    return stored;
  }
  static constexpr int kPassStart[4] = {0, 4, 2, 1};
  static constexpr int kPassStep[4] = {8, 8, 4, 2};
  int sourceRow = 0;
  for (int pass = 0; pass < 4; ++pass)
    for (int y = kPassStart[pass]; y < frame.height; y += kPassStep[pass]) stored[y] = sourceRow++;
  return stored;
}

}  // namespace

bool GifDataHoldsImage(std::span<const std::uint8_t> data) {
  Reader r{data};
  Screen screen;
  if (!ReadScreen(r, screen)) return false;
  const auto images = ReadFirstFrame(r, screen);
  if (!images || !DrawsAnything(*images)) return false;
  std::uint64_t reach = 0;
  for (const Frame& frame : *images) {
    const std::uint64_t own = frame.payload * kLzwMaxPixelsPerByte;
    if (frame.Pixels() > own + kMaxLzwCodes) return false;
    reach += own;
  }
  return static_cast<std::uint64_t>(screen.width) * screen.height <= reach + kFreeScreenPixels;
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
  const auto images = ReadFirstFrame(r, screen);
  if (!images || !DrawsAnything(*images)) return std::nullopt;
  // Outside every image the screen shows the background colour (black when the global
  // table has no such entry).
  const std::uint32_t background = screen.background < screen.paletteSize ? screen.palette[screen.background] : 0;
  const std::size_t screenWidth = static_cast<std::size_t>(screen.width);
  // A row of background, copied whole wherever the screen shows no image (the screen may be
  // millions of pixels larger than its images).
  std::vector<std::uint8_t> backgroundRow(screenWidth * 4);
  for (std::size_t x = 0; x < screenWidth; ++x) std::memcpy(backgroundRow.data() + 4 * x, &background, 4);
  std::vector<std::uint8_t> row = backgroundRow;
  auto paint = [](std::uint8_t* out, const Frame& frame, const std::uint8_t* indices, int from, int to, bool keyed) {
    for (int x = from; x < to; ++x) {
      const std::uint8_t index = indices[x - frame.left];
      if (keyed && index == frame.transparent) continue;
      const std::uint32_t colour = frame.palette[index];  // 0x00RRGGBB is B, G, R, 0 in memory
      std::memcpy(out + 4 * x, &colour, 4);
    }
  };
  sink.Start(screen.width, screen.height, 4, false);
  if (images->size() == 1 && !images->front().Interlaced()) {
    // One image stored row by row: decoded as the rows are handed on.
    const Frame& frame = images->front();
    Reader lzwReader{data, frame.dataAt};
    LzwStream lzw(lzwReader, frame.minCodeSize);
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(frame.width));
    const int right = std::min(screen.width, frame.left + frame.width);
    auto next = [&] {
      return lzw.Read(indices.data(), indices.size()) &&
             std::all_of(indices.begin(), indices.end(), [&](std::uint8_t i) { return i < frame.paletteSize; });
    };
    for (int y = 0; y < screen.height; ++y) {
      if (y >= frame.top && y - frame.top < frame.height) {
        if (!next()) return std::nullopt;
        row = backgroundRow;
        paint(row.data(), frame, indices.data(), std::min(frame.left, screen.width), right, false);
        sink.Row(row.data());
      } else {
        sink.Row(backgroundRow.data());
      }
    }
    // Rows of the image below the screen are still part of its data.
    for (int y = std::max(screen.height - frame.top, 0); y < frame.height; ++y)
      if (!next()) return std::nullopt;
    if (!lzw.Finish()) return std::nullopt;
    return SourcePixelFormat{8, true, false, true};
  }
  // Interlaced images and frames of several images are drawn whole first, in file order:
  // later images show the earlier ones through their transparent index.
  const std::uint64_t screenPixels = static_cast<std::uint64_t>(screen.width) * screen.height;
  std::vector<std::uint8_t> canvas(static_cast<std::size_t>(screenPixels) * 4);
  for (int y = 0; y < screen.height; ++y)
    std::memcpy(canvas.data() + screenWidth * 4 * y, backgroundRow.data(), backgroundRow.size());
  std::vector<std::uint8_t> indices;
  for (std::size_t n = 0; n < images->size(); ++n) {
    const Frame& frame = (*images)[n];
    indices.assign(static_cast<std::size_t>(frame.Pixels()), 0);
    if (!ReadIndices(data, frame, indices.data())) return std::nullopt;
    const std::vector<int> stored = StoredRows(frame);
    const int left = std::min(frame.left, screen.width), right = std::min(screen.width, frame.left + frame.width);
    for (int y = frame.top; y < screen.height && y - frame.top < frame.height; ++y)
      paint(canvas.data() + screenWidth * 4 * y, frame,
            indices.data() + static_cast<std::size_t>(stored[y - frame.top]) * frame.width, left, right, n > 0);
    if (frame.disposal == kRestoreBackground && n + 1 < images->size()) {
      for (int y = frame.top; y < screen.height && y - frame.top < frame.height; ++y)
        if (right > left)
          std::memcpy(canvas.data() + (screenWidth * y + left) * 4, backgroundRow.data(),
                      static_cast<std::size_t>(right - left) * 4);
    }
  }
  for (int y = 0; y < screen.height; ++y) sink.Row(canvas.data() + screenWidth * 4 * y);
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
