/*
 * Stores a picture that arrives row by row, whole or shrunk by averaging square blocks, and picks
 * the shrink factor. Start sizes the bitmap and resets the counters, so it must come before Row.
 * While reducing, Row adds input rows into running sums, and Flush turns these into one output row
 * per block.
 */
#include "platform/common/image_rows.h"

#include <algorithm>
#include <cstring>

namespace platform::image_formats {
namespace {

// Sums of a 256 × 256 block of bytes stay far inside 32 bits.
constexpr int kMaxReduction = 256;

}  // namespace

void BitmapSink::Start(int width, int height, int bytesPerPixel, bool alpha) {
  bitmap_ = Bitmap(width, height, bytesPerPixel * 8, alpha);
  next_ = 0;
}

void BitmapSink::Row(const std::uint8_t* pixels) {
  if (next_ >= bitmap_.height()) return;
  std::memcpy(bitmap_.row(next_++), pixels, static_cast<std::size_t>(bitmap_.width()) * bitmap_.bytesPerPixel());
}

void ReducingSink::Start(int width, int height, int bytesPerPixel, bool alpha) {
  width_ = width, height_ = height, bytes_ = bytesPerPixel;
  // Rounds up so that a partial block at the edge still gets a pixel: width 10 with factor 4 gives
  // 3.
  const int outWidth = (width + factor_ - 1) / factor_, outHeight = (height + factor_ - 1) / factor_;
  bitmap_ = Bitmap(outWidth, outHeight, bytesPerPixel * 8, alpha);
  sums_.assign(static_cast<std::size_t>(outWidth) * bytesPerPixel, 0);
  rowsInBlock_ = 0;
  input_ = 0;
  next_ = 0;
}

void ReducingSink::Row(const std::uint8_t* pixels) {
  if (input_ >= height_) return;
  if (bytes_ == 3) {
    AddRow<3>(pixels);
  } else {
    AddRow<4>(pixels);
  }
  ++input_;
  // The last input row flushes too, as the bottom block may have fewer than factor_ rows.
  if (++rowsInBlock_ == factor_ || input_ == height_) Flush();
}

template <int kBytes>
void ReducingSink::AddRow(const std::uint8_t* pixels) {
  std::uint32_t* sum = sums_.data();
  for (int x = 0; x < width_; x += factor_, sum += kBytes) {  // one output pixel's columns at a time
    const std::uint8_t* end = pixels + static_cast<std::ptrdiff_t>(std::min(factor_, width_ - x)) * kBytes;
    for (; pixels != end; pixels += kBytes)
      for (int c = 0; c < kBytes; ++c) sum[c] += pixels[c];
  }
}

void ReducingSink::Flush() {
  std::uint8_t* out = bitmap_.row(next_);
  const int outWidth = bitmap_.width();
  for (int x = 0; x < outWidth; ++x) {
    // Edge blocks divide by what they cover: at width 10 and factor 4, output pixel 2 has 10 - 8 =
    // 2 columns.
    const std::uint32_t columns = static_cast<std::uint32_t>(std::min(factor_, width_ - x * factor_));
    const std::uint32_t count = columns * static_cast<std::uint32_t>(rowsInBlock_);
    for (int c = 0; c < bytes_; ++c) {
      std::uint32_t& sum = sums_[static_cast<std::size_t>(x) * bytes_ + c];
      // Half the count rounds to nearest: a sum of 10 over 4 pixels gives 12 / 4 = 3.
      out[x * bytes_ + c] = static_cast<std::uint8_t>((sum + count / 2) / count);
      sum = 0;
    }
  }
  rowsInBlock_ = 0;
  ++next_;
}

int ReductionFactor(int width, int height, int bytesPerPixel, int minWidth, int minHeight) {
  if (minWidth <= 0 && minHeight <= 0) return 1;
  const std::size_t bytes = static_cast<std::size_t>(Bitmap::RowPitch(width, bytesPerPixel * 8)) * height;
  if (bytes <= kFullDecodeBudgetBytes) return 1;
  // For 6000 × 4000 at 3 bytes and a minimum of 1920 × 1280, 12000 / 5760 and 8000 / 3840 both
  // give 2. A side without a minimum takes the other side's length, which never wins the min
  // below.
  const int byWidth = minWidth > 0 ? static_cast<int>(static_cast<long long>(width) * kHeadroomDenominator /
                                                     (static_cast<long long>(minWidth) * kHeadroomNumerator))
                                   : height;
  const int byHeight = minHeight > 0 ? static_cast<int>(static_cast<long long>(height) * kHeadroomDenominator /
                                                        (static_cast<long long>(minHeight) * kHeadroomNumerator))
                                     : width;
  return std::clamp(std::min(byWidth, byHeight), 1, kMaxReduction);
}

}  // namespace platform::image_formats
