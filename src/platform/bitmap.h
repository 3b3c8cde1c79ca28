#pragma once
// A device-independent bitmap of our own: top-down rows of 24-bit BGR or 32-bit
// BGRA pixels, each row padded to a multiple of 4 bytes, like a DIB section.
// Portable code: the image codec returns it and the slideshow draws with it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <new>
#include <span>
#include <utility>
#include <vector>

namespace platform {

class Bitmap {
 public:
  // An empty bitmap: no pixels, width and height 0; draws nothing.
  Bitmap() = default;

  // A zero-filled (black) bitmap; bitsPerPixel is 24 or 32, anything else gives
  // an empty bitmap. Throws std::bad_alloc when the pixels cannot be allocated.
  // `memory` gives the pixels' storage (the window system's shared memory for frames);
  // a copy of the bitmap takes ordinary memory, a move keeps the storage.
  Bitmap(int width, int height, int bitsPerPixel, bool hasAlpha = false,
         std::pmr::memory_resource* memory = std::pmr::new_delete_resource())
      : pixels_(memory) {
    if (width <= 0 || height <= 0 || (bitsPerPixel != 24 && bitsPerPixel != 32)) return;
    width_ = width;
    height_ = height;
    bitsPerPixel_ = bitsPerPixel;
    hasAlpha_ = hasAlpha && bitsPerPixel == 32;
    pitch_ = RowPitch(width, bitsPerPixel);
    pixels_.assign(static_cast<std::size_t>(pitch_) * static_cast<std::size_t>(height), 0);
  }

  Bitmap(const Bitmap&) = default;
  Bitmap(Bitmap&&) noexcept = default;
  Bitmap& operator=(const Bitmap&) = default;
  // Takes the other's pixels with their storage, whatever storage this one had.
  Bitmap& operator=(Bitmap&& other) noexcept {
    if (this == &other) return *this;
    std::destroy_at(&pixels_);
    std::construct_at(&pixels_, std::move(other.pixels_));
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
    bitsPerPixel_ = std::exchange(other.bitsPerPixel_, 0);
    hasAlpha_ = std::exchange(other.hasAlpha_, false);
    pitch_ = std::exchange(other.pitch_, 0);
    return *this;
  }
  ~Bitmap() = default;

  // Bytes per row of a DIB: whole pixels rounded up to a multiple of 4.
  [[nodiscard]] static constexpr int RowPitch(int width, int bitsPerPixel) {
    return ((width * bitsPerPixel + 31) / 32) * 4;
  }

  [[nodiscard]] bool empty() const { return pixels_.empty(); }
  [[nodiscard]] int width() const { return width_; }
  [[nodiscard]] int height() const { return height_; }
  // 24 or 32; 0 for an empty bitmap.
  [[nodiscard]] int bitsPerPixel() const { return bitsPerPixel_; }
  [[nodiscard]] int bytesPerPixel() const { return bitsPerPixel_ / 8; }
  // True for a 32-bit bitmap whose fourth byte is a (not premultiplied) alpha channel.
  [[nodiscard]] bool hasAlpha() const { return hasAlpha_; }
  [[nodiscard]] int pitch() const { return pitch_; }

  // Row y from the top; y must be in 0..height-1.
  [[nodiscard]] std::uint8_t* row(int y) { return pixels_.data() + static_cast<std::size_t>(pitch_) * y; }
  [[nodiscard]] const std::uint8_t* row(int y) const {
    return pixels_.data() + static_cast<std::size_t>(pitch_) * y;
  }
  [[nodiscard]] std::span<std::uint8_t> bytes() { return pixels_; }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return pixels_; }

  friend bool operator==(const Bitmap&, const Bitmap&) = default;

 private:
  int width_ = 0;
  int height_ = 0;
  int bitsPerPixel_ = 0;
  bool hasAlpha_ = false;
  int pitch_ = 0;
  std::pmr::vector<std::uint8_t> pixels_{std::pmr::new_delete_resource()};
};

}  // namespace platform
