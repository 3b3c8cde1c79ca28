#pragma once
// Decoders hand a picture over row by row, top-down, so what a caller keeps decides the
// memory: the whole bitmap, a bitmap reduced while the rows arrive, or a JPEG encoder
// that writes each row away. Portable code.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/bitmap.h"

namespace platform::image_formats {

// Decoded bitmaps larger than this are reduced while decoding when the caller only needs a
// smaller picture (a slide is at most the largest monitor's size): with the resampler's own
// buffers a decode stays well inside 64 MB.
inline constexpr std::size_t kFullDecodeBudgetBytes = 32u * 1024 * 1024;

// How much larger than the wanted size a picture is decoded when the decoder shrinks it
// itself (a JPEG's DCT scaling, the reduction below), as the fraction 3/2: both shrink with
// a box-like filter that blurs detail near the wanted resolution, and the bicubic resampler
// that takes the rest of the way needs that detail. Measured on a 6000 × 4000 photo made
// 1920 × 1280, against a full-size Catmull-Rom resize: decoded at 1.17× (DCT 3/8) 51.3 dB,
// at 1.56× (4/8) 52.1 dB, at 1.95× (5/8) 54.5 dB, at full size 57.4 dB; 4/8 costs 10% more
// time than 3/8, 5/8 30% more. The rule: the smallest scale whose result is at least 3/2
// of the wanted size on both sides.
inline constexpr int kHeadroomNumerator = 3;
inline constexpr int kHeadroomDenominator = 2;

// True when a decoded side keeps the headroom over the wanted side (always for a wanted side of 0).
[[nodiscard]] constexpr bool KeepsHeadroom(int decoded, int wanted) {
  return static_cast<long long>(decoded) * kHeadroomDenominator >= static_cast<long long>(wanted) * kHeadroomNumerator;
}

// Receives rows of `width` pixels of 3 (B, G, R) or 4 (B, G, R and alpha or a spare byte) bytes.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // Called once before the first row. Throws std::bad_alloc when its memory cannot be had.
  virtual void Start(int width, int height, int bytesPerPixel, bool alpha) = 0;
  // The next row from the top.
  virtual void Row(const std::uint8_t* pixels) = 0;
};

// Keeps every row: the whole bitmap (24 bits for 3 bytes, 32 for 4).
class BitmapSink final : public RowSink {
 public:
  void Start(int width, int height, int bytesPerPixel, bool alpha) override;
  void Row(const std::uint8_t* pixels) override;
  [[nodiscard]] Bitmap Take() { return std::move(bitmap_); }
  [[nodiscard]] bool Complete() const { return next_ == bitmap_.height() && !bitmap_.empty(); }
  // The whole picture at once, for a decoder that puts it together itself.
  void Adopt(Bitmap whole) {
    bitmap_ = std::move(whole);
    next_ = bitmap_.height();
  }

 private:
  Bitmap bitmap_;
  int next_ = 0;
};

// Keeps the picture reduced by `factor` on both sides: each pixel the mean of a factor ×
// factor block (blocks at the right and bottom edges average what they cover).
class ReducingSink final : public RowSink {
 public:
  explicit ReducingSink(int factor) : factor_(factor < 1 ? 1 : factor) {}
  void Start(int width, int height, int bytesPerPixel, bool alpha) override;
  void Row(const std::uint8_t* pixels) override;
  [[nodiscard]] Bitmap Take() { return std::move(bitmap_); }
  [[nodiscard]] bool Complete() const { return next_ == bitmap_.height() && !bitmap_.empty(); }

 private:
  template <int kBytes>
  void AddRow(const std::uint8_t* pixels);
  void Flush();
  int factor_;
  int width_ = 0, height_ = 0, bytes_ = 0;
  int rowsInBlock_ = 0;
  int input_ = 0;  // rows received
  int next_ = 0;   // output rows written
  std::vector<std::uint32_t> sums_;
  Bitmap bitmap_;
};

// The largest reduction factor that keeps a width × height picture at least minWidth ×
// minHeight with the headroom above, and only when its bitmap of bytesPerPixel would be over
// kFullDecodeBudgetBytes; 1 otherwise (also when no minimum is given).
[[nodiscard]] int ReductionFactor(int width, int height, int bytesPerPixel, int minWidth, int minHeight);

}  // namespace platform::image_formats
